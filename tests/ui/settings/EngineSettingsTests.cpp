/*
 * Opens the settings window on the engine pane and checks its rows, status dot and buttons against
 * the model's engine as it is started, adopted, frozen, stopped or failed. Control runs both ways:
 * a click must change `model->engine`, and a change there must show in the pane, which is read
 * back through `rowValue()` and `statusIs()`. The helpers share the `pane` pointer, so `show()`
 * comes before them. Engine starts and health answers arrive on the main loop, so those results
 * are awaited with `waitFor`, while a check made without it demands that the effect is complete
 * when the click returns.
 */
#include "ui/settings/SettingsFixture.h"

#include "support/Engines.h"
#include "ui/settings/EngineSettings.h"
#include "ui/settings/StatusDot.h"

#include <csignal>

namespace vantrel::testing {
namespace {

// The engine program in the staged build. The pane's Launched row must equal this path exactly,
// and the adoption test runs the same program as the outside engine.
std::filesystem::path bundledEngine()
{
    return std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "engine" / "vantrel-studio-api";
}

// `pane` is null until `show()` sets it, and `engine()`, `button()` and `rowValue()` read it
// without a check.
class EngineSettingsTest : public SettingsTest {
protected:
    GtkWidget* show() { return pane = showPane(SettingsPane::engine); }
    EngineSettings& engine() { return *EngineSettings::from(pane); }
    GtkWidget* button(char const* name) { return findButton(pane, name); }
    // The value shown in the row titled `title`, or "" when the row is hidden.
    std::string rowValue(char const* title)
    {
        // A hidden row with the right title is passed over and does not end the search, so a shown
        // row further on with the same title still counts.
        for (GtkWidget* row : findAll(pane, [](GtkWidget* widget) { return ADW_IS_ACTION_ROW(widget); })) {
            if (adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row)) != std::string(title) || !isShown(row))
                continue;
            std::string value;
            // A button inside the row has a label of its own; without this filter its caption
            // would be joined to the value.
            auto inButton = [](GtkWidget* widget) { return gtk_widget_get_ancestor(widget, GTK_TYPE_BUTTON) != nullptr; };
            // The row's title is a label too, so text equal to the title is dropped. What is left
            // is joined in widget order with no separator, and a value that equals its own title
            // would be lost.
            for (GtkWidget* label : findAll(row, [&](GtkWidget* widget) { return GTK_IS_LABEL(widget) && !inButton(widget); })) {
                std::string text = gtk_label_get_text(GTK_LABEL(label));
                if (text != title && isShown(label))
                    value += text;
            }
            return value;
        }
        return "";
    }
    // A hidden Engine row reads as "", so this is false for any real status text.
    bool statusIs(char const* text) { return rowValue("Engine") == text; }

    GtkWidget* pane = nullptr;
};

TEST_F(EngineSettingsTest, AnOwnedEngineShowsItsRowsGoesAmberWhenSilentAndRunningWhenItAnswersAgain)
{
    // The engine is ready before the pane exists, so the pane must show the state it finds and not
    // just later changes.
    ASSERT_TRUE(startEngine());
    show();
    auto const* info = model->engine.readyInfo();
    // The pid is optional, and the signals below need one.
    ASSERT_TRUE(info && info->pid);
    EXPECT_TRUE(statusIs("Running"));
    EXPECT_EQ(rowValue("Address"), "http://127.0.0.1:" + std::to_string(info->port));
    EXPECT_EQ(rowValue("Process"), "Started by this app (pid " + std::to_string(*info->pid) + "); stops when you quit");
    EXPECT_EQ(rowValue("Version"), info->version.value_or(""));
    EXPECT_EQ(rowValue("Launched"), bundledEngine().string());
    EXPECT_EQ(rowValue("Data"), engine::dataDirectory().string());
    EXPECT_EQ(rowValue("Log"), engine::logFilePath().string());
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Start")));
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Stop")));
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Restart")));
    EXPECT_FALSE(isShown(button("Use Local Mode")));
    GtkWidget* dot = findAll(pane, [](GtkWidget* widget) { return gtk_widget_has_css_class(widget, "vantrel-status-dot"); }).front();
    EXPECT_EQ(statusDotColor(dot), ThemeColor::success);

    // Stopped from outside: the next health refresh finds it silent.
    pid_t pid = pid_t(*info->pid);
    // SIGSTOP freezes the process without ending it: there is no exit to notice, so the missing
    // health answer is what must change the status.
    kill(pid, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return statusIs("Not answering /health"); })) << rowValue("Engine");
    EXPECT_EQ(statusDotColor(dot), ThemeColor::warning);
    // The same process goes on from where it froze, and its next answer must bring back both the
    // text and the colour.
    kill(pid, SIGCONT);
    ASSERT_TRUE(waitFor([&] { return statusIs("Running"); })) << rowValue("Engine");
    EXPECT_EQ(statusDotColor(dot), ThemeColor::success);
}

