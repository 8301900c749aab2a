/*
 * Builds the process's one AppServices and registers it with NativeServices::shared(), which keeps
 * a pointer into it, so it is never deleted.
 */
#include "ui/services/AppServices.h"

#include "core/web/Bridge.h"

namespace vantrel {

AppServices::AppServices()
{
    files.plugInto(NativeServices::shared());
    agents.plugInto(NativeServices::shared());
    NativeServices::shared().desktop = &desktop;
}

AppServices& AppServices::shared()
{
    static AppServices* services = new AppServices();
    return *services;
}

} // namespace vantrel
