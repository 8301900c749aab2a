#include "ui/settings/EngineSettings.h"

#include "core/app/AppModel.h"
#include "core/app/Preferences.h"
#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/settings/Summaries.h"
#include "core/web/Desktop.h"
#include "ui/settings/Hint.h"
#include "ui/settings/StatusDot.h"
#include "ui/theme/WebTextField.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr char connectorsHint[] = "Bundled: PostgreSQL, MySQL, SQLite, DuckDB, local files, MongoDB, Elasticsearch, Redis. Install any "
                                  "other from Connect: pick the engine and press Install. Installed connectors are kept in this folder.";
constexpr char advancedHint[] = "For development. A dev command wins over the binary; it runs in your login shell with {port} and {host} "
                                "filled in. Leave both empty to use the engine bundled with the app.";

void createDataDirectory(std::filesystem::path const& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

GtkWidget* pathLabel(std::filesystem::path const& path)
{
    return valueLabel(path.string(), { .size = 11, .mono = true, .selectable = true, .singleLine = true });
}

void setLabelText(GtkWidget* label, std::string const& text)
{
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    if (gtk_label_get_ellipsize(GTK_LABEL(label)) != PANGO_ELLIPSIZE_NONE)
        gtk_widget_set_tooltip_text(label, text.c_str());
}

} // namespace

EngineSettings::EngineSettings(AppModel& model)
    : m_model(model)
    , m_binaryPath(PreferenceKey::engineBinaryPath)
    , m_devCommand(PreferenceKey::engineDevCommand)
    , m_devDirectory(PreferenceKey::engineDevDirectory)
{
}

EngineSettings::~EngineSettings()
{
    // A shown chooser keeps itself alive and may still answer: not to this pane.
    if (m_chooser) {
        m_chooserAnswer.disconnect();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(m_chooser.get()));
    }
}

GtkWidget* EngineSettings::create(AppModel& model)
{
    auto* pane = new EngineSettings(model);
    GtkWidget* widget = pane->build();
    giveToWidget(widget, pane, "vantrel-pane");
    return widget;
}

EngineSettings* EngineSettings::from(GtkWidget* pane)
{
    return static_cast<EngineSettings*>(g_object_get_data(G_OBJECT(pane), "vantrel-pane"));
}

void EngineSettings::revealOrDataFolder(std::filesystem::path const& file)
{
    std::error_code error;
    auto target = std::filesystem::exists(file, error) ? file : engine::dataDirectory();
    createDataDirectory(engine::dataDirectory());
    desktop::revealFile(target);
}

GtkWidget* EngineSettings::build()
{
    GtkWidget* form = webForm();
    gtk_widget_set_name(form, "settings-engine");
    buildStatus(form);

    FormSection connectors = formSection(form, "Connectors");
    GtkWidget* showConnectors = formButton("Show Folder");
    connectForInstanceLifetime<void(GtkButton*)>(showConnectors, "clicked", [](GtkButton*) {
        auto folder = engine::dataDirectory() / "connectors";
        createDataDirectory(folder);
        desktop::revealFile(folder);
    });
    formRow(connectors, "More connectors", { showConnectors });
    addToFooter(connectors, hint(connectorsHint));

    buildAdvanced(form);

    // The health refresh runs while the pane is in view: its window shown and its tab chosen.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "map", [this](GtkWidget*) {
        m_polling.cancel();
        m_polling.spawn([this] { return pollHealth(); });
    }));
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "unmap", [this](GtkWidget*) {
        m_polling.cancel();
        flushDrafts();
    }));

    auto& engine = m_model.engine;
    auto refreshOnChange = [this](auto const&) { refresh(); };
    m_observers.push_back(engine.state.observe(refreshOnChange));
    m_observers.push_back(engine.healthy.observe(refreshOnChange));
    m_observers.push_back(engine.ownsProcess.observe(refreshOnChange));
    m_observers.push_back(engine.launched.observe(refreshOnChange));
    m_observers.push_back(m_model.mode.observe(refreshOnChange));
    refresh();
    return form;
}

