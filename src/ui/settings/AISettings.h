#pragma once

#include "core/runtime/Signal.h"
#include "core/ai/CLITool.h"
#include "core/ai/LLMProvider.h"
#include "core/runtime/TaskScope.h"
#include "ui/settings/SettingsForm.h"

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

class AppModel;

// Which AI answers in the local engine and why, how the engine picks its AI, the AI command-line
// tools on this computer, the providers the engine reports, and the API keys in the keyring. The
// choices act when the engine restarts; the pane says so and offers the restart.
class AISettings {
public:
    static GtkWidget* create(AppModel& model);
    static AISettings* from(GtkWidget* pane);

    bool detecting() const { return m_detecting; }
    bool pendingRestart() const { return m_pendingRestart; }
    bool keysKnown() const { return m_keysKnown; }
    std::vector<CLITool> const& tools() const { return m_tools; }
    std::set<LLMProvider> const& saved() const { return m_saved; }
    // Whether the pane has finished what showing it started (keys, providers, detection).
    bool loaded() const { return m_loads > 0 && !m_loading; }

private:
    explicit AISettings(AppModel& model);

    struct KeyRow {
        GtkWidget* field = nullptr;
        GtkWidget* save = nullptr;
        GtkWidget* remove = nullptr;
        bool busy = false;
    };

    GtkWidget* build();
    void buildAnswering(GtkWidget* form);
    void buildChoices(GtkWidget* form);
    void buildTools(GtkWidget* form);
    void buildKeys(GtkWidget* form);
    void refresh();
    void refreshAnswering();
    void rebuildTools();
    void rebuildProviders();
    void updateCliChoices();
    void choose(std::string_view key, std::string& current, std::string value);

    Task<> loadPane();
    Task<> refreshProviders();
    Task<> detectTools();
    Task<> saveKey(LLMProvider provider);
    Task<> removeKey(LLMProvider provider);
    Task<> restartToApply();

    AppModel& m_model;
    std::vector<std::shared_ptr<void>> m_observers;
    std::string m_backend;
    std::string m_cli;
    std::string m_provider;
    std::vector<CLITool> m_tools;
    bool m_detecting = false;
    // The engine's providers as the pane shows them: label and summary.
    std::vector<std::pair<std::string, std::string>> m_providers;
    std::set<LLMProvider> m_saved;
    bool m_keysKnown = false;
    std::optional<std::string> m_error;
    bool m_pendingRestart = false;
    bool m_updatingPickers = false;
    bool m_loading = false;
    int m_loads = 0;

    FormSection m_answering;
    GtkWidget* m_answeringHintRow = nullptr;
    GtkWidget* m_answeringHint = nullptr;
    GtkWidget* m_activeRow = nullptr;
    GtkWidget* m_activeDot = nullptr;
    GtkWidget* m_activeText = nullptr;
    GtkWidget* m_whyRow = nullptr;
    GtkWidget* m_why = nullptr;
    GtkWidget* m_settingRow = nullptr;
    GtkWidget* m_setting = nullptr;
    std::array<GtkWidget*, 3> m_backendButtons {};
    GtkWidget* m_cliRow = nullptr;
    GtkWidget* m_cliPicker = nullptr;
    GtkWidget* m_providerRow = nullptr;
    GtkWidget* m_providerPicker = nullptr;
    FormSection m_toolsSection;
    std::vector<GtkWidget*> m_toolRows;
    GtkWidget* m_lookingRow = nullptr;
    GtkWidget* m_detectButton = nullptr;
    FormSection m_providersSection;
    std::vector<GtkWidget*> m_providerRows;
    std::array<KeyRow, 3> m_keys {};
    GtkWidget* m_keyError = nullptr;
    GtkWidget* m_restartButton = nullptr;
    GtkWidget* m_restartHint = nullptr;

    std::vector<SignalConnection> m_connections;
    // Last, so that the pane's tasks end before anything they use.
    TaskScope m_tasks;
};

} // namespace vantrel