TEST_F(EngineSettingsTest, AnAdoptedEngineCannotBeStoppedFromHere)
{
    ExternalEngine external(bundledEngine(), unusedPort(), "adopted-token");
    // The record written below must lead to an engine that already answers when the manager
    // starts.
    ASSERT_TRUE(external.waitUntilAnswering());
    // The port and token have to be those of the outside engine. No pid is set, since this app did
    // not launch it.
    EngineManager::Info record;
    record.port = external.port();
    record.token = "adopted-token";
    // Written before `startEngine()`, so the manager can find the running engine instead of
    // launching its own.
    engine::writeRecord(record);
    ASSERT_TRUE(startEngine());
    // Ends the test if the manager launched an engine after all, because the rows below would then
    // describe the wrong case.
    ASSERT_FALSE(model->engine.ownsProcess.get());
    show();
    EXPECT_EQ(rowValue("Process"), "Already running (adopted); keeps running when you quit");
    EXPECT_EQ(rowValue("Launched"), "") << "nothing was launched";
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Stop")));
    // Restart has to leave the outside process alive, as the last check confirms, and still end
    // with a ready engine.
    click(button("Restart"));
    ASSERT_TRUE(waitFor([&] { return model->engine.readyInfo() != nullptr; }));
    EXPECT_FALSE(external.hasEnded());
}

TEST_F(EngineSettingsTest, StartStopAndRestartDriveTheSupervisor)
{
    show();
    EXPECT_TRUE(statusIs("Stopped"));
    EXPECT_EQ(rowValue("Address"), "");
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Stop")));
    click(button("Start"));
    ASSERT_TRUE(waitFor([&] { return statusIs("Running"); })) << rowValue("Engine");
    // Kept because readiness alone cannot tell the restarted engine from the first one.
    auto firstPid = model->engine.readyInfo()->pid;

    // The model's one restart: the web view is rebuilt for the new engine once it is ready.
    auto generation = model->webGeneration.get();
    click(button("Restart"));
    // `readyInfo()` is null while no engine is ready, so it is tested before its pid is read.
    ASSERT_TRUE(waitFor([&] { return model->engine.readyInfo() && model->engine.readyInfo()->pid != firstPid; }));
    EXPECT_TRUE(statusIs("Running"));
    // Compares with exactly one more: if the count was 3, it must reach 4, and a jump to 5 would
    // fail.
    EXPECT_TRUE(waitFor([&] { return model->webGeneration.get() == generation + 1; })) << model->webGeneration.get();

    click(button("Stop"));
    // Checked without waiting: the pane must say Stopped by the time the click returns.
    EXPECT_TRUE(statusIs("Stopped"));
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Start")));
    EXPECT_FALSE(gtk_widget_get_sensitive(button("Stop")));
    EXPECT_EQ(rowValue("Process"), "");
}

TEST_F(EngineSettingsTest, AFailedEngineShowsWhyAndCloudModeOffersLocalMode)
{
    // Sets the failure by hand, so the test does not depend on an engine that is really absent.
    model->engine.state.set(EngineManager::Failed { "The engine could not be found.", {}, "" });
    model->mode.set(AppMode::cloud);
    show();
    EXPECT_TRUE(statusIs("Not available"));
    EXPECT_TRUE(showsText(pane, "The engine could not be found."));
    EXPECT_TRUE(gtk_widget_get_sensitive(button("Start")));
    click(button("Use Local Mode"));
    EXPECT_EQ(model->mode.get(), AppMode::local);
    EXPECT_FALSE(isShown(button("Use Local Mode")));
    // If the switch to local mode began a start, this lets it finish, in success or failure,
    // before the teardown stops the engine.
    ASSERT_TRUE(waitFor([&] { return !std::holds_alternative<EngineManager::Starting>(model->engine.state.get()); }));
}

