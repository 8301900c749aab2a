#pragma once

namespace vantrel {

// The one way the screens reach the updater. "Check for Updates…" is offered only while
// canCheckForUpdates() says so, and then runs checkForUpdates().

// True when this build has an update feed and key, and the app has an update check to run.
bool canCheckForUpdates();

// A check asked for by a person: it tells them the outcome, also when there is no update. The
// answers open over the main window.
void checkForUpdates();

} // namespace vantrel
