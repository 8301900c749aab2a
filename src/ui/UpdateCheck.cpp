#include "ui/UpdateCheck.h"

#include "core/app/Updater.h"

namespace vantrel {

namespace {

// The check that a person starts, with its dialog, is not part of this build yet: until it is,
// the button stays disabled even where a feed is configured, rather than doing nothing.
constexpr bool userCheckBuilt = false;

} // namespace

bool canCheckForUpdates()
{
    return userCheckBuilt && Updater::shared().updatesConfigured();
}

void checkForUpdates(GtkWindow*)
{
}

} // namespace vantrel
