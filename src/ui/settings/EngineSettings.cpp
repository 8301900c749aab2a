/*
 * Shows the local engine's state and lets the person control it and choose its program. Changes in
 * the observed engine values or in the app's mode end in refresh, which reads the model afresh and
 * rewrites the status widgets kept in fields. Typed preferences go into drafts, which are flushed
 * when a field loses the focus, when the pane is unmapped, and before a start or restart. Mapping
 * starts the health loop and unmapping cancels it. The status widgets must exist before the first
 * refresh, so the sections are built first.
 */
#include "ui/settings/EngineSettings.h"

#include "core/app/AppModel.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/settings/Summaries.h"
#include "core/platform/Desktop.h"
#include "ui/services/FileChooser.h"
#include "ui/services/DesktopNotice.h"
#include "ui/settings/Hint.h"
#include "ui/settings/StatusDot.h"
#include "ui/theme/TextField.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr char connectorsHint[] = "Bundled: PostgreSQL, MySQL, SQLite, DuckDB, local files, MongoDB, Elasticsearch, Redis. Install any "
                                  "other from Connect: pick the engine and press Install. Installed connectors are kept in this folder.";
constexpr char advancedHint[] = "For development. A dev command wins over the binary; it runs in your login shell with {port} and {host} "
                                "filled in. Leave both empty to use the engine bundled with the app.";

// A folder that already exists is no error. A real failure is dropped, so callers go on to reveal
// the folder without knowing whether it was made.
void createDataDirectory(std::filesystem::path const& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

GtkWidget* pathLabel(std::filesystem::path const& path)
{
    return valueLabel(path.string(), { .size = 11, .mono = true, .selectable = true, .singleLine = true });
}

// An ellipsized label may cut its text, so the full text also becomes its tooltip, replaced on
// each call. Other labels get no tooltip.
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

// A chooser still open belongs to the pane's tasks and closes with them.
EngineSettings::~EngineSettings() = default;

GtkFileChooser* EngineSettings::chooser() const
{
    GtkFileChooserNative* open = openFileChooser();
    return open ? GTK_FILE_CHOOSER(open) : nullptr;
}

GtkWidget* EngineSettings::create(AppModel& model)
{
    auto* pane = new EngineSettings(model);
    GtkWidget* widget = pane->build();
    giveToWidget(widget, pane, "vantrel-pane");
    return widget;
}

// The About and General panes use the same key and the cast is unchecked, so pass only a widget
// made by EngineSettings::create. A widget with nothing under the key gives null.
EngineSettings* EngineSettings::from(GtkWidget* pane)
{
    return static_cast<EngineSettings*>(g_object_get_data(G_OBJECT(pane), "vantrel-pane"));
}

// Existence is tested before the data folder is created, and an error in the test counts as
// missing. For a log not yet written, the data folder is revealed and named "the data folder"
// instead of "the engine log". A missing data folder passed as the file goes the same way, and an
// attempt to create it comes before it is shown.
void EngineSettings::revealOrDataFolder(GtkWidget* control, std::filesystem::path const& file, std::string const& what)
{
    std::error_code error;
    bool const there = std::filesystem::exists(file, error);
    createDataDirectory(engine::dataDirectory());
    notice::reveal(control, there ? file : engine::dataDirectory(), there ? what : "the data folder");
}

GtkWidget* EngineSettings::build()
{
    GtkWidget* form = settingsForm();
    gtk_widget_set_name(form, "settings-engine");
    buildStatus(form);

    FormSection connectors = formSection(form, "Connectors");
    GtkWidget* showConnectors = formButton("Show Folder");
    connectForInstanceLifetime<void(GtkButton*)>(showConnectors, "clicked", [](GtkButton* button) {
        auto folder = engine::dataDirectory() / "connectors";
        createDataDirectory(folder);
        notice::reveal(GTK_WIDGET(button), folder, "the connectors folder");
    });
    formRow(connectors, "More connectors", { showConnectors });
    addToFooter(connectors, hint(connectorsHint));

    buildAdvanced(form);

    // The health refresh runs while the pane is in view: its window shown and its tab chosen.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "map", [this](GtkWidget*) {
        // Cancels first, so that a second map does not leave two loops running.
        m_polling.cancel();
        m_polling.spawn([this] { return pollHealth(); });
    }));
    // The flush catches text whose field still has the focus when the tab changes or the window
    // closes.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "unmap", [this](GtkWidget*) {
        m_polling.cancel();
        flushDrafts();
    }));

    auto& engine = m_model.engine;
    // One generic lambda serves values of different types. It ignores what it is given, because
    // refresh reads all it needs from the model.
    auto refreshOnChange = [this](auto const&) { refresh(); };
    m_observers.push_back(engine.state.observe(refreshOnChange));
    m_observers.push_back(engine.healthy.observe(refreshOnChange));
    m_observers.push_back(engine.ownsProcess.observe(refreshOnChange));
    m_observers.push_back(engine.launched.observe(refreshOnChange));
    m_observers.push_back(m_model.mode.observe(refreshOnChange));
    refresh();
    return form;
}

