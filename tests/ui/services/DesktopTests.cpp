#include "core/services/AgentBridge.h"
#include "core/runtime/Files.h"
#include "core/runtime/TaskScope.h"
#include "core/services/FileBridge.h"
#include "core/web/Bridge.h"
#include "ui/UiTesting.h"
#include "ui/services/AppDesktop.h"
#include "ui/services/PreviewWindow.h"
#include "ui/services/SharePopover.h"
#include "web/WebContainer.h"
#include "support/RecordingPage.h"

#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

void settle()
{
    runMainLoopFor(std::chrono::milliseconds(120));
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(view);
        window = presentWindow(GTK_WIDGET(view), 900, 640);
        page = std::make_shared<RecordingWebPage>(view);
        folder = makeTemporaryDirectory("desktop");
    }
    void TearDown() override
    {
        page->detach();
        destroyWindow(window);
        g_object_unref(view);
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }

    // A real web view that loads nothing; the replies the services run in it are kept.
    struct RecordingWebPage : WebPage {
        using WebPage::WebPage;
        std::vector<json> replies;
        void evaluate(std::string const& script) override
        {
            if (auto values = vantrel::testing::replyValues(script))
                replies.push_back(std::move(*values));
        }
    };

    std::filesystem::path artifacts()
    {
        auto where = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "services";
        std::filesystem::create_directories(where);
        return where;
    }

    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<RecordingWebPage> page;
    std::filesystem::path folder;
    AppDesktop desktop;
};

std::filesystem::path writePicture(std::filesystem::path const& file)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.15, 0.45, 0.85);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0.8, 0.2);
    cairo_arc(cr, 160, 100, 60, 0, 6.3);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file;
}

bool pressKey(GtkWindow* window, guint key)
{
    gboolean handled = FALSE;
    for (guint i = 0; GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window)); ++i) {
        bool more = i < g_list_model_get_n_items(controllers);
        GtkEventController* controller = more ? GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i)) : nullptr;
        g_object_unref(controllers);
        if (!controller)
            break;
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
            g_signal_emit_by_name(controller, "key-pressed", key, 0u, GdkModifierType(0), &handled);
        g_object_unref(controller);
        if (handled)
            break;
    }
    return handled;
}

} // namespace

TEST_F(DesktopTest, TheFolderChooserBelongsToThePagesWindowAndTheReplyComesWhenItCloses)
{
    auto bookmarks = folder / "bookmarks.plist";
    FileBridge files(desktop, bookmarks);
    auto chosen = folder / "Chosen";
    std::filesystem::create_directories(chosen);

    files.handle({ { "type", "files" }, { "id", "f1" }, { "action", "pickFolder" } }, page);
    GtkFileChooserNative* chooser = desktop.chooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)), window);
    EXPECT_TRUE(gtk_native_dialog_get_modal(GTK_NATIVE_DIALOG(chooser)));
    EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(chooser), "Choose");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    EXPECT_TRUE(gtk_file_chooser_get_create_folders(GTK_FILE_CHOOSER(chooser)));
    EXPECT_TRUE(page->replies.empty());

    // A person picks the folder and confirms.
    g_autoptr(GFile) location = g_file_new_for_path(chosen.c_str());
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), location, nullptr);
    ASSERT_TRUE(waitFor([&] {
        g_autoptr(GFile) current = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        return current && g_file_equal(current, location);
    }));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_ACCEPT);
    ASSERT_EQ(page->replies.size(), 1u);
    EXPECT_EQ(page->replies[0], (json { "f1", { { "path", chosen.string() } }, nullptr }));
    EXPECT_EQ(desktop.chooser(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(bookmarks));

    files.handle({ { "type", "files" }, { "id", "f2" }, { "action", "pickFiles" } }, page);
    chooser = desktop.chooser();
    ASSERT_TRUE(chooser);
    EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(chooser), "Add");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    ASSERT_EQ(page->replies.size(), 2u);
    EXPECT_EQ(page->replies[1], (json { "f2", nullptr, nullptr }));

    // Without a page, the chooser is modal for the app and belongs to no window.
    files.handle({ { "type", "files" }, { "id", "f3" }, { "action", "pickFolder" } }, {});
    chooser = desktop.chooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)), nullptr);
    EXPECT_TRUE(gtk_native_dialog_get_modal(GTK_NATIVE_DIALOG(chooser)));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
}

