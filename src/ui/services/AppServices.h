#pragma once

#include "core/services/AgentBridge.h"
#include "core/runtime/TaskScope.h"
#include "core/services/FileBridge.h"
#include "ui/services/AppDesktop.h"

namespace vantrel {

// The page's native services for the running app, on the real desktop: created on first use,
// behind the bridge's `files` and `agents` requests from then on, and kept for the process.
struct AppServices {
    AppDesktop desktop;
    FileBridge files { desktop };
    AgentBridge agents { desktop };
    // Work the app's own commands start on these services (the menu's tool installation).
    TaskScope tasks;

    static AppServices& shared();

private:
    AppServices();
};

} // namespace vantrel