// Each changing fact below the first row has two fields: the value label, which refresh fills, and
// its row, which refresh hides when there is nothing to show. These labels start blank until build
// calls refresh. The data and log paths are written once, here.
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
    connectForInstanceLifetime<void(GtkButton*)>(showData, "clicked", [](GtkButton* button) {
        revealOrDataFolder(GTK_WIDGET(button), engine::dataDirectory(), "the data folder");
    });
    formRow(status, "Data", { pathLabel(engine::dataDirectory()), showData });
    GtkWidget* showLog = formButton("Show");
    setAccessibleLabel(showLog, "Show Log");
    connectForInstanceLifetime<void(GtkButton*)>(showLog, "clicked", [](GtkButton* button) {
        revealOrDataFolder(GTK_WIDGET(button), engine::logFilePath(), "the engine log");
    });
    formRow(status, "Log", { pathLabel(engine::logFilePath()), showLog });

    m_startButton = formButton("Start");
    m_stopButton = formButton("Stop");
    m_restartButton = formButton("Restart");
    m_useLocalButton = formButton("Use Local Mode");
    // The inner lambda is not a coroutine: it calls start and returns its Task, so its own capture
    // need not outlive that call. The task belongs to m_tasks, which is declared last in the class
    // and so is destroyed before the fields the task uses.
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_startButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return start(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_stopButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return stop(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_restartButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return restart(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_useLocalButton, "clicked", [this](GtkButton*) { m_model.setMode(AppMode::local); }));
    GtkWidget* space = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(space, TRUE);
    GtkWidget* buttons = row(8, { m_startButton, m_stopButton, m_restartButton, space, m_useLocalButton });
    formWideRow(status, buttons);
}

// The stored text is put in before "changed" is connected, so loading it does not count as an
// edit. The handlers keep a reference to the draft, which must outlive them: the drafts are
// declared before m_connections and are therefore destroyed after it.
GtkWidget* EngineSettings::advancedField(char const* title, char const* placeholder, PreferenceDraft& draft)
{
    GtkWidget* field = fieldInRow(styledTextField(placeholder, { .label = title }));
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
        m_tasks.spawn([this] { return chooseItem(Item::file, m_binaryField); });
    }));
    formRow(advanced, "Binary", { m_binaryField, chooseBinary });

    GtkWidget* devCommand = advancedField("Dev command", "uvicorn vantrel_studio_api.main:app --host {host} --port {port}", m_devCommand);
    formRow(advanced, "Dev command", { devCommand });

    m_devDirectoryField = advancedField("Working folder", "For the dev command", m_devDirectory);
    GtkWidget* chooseFolder = formButton("Choose…");
    setAccessibleLabel(chooseFolder, "Choose Working Folder");
    m_connections.push_back(connectSignal<void(GtkButton*)>(chooseFolder, "clicked", [this](GtkButton*) {
        m_tasks.spawn([this] { return chooseItem(Item::folder, m_devDirectoryField); });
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

    // Without info the four rows are hidden and their labels keep their old text unseen. With
    // info, the version and the launch text are still optional: an engine that reports no version
    // shows its address and process, but no version row.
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
    // The message exists only in the Failed state. In any other state the label is emptied and its
    // row hidden.
    auto const* failed = std::get_if<EngineManager::Failed>(&state);
    gtk_widget_set_visible(m_failureRow, failed != nullptr);
    setLabelText(m_failure, failed ? failed->message : "");

    // Start is off while the engine is starting or ready, and Stop follows ownership alone. A
    // ready engine whose process the app does not own therefore has both off. Restart is not
    // touched here.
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

// Writing the choice into the field raises "changed", so it reaches the preference draft just as
// typing does and waits there for the next flush. An empty result leaves the field alone.
Task<> EngineSettings::chooseItem(Item item, GtkWidget* field)
{
    // One chooser at a time: it is modal, and a second click before it shows opens nothing more.
    if (openFileChooser())
        co_return;
    bool const folder = item == Item::folder;
    FileChoice choice;
    choice.items = folder ? FileChoice::Items::folder : FileChoice::Items::files;
    choice.title = folder ? "Choose a Folder" : "Choose a Program";
    GtkRoot* root = gtk_widget_get_root(field);
    GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    auto chosen = co_await chooseFiles(parent, std::move(choice));
    if (!chosen.empty())
        gtk_editable_set_text(GTK_EDITABLE(field), chosen.front().c_str());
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

// Goes through AppModel, where start and stop call the engine directly.
Task<> EngineSettings::restart()
{
    flushDrafts();
    co_await m_model.restartEngine();
}

// The loop has no exit of its own and ends when m_polling is cancelled. The first request goes out
// at once, and the pause is counted from the end of each request: if one takes 2 seconds, the next
// starts about 7 seconds after it began. The counter rises before the wait, so it includes a
// request still under way.
Task<> EngineSettings::pollHealth()
{
    while (true) {
        ++m_healthRefreshes;
        co_await m_model.engine.refreshHealth();
        co_await sleepFor(healthInterval);
    }
}

} // namespace vantrel
