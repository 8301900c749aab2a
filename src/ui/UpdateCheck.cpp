#include "ui/UpdateCheck.h"

#include "core/app/Updater.h"

namespace vantrel {

bool canCheckForUpdates()
{
    return Updater::shared().updatesConfigured();
}

// The updater's answers open over the window the person works in, which is this one.
void checkForUpdates(GtkWindow*)
{
    Updater::shared().checkForUpdates();
}

} // namespace vantrel
