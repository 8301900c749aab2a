#include "core/web/Bridge.h"

#include "core/platform/AppMode.h"
#include "core/runtime/Random.h"
#include "core/runtime/Text.h"
#include "core/web/BridgeRequest.h"
#include "core/web/PostedText.h"
#include "core/platform/WebHost.h"

#include <nlohmann/json.hpp>

namespace vantrel {

std::string makeSenderMark()
{
    // No kernel random source at all leaves nothing to mark with; nothing can post then.
    return kernelRandomHex(24).value_or("");
}

Bridge::Bridge(WebHost& host, std::weak_ptr<Page> page, NativeServices& services)
    : m_host(host)
    , m_page(std::move(page))
    , m_services(services)
    , m_mark(makeSenderMark())
{
}

// Every frame of the page can post to the "vantrel" handler, cross-origin frames included, and the
// message carries no word of who sent it. Only the app's own top frame may drive the shell: the
// bridge script there wraps the handler's postMessage and puts this web view's secret mark in front
// of each message; other frames have their own, unwrapped handler and cannot reach the mark. So a
// message without the exact mark is dropped before anything reads it.
void Bridge::receive(std::string_view posted)
{
    if (m_mark.empty() || posted.size() < m_mark.size() || !sameSecret(posted.substr(0, m_mark.size()), m_mark))
        return;
    auto text = posted.substr(m_mark.size());
    // The page's text seldom holds a \u escape of a surrogate; only then is it made parseable first.
    std::optional<PostedText::Readable> readable;
    if (PostedText::mayHoldSurrogates(text)) {
        readable = PostedText::readable(text);
        text = readable->json;
    }
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded())
        return;
    // Lone surrogates elsewhere read as U+FFFD; the id keeps them (in WTF-8) for the reply.
    if (readable && readable->exactId && message.is_object() && hasStringMember(message, "id"))
        message["id"] = *readable->exactId;
    if (onMessage)
        onMessage(message);
    dispatch(message);
}

void Bridge::dispatch(nlohmann::json const& message)
{
    if (!message.is_object() || !hasStringMember(message, "type"))
        return;
    std::string const type = message["type"].get<std::string>();
    if (type == "route") {
        if (hasStringMember(message, "path"))
            m_host.pageRouted(stringMember(message, "path"));
    } else if (type == "openSettings") {
        m_host.openSettings();
    } else if (type == "restartEngine") {
        m_host.restartEngine();
    } else if (type == "setMode") {
        if (hasStringMember(message, "mode")) {
            if (auto mode = appModeFromRawValue(stringMember(message, "mode")))
                m_host.setMode(*mode);
        }
    } else if (type == "theme") {
        if (hasStringMember(message, "theme"))
            m_host.applyTheme(stringMember(message, "theme"));
    } else if (type == "drag") {
        if (onDrag)
            onDrag();
    } else if (type == "titlebarDoubleClick") {
        if (onTitlebarDoubleClick)
            onTitlebarDoubleClick();
    } else if (type == "files") {
        if (m_services.files)
            m_services.files(message, m_page);
    } else if (type == "agents") {
        if (m_services.agents)
            m_services.agents(message, m_page);
    }
}

} // namespace vantrel
