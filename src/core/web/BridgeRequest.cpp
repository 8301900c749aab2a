/*
 * Reads string members out of the page's messages and sends answers back: a handler takes the id
 * and action from requestIdentity, then hands that id to reply, which runs a script in the page.
 */
#include "core/web/BridgeRequest.h"

#include "core/web/BridgeScripts.h"

#include <nlohmann/json.hpp>

namespace vantrel {

std::string stringMember(nlohmann::json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool hasStringMember(nlohmann::json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string();
}

std::optional<RequestIdentity> requestIdentity(nlohmann::json const& request)
{
    // An id of 7 fails here while "" passes; stringMember alone could not tell an empty string
    // from a missing one.
    if (!request.is_object() || !hasStringMember(request, "id") || !hasStringMember(request, "action"))
        return std::nullopt;
    return RequestIdentity { stringMember(request, "id"), stringMember(request, "action") };
}

void reply(std::weak_ptr<Page> const& page, std::string const& id, nlohmann::json const& payload,
    std::optional<std::string> const& error)
{
    // The locked pointer keeps the page alive until evaluate returns.
    auto target = page.lock();
    if (!target)
        return;
    if (auto script = BridgeScripts::reply(id, payload, error))
        target->evaluate(*script);
}

} // namespace vantrel
