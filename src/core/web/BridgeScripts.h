#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// The page's end of the bridge: the three scripts injected at document start and the reply
// formats. The scripts are fixed texts apart from the bridge script's sender mark.
namespace BridgeScripts {
// `mark` is the web view's secret sender mark (letters and digits only).
std::string bridge(std::string const& mark);
std::string chrome();
// The reply script: replyStart, the JSON text of [id,payload,error] as a string literal, replyEnd.
// The id may hold lone surrogates in WTF-8 and goes back exactly; a payload that cannot be encoded
// is replaced by an error, so there is always a reply.
inline constexpr char replyStart[] = "(function(a){var f=window.__VANTREL_NATIVE_REPLY__;if(f)f(a[0],a[1],a[2]);})(JSON.parse(";
inline constexpr char replyEnd[] = "));";
std::optional<std::string> reply(std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error);
// `script` guarded so that it runs in documents of the app's own scheme only. WebKit's allow lists
// cannot say that: `vantrel-app://*/*` misses a document at `vantrel-app://app` or
// `vantrel-app://app?x`, whose path is empty, and a pattern without a path is refused.
std::string forAppDocuments(std::string const& script);
// The `vantrel:files-dropped` event with {"paths": [...]}; none for an empty list.
std::optional<std::string> filesDropped(std::vector<std::string> const& paths);
} // namespace BridgeScripts

} // namespace vantrel
