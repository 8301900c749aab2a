#pragma once

#include "core/platform/AppMode.h"
#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"

#include <gtk/gtk.h>

#include <vector>

#include <optional>
#include <string>

namespace vantrel {

class AppModel;

// The first-run screen: choose between running the engine on this computer and signing in to a
// cloud workspace. Its choice, address, token and error live only as long as the screen.
class OnboardingView {
public:
    // The screen's widget; it owns the view and ends it when it is destroyed.
    static GtkWidget* create(AppModel& model);

private:
    explicit OnboardingView(AppModel& model);

    GtkWidget* build();
    GtkWidget* modeCard(AppMode mode);
    GtkWidget* fieldBlock(char const* label, GtkWidget* field, char const* hint);
    void choose(AppMode mode);
    void setError(std::optional<std::string> error);
    void refresh();
    void activateMainButton();

    Task<> signIn(std::string address, std::string typedToken);

    AppModel& m_model;
    TaskScope m_tasks;
    std::vector<SignalConnection> m_connections;
    bool m_saving = false;
    AppMode m_choice = AppMode::local;
    std::optional<std::string> m_error;

    GtkWidget* m_localCard = nullptr;
    GtkWidget* m_cloudCard = nullptr;
    GtkWidget* m_cloudFields = nullptr;
    GtkWidget* m_addressField = nullptr;
    GtkWidget* m_tokenField = nullptr;
    GtkWidget* m_errorLabel = nullptr;
    GtkWidget* m_mainButton = nullptr;
};

} // namespace vantrel