void EngineSettings::buildStatus(GtkWidget* form)
{
    FormSection status = formSection(form, "Status");
    m_dot = statusDot(ThemeColor::textFaint);
    m_statusText = valueLabel("", {});
    gtk_widget_set_hexpand(m_statusText, FALSE);
    gtk_label_set_wrap(GTK_LABEL(m_statusText), FALSE);
    formRow(status, "Engine", { row(6, { m_dot, m_statusText }) });

    m_address = valueLabel("", { .size = 12, .mono = true, .selectable = true });
    m_addressRow = formRow(status, "Address", { m_address });
    m_process = valueLabel("", { .selectable = true });
    m_processRow = formRow(status, "Process", { m_process });
    m_version = valueLabel("", { .selectable = true });
    m_versionRow = formRow(status, "Version", { m_version });
    m_launched = valueLabel("", { .size = 11, .mono = true, .selectable = true, .singleLine = true });
    m_launchedRow = formRow(status, "Launched", { m_launched });
    m_failure = hint("");
    gtk_label_set_selectable(GTK_LABEL(m_failure), TRUE);
    gtk_widget_set_can_focus(m_failure, FALSE);
    m_failureRow = formWideRow(status, m_failure);

    GtkWidget* showData = formButton("Show");
    setAccessibleLabel(showData, "Show Data Folder");
    connectForInstanceLifetime<void(GtkButton*)>(showData, "clicked", [](GtkButton*) { revealOrDataFolder(engine::dataDirectory()); });
    formRow(status, "Data", { pathLabel(engine::dataDirectory()), showData });
    GtkWidget* showLog = formButton("Show");
    setAccessibleLabel(showLog, "Show Log");
    connectForInstanceLifetime<void(GtkButton*)>(showLog, "clicked", [](GtkButton*) { revealOrDataFolder(engine::logFilePath()); });
    formRow(status, "Log", { pathLabel(engine::logFilePath()), showLog });

    m_startButton = formButton("Start");
    m_stopButton = formButton("Stop");
    m_restartButton = formButton("Restart");
    m_useLocalButton = formButton("Use Local Mode");
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_startButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return start(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_stopButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return stop(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_restartButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return restart(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_useLocalButton, "clicked", [this](GtkButton*) { m_model.setMode(AppMode::local); }));
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    GtkWidget* buttons = row(8, { m_startButton, m_stopButton, m_restartButton, space, m_useLocalButton });
    formWideRow(status, buttons);
}

GtkWidget* EngineSettings::advancedField(char const* title, char const* placeholder, PreferenceDraft& draft)
{
    GtkWidget* field = fieldInRow(webTextField(placeholder, { .label = title }));
    gtk_editable_set_text(GTK_EDITABLE(field), draft.stored().c_str());
    m_connections.push_back(connectSignal<void(GtkEditable*)>(field, "changed", [&draft](GtkEditable* editable) { draft.change(gtk_editable_get_text(editable)); }));
    GtkEventController* focus = gtk_event_controller_focus_new();
    m_connections.push_back(connectSignal<void(GtkEventControllerFocus*)>(focus, "leave", [&draft](GtkEventControllerFocus*) { draft.flush(); }));
    gtk_widget_add_controller(field, focus);
    return field;
}

void EngineSettings::buildAdvanced(GtkWidget* form)
{
    FormSection advanced = formSection(form, "Advanced");
    m_binaryField = advancedField("Binary", "Bundled engine", m_binaryPath);
    GtkWidget* chooseBinary = formButton("Choose…");
    setAccessibleLabel(chooseBinary, "Choose Binary");
    m_connections.push_back(connectSignal<void(GtkButton*)>(chooseBinary, "clicked", [this](GtkButton*) {
        chooseItem(Item::file, [this](std::string path) { gtk_editable_set_text(GTK_EDITABLE(m_binaryField), path.c_str()); });
    }));
    formRow(advanced, "Binary", { m_binaryField, chooseBinary });

    GtkWidget* devCommand = advancedField("Dev command", "uvicorn vantrel_studio_api.main:app --host {host} --port {port}", m_devCommand);
    formRow(advanced, "Dev command", { devCommand });

    m_devDirectoryField = advancedField("Working folder", "For the dev command", m_devDirectory);
    GtkWidget* chooseFolder = formButton("Choose…");
    setAccessibleLabel(chooseFolder, "Choose Working Folder");
    m_connections.push_back(connectSignal<void(GtkButton*)>(chooseFolder, "clicked", [this](GtkButton*) {
        chooseItem(Item::folder, [this](std::string path) { gtk_editable_set_text(GTK_EDITABLE(m_devDirectoryField), path.c_str()); });
    }));
    formRow(advanced, "Working folder", { m_devDirectoryField, chooseFolder });
    addToFooter(advanced, hint(advancedHint));
}

void EngineSettings::refresh()
{
    auto const& engine = m_model.engine;
    auto const& state = engine.state.get();
    setStatusDotColor(m_dot, themeColor(engineStatusColor(state, engine.healthy.get())));
    setLabelText(m_statusText, engineStatusText(state, engine.healthy.get()));

    auto const* info = engine.readyInfo();
    gtk_widget_set_visible(m_addressRow, info != nullptr);
    gtk_widget_set_visible(m_processRow, info != nullptr);
    gtk_widget_set_visible(m_versionRow, info && info->version);
    gtk_widget_set_visible(m_launchedRow, info && engine.launched.get());
    if (info) {
        setLabelText(m_address, engineAddressText(*info));
        setLabelText(m_process, engineProcessText(*info, engine.ownsProcess.get()));
        setLabelText(m_version, info->version.value_or(""));
        setLabelText(m_launched, engine.launched.get() ? engine.launched.get()->value : "");
    }
    auto const* failed = std::get_if<EngineManager::Failed>(&state);
    gtk_widget_set_visible(m_failureRow, failed != nullptr);
    setLabelText(m_failure, failed ? failed->message : "");

    bool busyOrReady = std::holds_alternative<EngineManager::Starting>(state) || std::holds_alternative<EngineManager::Ready>(state);
    gtk_widget_set_sensitive(m_startButton, !busyOrReady);
    gtk_widget_set_sensitive(m_stopButton, engine.ownsProcess.get());
    gtk_widget_set_visible(m_useLocalButton, m_model.mode.get() != AppMode::local);
}

void EngineSettings::flushDrafts()
{
    for (auto* draft : { &m_binaryPath, &m_devCommand, &m_devDirectory })
        draft->flush();
}

void EngineSettings::chooseItem(Item item, std::function<void(std::string)> chosen)
{
    if (m_chooser)
        return;
    auto* window = GTK_WINDOW(gtk_widget_get_root(m_binaryField));
    bool folder = item == Item::folder;
    m_chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(folder ? "Choose a Folder" : "Choose a Program",
        window, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(m_chooser.get()), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(m_chooser.get()), FALSE);
    // The chooser belongs to the pane: the answer reaches the pane only while both exist.
    m_chooserAnswer = connectSignal<void(GtkNativeDialog*, int)>(m_chooser.get(), "response",
        [this, chosen = std::move(chosen)](GtkNativeDialog* dialog, int response) {
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                g_autoptr(GFile) file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
                g_autofree char* local = file ? g_file_get_path(file) : nullptr;
                if (local)
                    path = local;
            }
            // Dropping the chooser here would free the closure that runs now; let the loop do it.
            auto finished = std::move(m_chooser);
            dispatch([finished] { });
            if (path)
                chosen(*path);
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_chooser.get()));
}

Task<> EngineSettings::start()
{
    // A launch reads the engine preferences: what was typed a moment ago counts.
    flushDrafts();
    co_await m_model.engine.start();
}

Task<> EngineSettings::stop()
{
    co_await m_model.engine.stop();
}

Task<> EngineSettings::restart()
{
    flushDrafts();
    auto& engine = m_model.engine;
    co_await engine.stop();
    co_await engine.start();
}

Task<> EngineSettings::pollHealth()
{
    while (true) {
        ++m_healthRefreshes;
        co_await m_model.engine.refreshHealth();
        co_await sleepFor(healthInterval);
    }
}

} // namespace vantrel
