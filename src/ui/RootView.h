#pragma once

#include "core/runtime/TaskScope.h"
#include "core/app/RootContent.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class AppModel;

// The main window's content. It shows one of five things, chosen afresh whenever the model's
// onboarding, mode or web generation or the engine's state changes: the missing-web-app page,
// onboarding, the web app, the engine starting screen or the engine problem screen. A screen is
// built only when what is shown changes; the web view is replaced only when the model's web
// identity changes.
class RootView {
public:
    // The web app as shown: its widget, and whatever keeps the web view working while it is shown
    // (dropped when it is replaced).
    struct WebContent {
        GtkWidget* widget = nullptr;
        std::shared_ptr<void> owner;
    };

    struct Environment {
        // The web app's folder, or none; asked at every decision.
        std::function<std::optional<std::filesystem::path>()> webRootLookup;
        // Builds the web container for the model and the web root.
        std::function<WebContent(AppModel&, std::filesystem::path const&)> makeWebContainer;
    };

    // The defaults for whatever `environment` leaves empty: the web root lookup of the app scheme
    // and the app's web container.
    static Environment defaultEnvironment();

    // The root view's widget; it owns the view.
    static GtkWidget* create(AppModel& model, Environment environment);

    // The view behind a widget made by create(), for tests and the application.
    static RootView* from(GtkWidget* widget);

    RootContent const& shownContent() const { return *m_shown; }
    GtkWidget* contentWidget() const { return m_content; }
    // Decides now instead of on the next idle turn of the main loop.
    void decideNow();

    ~RootView();

private:
    RootView(AppModel& model, Environment environment);

    void observeModel();
    void scheduleDecision();
    void decide();
    GtkWidget* build(RootContent const& content);
    void show(RootContent content);
    void focusContent();

    Task<> loadCloudTokenThenDecide();

    AppModel& m_model;
    TaskScope m_tasks;
    Environment m_environment;
    GtkWidget* m_root = nullptr;
    GtkWidget* m_layout = nullptr;
    GtkWidget* m_notice = nullptr;
    GtkWidget* m_content = nullptr;
    std::optional<RootContent> m_shown;
    std::shared_ptr<void> m_contentOwner;
    guint m_pendingDecision = 0;
    std::vector<std::shared_ptr<void>> m_observers;
};

} // namespace vantrel
