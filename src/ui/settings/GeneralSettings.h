#pragma once

#include "core/platform/AppMode.h"
#include "core/runtime/Signal.h"
#include "core/runtime/Observable.h"
#include "core/runtime/TaskScope.h"
#include "ui/settings/SettingsForm.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class AppModel;

// Where the workspace lives (Local or Cloud), and the cloud workspace's address and access token.
class GeneralSettings {
public:
    // The pane's widget; it owns the pane.
    static GtkWidget* create(AppModel& model);
    static GeneralSettings* from(GtkWidget* pane);

    // Whether a keyring call of the pane is under way (its buttons wait for the answer).
    bool keyringBusy() const { return m_keyringBusy; }
    bool hasToken() const { return m_hasToken; }

private:
    explicit GeneralSettings(AppModel& model);

    GtkWidget* build();
    void refresh();
    void chooseMode(AppMode mode);
    void showStoredAddress();
    void applyAddress();
    Task<> lookUpToken();
    Task<> saveToken();
    Task<> signOut();

    AppModel& m_model;
    bool m_hasToken = false;
    bool m_keyringBusy = false;
    std::optional<std::string> m_error;
    std::vector<std::shared_ptr<void>> m_observers;

    GtkWidget* m_localSegment = nullptr;
    GtkWidget* m_cloudSegment = nullptr;
    GtkWidget* m_modeHint = nullptr;
    GtkWidget* m_addressField = nullptr;
    GtkWidget* m_applyButton = nullptr;
    GtkWidget* m_tokenField = nullptr;
    GtkWidget* m_saveButton = nullptr;
    GtkWidget* m_signOutButton = nullptr;
    GtkWidget* m_errorLabel = nullptr;

    std::vector<SignalConnection> m_connections;
    // Last, so that the pane's tasks end before anything they use.
    TaskScope m_tasks;
};

} // namespace vantrel