TEST_F(DesktopTest, ThePreviewWindowShowsAPictureATableOrTheFilesDetailsAndClosesOnEscape)
{
    auto picture = writePicture(folder / "chart.png");
    auto table = folder / "sales.csv";
    std::string csv = "region,quarter,revenue\n\"North, East\",Q1,1200\nSouth,Q1,\"9\"\"000\"\n";
    for (int row = 0; row < 1200; ++row)
        csv += "West,Q" + std::to_string(row % 4 + 1) + "," + std::to_string(row) + "\n";
    writeFile(table, csv);
    auto binary = folder / "model.bin";
    writeFile(binary, std::string("\x00\x01\x02\x03 binary", 11));
    auto text = folder / "notes.txt";
    writeFile(text, "First line\nSecond line\n");

    auto& preview = PreviewWindow::shared();
    auto show = [&](std::filesystem::path const& file) {
        desktop.preview(file);
        ASSERT_TRUE(waitFor([&] { return preview.window() && gtk_widget_get_mapped(GTK_WIDGET(preview.window())); }));
        settle();
    };

    show(picture);
    GtkWidget* content = GTK_WIDGET(preview.window());
    EXPECT_EQ(findAll(content, [](GtkWidget* w) { return GTK_IS_PICTURE(w); }).size(), 1u);
    EXPECT_STREQ(gtk_window_get_title(preview.window()), "chart.png");

    for (auto appearance : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), appearance);
        char const* look = appearance == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light";
        for (auto const& file : { picture, table, binary, text }) {
            show(file);
            // A big table takes a few frames before it has drawn.
            auto image = artifacts() / ("preview-" + file.extension().string().substr(1) + "-" + look + ".png");
            EXPECT_TRUE(waitFor([&] { return saveSnapshot(GTK_WIDGET(preview.window()), image); })) << image;
        }
    }

    show(table);
    EXPECT_EQ(preview.file(), table);
    EXPECT_TRUE(findAll(content, [](GtkWidget* w) { return GTK_IS_PICTURE(w); }).empty()) << "the image was replaced";
    auto tables = findAll(content, [](GtkWidget* w) { return GTK_IS_COLUMN_VIEW(w); });
    ASSERT_EQ(tables.size(), 1u);
    GListModel* columns = gtk_column_view_get_columns(GTK_COLUMN_VIEW(tables[0]));
    std::vector<std::string> headerTexts;
    for (guint i = 0; i < g_list_model_get_n_items(columns); ++i) {
        g_autoptr(GtkColumnViewColumn) column = GTK_COLUMN_VIEW_COLUMN(g_list_model_get_item(columns, i));
        headerTexts.push_back(gtk_column_view_column_get_title(column));
    }
    EXPECT_EQ(headerTexts, (std::vector<std::string> { "region", "quarter", "revenue" }));
    // The header row and 999 rows below it: the first thousand.
    EXPECT_EQ(g_list_model_get_n_items(G_LIST_MODEL(gtk_column_view_get_model(GTK_COLUMN_VIEW(tables[0])))), 999u);
    EXPECT_TRUE(findLabel(content, "North, East"));
    EXPECT_TRUE(findLabel(content, "9\"000"));
    EXPECT_TRUE(showsText(content, "The first 1000 rows."));

    show(binary);
    EXPECT_TRUE(findAll(content, [](GtkWidget* w) { return GTK_IS_COLUMN_VIEW(w); }).empty());
    EXPECT_TRUE(showsText(content, "model.bin"));
    auto buttons = findAll(content, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Open With Default App"; });
    EXPECT_EQ(buttons.size(), 1u);

    show(text);
    auto texts = findAll(content, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(texts[0])));
    EXPECT_TRUE(gtk_text_view_get_monospace(GTK_TEXT_VIEW(texts[0])));

    EXPECT_TRUE(pressKey(preview.window(), GDK_KEY_Escape));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.window())));
    show(text);
    EXPECT_TRUE(pressKey(preview.window(), GDK_KEY_space));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.window())));
}

