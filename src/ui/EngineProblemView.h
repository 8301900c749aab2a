#pragma once

#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"
#include "core/app/RootContent.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class AppModel;

// The screen for an engine that failed or is stopped: what happened, the ways on (start again,
// switch to the cloud, the engine settings) and, when there is something to show, the details of
// what was tried and the end of the engine log.
class EngineProblemView {
public:
    using Content = EngineProblemContent;

    // The screen's widget; it owns the view. The details start folded each time.
    static GtkWidget* create(AppModel& model, Content content);

private:
    EngineProblemView(AppModel& model, Content content);

    GtkWidget* build();
    GtkWidget* details();
    void toggleDetails();

    AppModel& m_model;
    TaskScope m_tasks;
    std::vector<SignalConnection> m_connections;
    Content m_content;
    bool m_showDetails = false;
    GtkWidget* m_chevron = nullptr;
    GtkWidget* m_revealer = nullptr;
    GtkWidget* m_disclosure = nullptr;
};

} // namespace vantrel
