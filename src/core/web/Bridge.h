#pragma once

#include "core/app/Page.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class WebHost;

// The services behind the page's `files` and `agents` requests, and the folder-access restore
// that runs when a web view is built. The file and agent services plug themselves in here; until
// they do, a request with an id and an action is answered as an action nobody knows.
struct NativeServices {
    using RequestHandler = std::function<void(nlohmann::json const& request, std::weak_ptr<Page> sender)>;

    RequestHandler files;
    RequestHandler agents;
    std::function<void()> restoreBookmarks;

    NativeServices();
    static NativeServices& shared();
};

// The page's end of the bridge: the three scripts injected at document start and the reply
// formats. The scripts are fixed texts apart from the bridge script's sender mark.
namespace BridgeScripts {
// `mark` is the web view's secret sender mark (letters and digits only).
std::string bridge(std::string const& mark);
std::string chrome();
// "(function(a){…})([id,payload,error]);". The id may hold lone surrogates in WTF-8 and goes back
// exactly; a payload that cannot be encoded is replaced by an error, so there is always a reply.
std::optional<std::string> reply(std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error);
// `script` guarded so that it runs in documents of the app's own scheme only. WebKit's allow lists
// cannot say that: `vantrel-app://*/*` misses a document at `vantrel-app://app` or
// `vantrel-app://app?x`, whose path is empty, and a pattern without a path is refused.
std::string forAppDocuments(std::string const& script);
// The `vantrel:files-dropped` event with {"paths": [...]}; none for an empty list.
std::optional<std::string> filesDropped(std::vector<std::string> const& paths);
} // namespace BridgeScripts

// A request's `id` and `action`, when both are strings; a request without them gets no reply.
struct RequestIdentity {
    std::string id;
    std::string action;
};
std::optional<RequestIdentity> requestIdentity(nlohmann::json const& request);

// Runs the reply script in the page that sent a request, if that page still exists.
void reply(std::weak_ptr<Page> const& page, std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error = std::nullopt);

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
