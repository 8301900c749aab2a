#pragma once

#include "core/runtime/Signal.h"
#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace vantrel {

class AppModel;

// The app's name and icon, the versions of the app, the engine and the web app, the system, and
// the update check and the data folder.
class AboutSettings {
public:
    static GtkWidget* create(AppModel& model);

private:
    explicit AboutSettings(AppModel& model);

    GtkWidget* build();
    void refresh();

    AppModel& m_model;
    std::vector<std::shared_ptr<void>> m_observers;
    std::vector<GtkWidget*> m_values;
    std::vector<SignalConnection> m_connections;
};

} // namespace vantrel