TEST_F(DesktopTest, TheSharePopoverPointsAtThePagesRectangleOnTheWebView)
{
    auto file = folder / "report.csv";
    writeFile(file, "a\n");
    FileBridge files(desktop);
    struct Case {
        json rect;
        GdkRectangle expected;
    };
    int width = gtk_widget_get_width(GTK_WIDGET(view));
    int height = gtk_widget_get_height(GTK_WIDGET(view));
    GdkRectangle centre { width / 2 - 1, height / 2 - 1, 2, 2 };
    Case const cases[] = {
        { { { "x", 40 }, { "y", 60 }, { "width", 96 }, { "height", 32 } }, { 40, 60, 96, 32 } },
        { { { "x", 10 }, { "y", 20 }, { "width", 0 }, { "height", 0 } }, { 10, 20, 1, 1 } },
        { { { "x", 5000 }, { "y", 20 }, { "width", 10 }, { "height", 10 } }, centre },
        { nullptr, centre },
    };
    for (auto const& entry : cases) {
        json request = { { "id", "s" }, { "action", "share" }, { "path", file.string() } };
        if (!entry.rect.is_null())
            request["rect"] = entry.rect;
        files.handle(request, page);
        ASSERT_EQ(page->replies.back(), (json { "s", { { "ok", true } }, nullptr }));
        GtkPopover* popover = SharePopover::shared().popover();
        ASSERT_TRUE(popover);
        EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(popover)), GTK_WIDGET(view));
        GdkRectangle pointing {};
        ASSERT_TRUE(gtk_popover_get_pointing_to(popover, &pointing));
        EXPECT_EQ(pointing.x, entry.expected.x) << entry.rect.dump();
        EXPECT_EQ(pointing.y, entry.expected.y) << entry.rect.dump();
        EXPECT_EQ(pointing.width, entry.expected.width) << entry.rect.dump();
        EXPECT_EQ(pointing.height, entry.expected.height) << entry.rect.dump();
    }
    GtkWidget* popover = GTK_WIDGET(SharePopover::shared().popover());
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(popover); }));
    std::vector<std::string> labels;
    for (auto* button : findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }))
        labels.push_back(buttonText(button));
    EXPECT_EQ(labels, (std::vector<std::string> { "Copy", "Copy Path", "Open With…", "Send by Email…" }));

    for (auto appearance : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), appearance);
        settle();
        EXPECT_TRUE(saveSnapshot(popover, artifacts() / (std::string("share-popover-")
            + (appearance == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light") + ".png")));
    }

    // "Copy Path" puts the path on the clipboard and closes the popover.
    auto copyPath = findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Copy Path"; });
    ASSERT_EQ(copyPath.size(), 1u);
    click(copyPath[0]);
    std::optional<std::string> copied;
    gdk_clipboard_read_text_async(gtk_widget_get_clipboard(GTK_WIDGET(view)), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            g_autofree char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            *static_cast<std::optional<std::string>*>(data) = text ? text : "";
        }, &copied);
    ASSERT_TRUE(waitFor([&] { return copied.has_value(); }));
    EXPECT_EQ(*copied, file.string());
    EXPECT_TRUE(waitFor([&] { return SharePopover::shared().popover() == nullptr; }));

    // "Copy" puts the file itself there, as a file manager's copy does.
    files.handle({ { "id", "c" }, { "action", "share" }, { "path", file.string() } }, page);
    popover = GTK_WIDGET(SharePopover::shared().popover());
    ASSERT_TRUE(popover);
    auto copy = findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Copy"; });
    ASSERT_EQ(copy.size(), 1u);
    click(copy[0]);
    std::optional<std::vector<std::string>> copiedFiles;
    gdk_clipboard_read_value_async(gtk_widget_get_clipboard(GTK_WIDGET(view)), GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& into = *static_cast<std::optional<std::vector<std::string>>*>(data);
            into.emplace();
            const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
            for (GSList* item = value ? static_cast<GSList*>(g_value_get_boxed(value)) : nullptr; item; item = item->next) {
                if (g_autofree char* path = g_file_get_path(G_FILE(item->data)))
                    into->push_back(path);
            }
        },
        &copiedFiles);
    ASSERT_TRUE(waitFor([&] { return copiedFiles.has_value(); }));
    EXPECT_EQ(*copiedFiles, std::vector<std::string> { file.string() });

    // "Open With…" offers the apps for the file's type in a dialog on the page's window.
    files.handle({ { "id", "o" }, { "action", "share" }, { "path", file.string() } }, page);
    popover = GTK_WIDGET(SharePopover::shared().popover());
    ASSERT_TRUE(popover);
    auto openWith = findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Open With…"; });
    ASSERT_EQ(openWith.size(), 1u);
    click(openWith[0]);
    GtkWindow* appChooser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
            g_autoptr(GObject) each = G_OBJECT(g_list_model_get_item(windows, i));
            if (GTK_IS_APP_CHOOSER_DIALOG(each) && gtk_widget_get_visible(GTK_WIDGET(each)))
                appChooser = GTK_WINDOW(each);
        }
        return appChooser != nullptr;
    }));
    EXPECT_EQ(gtk_window_get_transient_for(appChooser), window);
    gtk_dialog_response(GTK_DIALOG(appChooser), GTK_RESPONSE_CANCEL);

    // "Send by Email…" hands the file to the desktop's mail client: here a handler of the test's own.
    auto received = folder / "mail.txt";
    writeScript(folder / "mail-client", "printf '%s\\n' \"$@\" > " + received.string());
    writeFile(userDataDirectory() / "applications" / "vantrel-test-mail.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + (folder / "mail-client").string()
            + " %u\nMimeType=x-scheme-handler/mailto;\n");
    writeFile(userConfigDirectory() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=vantrel-test-mail.desktop\n");
    files.handle({ { "id", "m" }, { "action", "share" }, { "path", file.string() } }, page);
    popover = GTK_WIDGET(SharePopover::shared().popover());
    ASSERT_TRUE(popover);
    auto mail = findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Send by Email…"; });
    ASSERT_EQ(mail.size(), 1u);
    click(mail[0]);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(received) && !readFile(received).empty(); }));
    EXPECT_EQ(readFile(received), "mailto:?attach=" + file.string() + "\n");

    // A page that is in no window cannot share.
    auto loose = std::make_shared<RecordingWebPage>(nullptr);
    files.handle({ { "id", "w" }, { "action", "share" }, { "path", file.string() } }, loose);
    ASSERT_EQ(loose->replies.size(), 1u);
    EXPECT_EQ(loose->replies[0], (json { "w", nullptr, "The window is not available" }));
}

TEST_F(DesktopTest, TheInstallAlertTellsTheOutcome)
{
    AgentBridge agents(desktop);
    agents.candidatePaths = [] { return std::vector<std::string> {}; };
    bool done = false;
    TaskScope scope;
    scope.spawn([&] {
        return [](AgentBridge& agents, bool& done) -> Task<> {
            co_await agents.installCommandLineToolWithAlert();
            done = true;
        }(agents, done);
    });
    ASSERT_TRUE(waitFor([&] { return done && desktop.alertWindow(); }));
    auto* dialog = ADW_MESSAGE_DIALOG(desktop.alertWindow());
    EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "The command could not be installed");
    EXPECT_STREQ(adw_message_dialog_get_body(dialog), "This build has no local engine to link to.");
    EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "ok"), "OK");
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
    settle();
    EXPECT_TRUE(saveSnapshot(GTK_WIDGET(dialog), artifacts() / "install-alert-failure.png"));
    adw_message_dialog_response(dialog, "ok");
    EXPECT_EQ(desktop.alertWindow(), nullptr);
}
