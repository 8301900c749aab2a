#pragma once

#include "core/platform/Page.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// The words of the page's messages: their string members, which request a message is, and the
// one reply a request gets.

// The member `key` of a message when it is a string, else "".
std::string stringMember(nlohmann::json const& object, char const* key);
bool hasStringMember(nlohmann::json const& object, char const* key);

// A request's `id` and `action`, when both are strings; a request without them gets no reply.
struct RequestIdentity {
    std::string id;
    std::string action;
};
std::optional<RequestIdentity> requestIdentity(nlohmann::json const& request);

// Runs the reply script in the page that sent a request, if that page still exists.
void reply(std::weak_ptr<Page> const& page, std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error = std::nullopt);

} // namespace vantrel
