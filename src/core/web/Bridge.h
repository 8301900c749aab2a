#pragma once

#include "core/platform/Page.h"
#include "core/web/BridgeScripts.h"
#include "core/web/NativeServices.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class WebHost;

// A fresh secret for one web view's sender mark, from the kernel's random source.
std::string makeSenderMark();

// The shell's end of one web view's bridge: checks each posted message's sender mark and acts on
// it. Main thread only.
class Bridge {
public:
    Bridge(WebHost& host, std::weak_ptr<Page> page, NativeServices& services = NativeServices::shared());

    std::string const& senderMark() const { return m_mark; }
    std::string script() const { return BridgeScripts::bridge(m_mark); }

    // The window's side of `drag` and `titlebarDoubleClick`; unset means nothing happens.
    std::function<void()> onDrag;
    std::function<void()> onTitlebarDoubleClick;
    // Told of every message that passed the mark check, before it is acted on.
    std::function<void(nlohmann::json const& message)> onMessage;

    // Takes what the page posted: this web view's mark followed by the message as JSON text.
    // Anything that does not start with the mark is dropped unread. A request's `id` that held a
    // lone surrogate reaches the services in WTF-8 (see PostedText): echo it, never dump it as JSON.
    void receive(std::string_view posted);

private:
    void dispatch(nlohmann::json const& message);

    WebHost& m_host;
    std::weak_ptr<Page> m_page;
    NativeServices& m_services;
    std::string m_mark;
};

} // namespace vantrel