TEST_F(EngineSettingsTest, ShowingTheLogBeforeThereIsOneCreatesAndShowsTheDataFolder)
{
    // With the folder gone, whatever exists after the clicks was made by them.
    std::filesystem::remove_all(engine::dataDirectory());
    show();
    click(button("Show Log"));
    EXPECT_TRUE(std::filesystem::is_directory(engine::dataDirectory()));
    EXPECT_FALSE(std::filesystem::exists(engine::logFilePath()));
    click(button("Show Folder"));
    EXPECT_TRUE(std::filesystem::is_directory(engine::dataDirectory() / "connectors"));
}

TEST_F(EngineSettingsTest, AdvancedFieldsStoreWhatIsTypedWithoutRestartingTheEngine)
{
    show();
    GtkWidget* command = findField(pane, "Dev command");
    ASSERT_TRUE(command);
    // Growing text stands for keystrokes. The preference must end as the last one, "uvicorn app",
    // and not stay at "u" or "uv".
    for (char const* typed : { "u", "uv", "uvicorn app" })
        type(command, typed);
    ASSERT_TRUE(waitFor([&] { return Preferences::shared().string(PreferenceKey::engineDevCommand) == "uvicorn app"; }));
    EXPECT_TRUE(std::holds_alternative<EngineManager::Stopped>(model->engine.state.get())) << "an edit starts nothing";

    // Leaving the pane stores at once.
    type(findField(pane, "Binary"), "/opt/engine");
    // The preference is read right after the tab changes, with no wait, so leaving must not depend
    // on the delay that typing has.
    chooseTab(SettingsPane::general);
    EXPECT_EQ(Preferences::shared().string(PreferenceKey::engineBinaryPath), "/opt/engine");
}

TEST_F(EngineSettingsTest, ChooseOffersFilesForTheBinaryAndFoldersForTheWorkingFolder)
{
    show();
    auto folder = makeTemporaryDirectory("engine-work");
    // The file chooser can select only a file that exists.
    writeScript(folder / "engine-program", "exit 0");
    struct Case {
        char const* button;
        char const* field;
        GtkFileChooserAction action;
        std::filesystem::path item;
    };
    for (auto const& test : { Case { "Choose Binary", "Binary", GTK_FILE_CHOOSER_ACTION_OPEN, folder / "engine-program" },
             Case { "Choose Working Folder", "Working folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, folder } }) {
        SCOPED_TRACE(test.button);
        click(button(test.button));
        GtkFileChooser* chooser = engine().chooser();
        ASSERT_TRUE(chooser);
        EXPECT_EQ(gtk_file_chooser_get_action(chooser), test.action);
        EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
        // A person cancels first, then picks an item.
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
        // Still empty in both rounds, since each case fills a different field.
        EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(findField(pane, test.field))), "");
        click(button(test.button));
        chooser = engine().chooser();
        g_autoptr(GFile) file = g_file_new_for_path(test.item.c_str());
        // A folder chooser answers with the folder it is in.
        if (test.action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
            ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, file, nullptr));
        else
            ASSERT_TRUE(gtk_file_chooser_set_file(chooser, file, nullptr));
        // The chooser takes the item once it has read its folder.
        ASSERT_TRUE(waitFor([&] {
            // Null until the chooser has a selection, so the path is compared only once there is
            // one.
            g_autoptr(GFile) chosen = gtk_file_chooser_get_file(chooser);
            g_autofree char* path = chosen ? g_file_get_path(chosen) : nullptr;
            return path && test.item == path;
        }));
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_ACCEPT);
        // The chooser's task takes the answer on the loop's next turn.
        EXPECT_TRUE(waitFor([&] { return gtk_editable_get_text(GTK_EDITABLE(findField(pane, test.field))) == test.item.string(); }));
        runMainLoopFor(std::chrono::milliseconds(50));
    }
}

TEST_F(EngineSettingsTest, TheHealthRefreshRunsOnlyWhileThePaneIsInView)
{
    show();
    // Shows that the refresh runs at all; otherwise an unchanged count below would prove nothing.
    ASSERT_TRUE(waitFor([&] { return engine().healthRefreshes() >= 1; }));
    chooseTab(SettingsPane::general);
    int refreshes = engine().healthRefreshes();
    // One whole interval and half a second more, so a timer left running would have fired and
    // raised the count.
    runMainLoopFor(EngineSettings::healthInterval + std::chrono::milliseconds(500));
    EXPECT_EQ(engine().healthRefreshes(), refreshes);
    chooseTab(SettingsPane::engine);
    EXPECT_TRUE(waitFor([&] { return engine().healthRefreshes() > refreshes; }));
}

} // namespace
} // namespace vantrel::testing
