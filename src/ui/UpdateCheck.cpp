/*
 * Forwards both calls to the shared Updater and keeps no state.
 */
#include "ui/UpdateCheck.h"

#include "core/app/Updater.h"

namespace vantrel {

bool canCheckForUpdates()
{
    return Updater::shared().updatesConfigured();
}

void checkForUpdates()
{
    Updater::shared().checkForUpdates();
}

} // namespace vantrel
