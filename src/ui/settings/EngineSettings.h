#pragma once

#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"
#include "ui/settings/PreferenceDraft.h"
#include "ui/settings/SettingsForm.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantrel {

class AppModel;

// The local engine: its state, address, process and version, Start, Stop and Restart, where its
// data and log live, the connectors' folder, and the preferences that choose the engine program.
// While the pane is on screen it asks the engine for its health every 5 seconds.
class EngineSettings {
public:
    static constexpr std::chrono::seconds healthInterval { 5 };

    static GtkWidget* create(AppModel& model);
    static EngineSettings* from(GtkWidget* pane);
    ~EngineSettings();

    // The open file chooser of "Choose…", if one is open.
    GtkFileChooser* chooser() const;
    // How many health refreshes the pane has asked for.
    int healthRefreshes() const { return m_healthRefreshes; }

    // Shows `file` in the file manager when it exists, else the engine's data folder (created first);
    // `what` names the file in the notice when nothing could show it.
    static void revealOrDataFolder(GtkWidget* control, std::filesystem::path const& file, std::string const& what);

private:
    explicit EngineSettings(AppModel& model);

    enum class Item { file, folder };

    GtkWidget* build();
    void buildStatus(GtkWidget* form);
    void buildAdvanced(GtkWidget* form);
    GtkWidget* advancedField(char const* title, char const* placeholder, PreferenceDraft& draft);
    void refresh();
    void flushDrafts();
    // Puts the item the person chooses into `field`.
    Task<> chooseItem(Item item, GtkWidget* field);
    Task<> start();
    Task<> stop();
    Task<> restart();
    Task<> pollHealth();

    AppModel& m_model;
    std::vector<std::shared_ptr<void>> m_observers;
    int m_healthRefreshes = 0;
    PreferenceDraft m_binaryPath;
    PreferenceDraft m_devCommand;
    PreferenceDraft m_devDirectory;

    GtkWidget* m_dot = nullptr;
    GtkWidget* m_statusText = nullptr;
    GtkWidget* m_addressRow = nullptr;
    GtkWidget* m_address = nullptr;
    GtkWidget* m_processRow = nullptr;
    GtkWidget* m_process = nullptr;
    GtkWidget* m_versionRow = nullptr;
    GtkWidget* m_version = nullptr;
    GtkWidget* m_launchedRow = nullptr;
    GtkWidget* m_launched = nullptr;
    GtkWidget* m_failureRow = nullptr;
    GtkWidget* m_failure = nullptr;
    GtkWidget* m_startButton = nullptr;
    GtkWidget* m_stopButton = nullptr;
    GtkWidget* m_restartButton = nullptr;
    GtkWidget* m_useLocalButton = nullptr;
    GtkWidget* m_binaryField = nullptr;
    GtkWidget* m_devDirectoryField = nullptr;

    std::vector<SignalConnection> m_connections;
    // Last, so that the pane's tasks end before anything they use. The health refresh has a scope
    // of its own, which ends whenever the pane leaves the screen.
    TaskScope m_polling;
    TaskScope m_tasks;
};

} // namespace vantrel
