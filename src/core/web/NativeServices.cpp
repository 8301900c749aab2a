#include "core/web/NativeServices.h"

#include "core/web/BridgeRequest.h"

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// Until a service is plugged in, every well-formed request is one whose action nobody knows.
NativeServices::RequestHandler unknownActionReplier(std::string prefix)
{
    return [prefix = std::move(prefix)](nlohmann::json const& request, std::weak_ptr<Page> sender) {
        if (auto identity = requestIdentity(request))
            reply(sender, identity->id, nullptr, prefix + identity->action);
    };
}

} // namespace

NativeServices::NativeServices()
    : files(unknownActionReplier("Unknown file action: "))
    , agents(unknownActionReplier("Unknown agents action: "))
{
}

NativeServices& NativeServices::shared()
{
    static NativeServices* services = new NativeServices();
    return *services;
}

} // namespace vantrel
