/*
 * Drives the desktop services through real GTK windows. Requests enter FileBridge or AgentBridge,
 * AppDesktop and the shared preview and popover objects put up the widgets, and the tests answer
 * them with clicks and emitted signals. Replies return as scripts that RecordingWebPage turns into
 * JSON and keeps in order. Much of this finishes later on the main loop, so the tests wait for a
 * condition before they look. The preview window, popover, clipboard and colour scheme are shared,
 * so what one step leaves behind is there for the next.
 */
#include "core/services/AgentBridge.h"
#include "core/runtime/Files.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/TaskScope.h"
#include "core/services/FileBridge.h"
#include "core/web/Bridge.h"
#include "ui/UiTesting.h"
#include "ui/services/AppDesktop.h"
#include "ui/services/DesktopNotice.h"
#include "ui/services/PreviewWindow.h"
#include "ui/services/SharePopover.h"
#include "web/WebContainer.h"
#include "support/FileManagerPeer.h"
#include "support/RecordingPage.h"

#include <webkit/webkit.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Runs the main loop for a fixed time where there is no condition to wait for: a transition before
// a picture, or a reply that must not come.
void settle()
{
    runMainLoopFor(std::chrono::milliseconds(120));
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        // A new widget has a floating reference. Sinking it gives the fixture a reference of its
        // own, so the view outlives its window until TearDown lets it go.
        g_object_ref_sink(view);
        window = presentWindow(GTK_WIDGET(view), 900, 640);
        page = std::make_shared<RecordingWebPage>(view);
        folder = makeTemporaryDirectory("desktop");
    }
    void TearDown() override
    {
        // The page lets go of the view first, then the window is destroyed, and the fixture's own
        // reference to the view is dropped last.
        page->detach();
        destroyWindow(window);
        g_object_unref(view);
        // The style manager is shared by the whole process, and several tests force light or dark,
        // so the default is put back for the next one.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }

    // A real web view that loads nothing; the replies the services run in it are kept.
    struct RecordingWebPage : WebPage {
        using WebPage::WebPage;
        // One entry for each reply, in order of arrival: the request's id, the result and the
        // error, with null for whichever does not apply.
        std::vector<json> replies;
        void evaluate(std::string const& script) override
        {
            // Nothing is passed on to the web view, so no script runs. A script that holds no
            // reply is dropped, which keeps the count of replies exact.
            if (auto values = vantrel::testing::replyValues(script))
                replies.push_back(std::move(*values));
        }
    };

    std::filesystem::path artifacts()
    {
        // The pictures go beside the stage directory, not into the test's temporary folder, so
        // they can be found after the run.
        auto where = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "services";
        std::filesystem::create_directories(where);
        return where;
    }

    // Asks the bridge to share the file and clicks the popover's choice; false without one.
    bool clickShareChoice(FileBridge& files, std::filesystem::path const& file, std::string const& label)
    {
        files.handle({ { "id", "share" }, { "action", "share" }, { "path", file.string() } }, page);
        GtkPopover* popover = SharePopover::shared().popover();
        auto choices = popover ? findAll(GTK_WIDGET(popover), [&](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == label; })
                               : std::vector<GtkWidget*> {};
        // Exactly one button must match. A missing popover gives an empty list and so ends here
        // too, and two buttons with the same label are refused instead of guessing.
        if (choices.size() != 1)
            return false;
        click(choices[0]);
        return true;
    }

    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<RecordingWebPage> page;
    std::filesystem::path folder;
    AppDesktop desktop;
};

// Makes a picture of known size, 320 by 200, with a disc in a second colour, so a preview that
// shows nothing is easy to tell by eye.
std::filesystem::path writePicture(std::filesystem::path const& file)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 320, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.15, 0.45, 0.85);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 0.8, 0.2);
    // 6.3 is slightly more than a full turn of 2π, about 6.283, so the disc closes without a gap.
    cairo_arc(cr, 160, 100, 60, 0, 6.3);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file;
}

// The desktop's mail client, here a handler of the test's own: it writes the address it gets into
// the file returned.
std::filesystem::path installMailClient(std::filesystem::path const& folder)
{
    auto received = folder / "mail.txt";
    // Each argument goes on a line of its own, so what is read back ends in a newline. The shell
    // creates the file before printf fills it; callers therefore wait until it has content, not
    // just until it exists.
    writeScript(folder / "mail-client", "printf '%s\\n' \"$@\" > " + received.string());
    // %u hands over the link as a single argument, and the MimeType line is what declares the
    // entry a handler for mailto links.
    writeFile(userDataDirectory() / "applications" / "vantrel-test-mail.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=" + (folder / "mail-client").string()
            + " %u\nMimeType=x-scheme-handler/mailto;\n");
    // Makes the entry the default for mailto. The name here must match the entry's file name
    // above, or the lookup finds no such application.
    writeFile(userConfigDirectory() / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=vantrel-test-mail.desktop\n");
    return received;
}

// Emits "key-pressed" on the window's own key controllers in turn until one handles it, and
// returns whether one did. No real key event is made, so the focused widget never sees the key;
// only shortcuts attached to the window itself can be tested this way.
bool pressKey(GtkWindow* window, guint key, GdkModifierType modifiers = GdkModifierType(0))
{
    gboolean handled = FALSE;
    // The call returns a new list each time round, which is released below before the controller
    // is used. The loop ends at the first index past the end, or once the key is handled.
    for (guint i = 0; GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window)); ++i) {
        bool more = i < g_list_model_get_n_items(controllers);
        // The item comes with a reference of its own, so the controller stays valid while its
        // handler runs, even if the handler removes it from the window.
        GtkEventController* controller = more ? GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i)) : nullptr;
        g_object_unref(controllers);
        if (!controller)
            break;
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
            g_signal_emit_by_name(controller, "key-pressed", key, 0u, modifiers, &handled);
        g_object_unref(controller);
        if (handled)
            break;
    }
    return handled;
}

} // namespace

// Takes the chooser through four endings: a folder accepted, a choice of files cancelled, a
// request without a page, and a bridge that goes away while its chooser is open.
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
    // The request stays open while the person decides; nothing is answered when the chooser
    // appears.
    EXPECT_TRUE(page->replies.empty());

    // A person picks the folder and confirms.
    g_autoptr(GFile) location = g_file_new_for_path(chosen.c_str());
    // The chooser may take the location only after the main loop has run, so the test waits until
    // it reads back the same folder before it confirms.
    gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), location, nullptr);
    ASSERT_TRUE(waitFor([&] {
        g_autoptr(GFile) current = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        return current && g_file_equal(current, location);
    }));
    // The signal stands for the person's click on the accept button. The chooser is let go within
    // the emission, while the reply may come later and is waited for.
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(desktop.chooser(), nullptr);
    ASSERT_TRUE(waitFor([&] { return page->replies.size() == 1; }));
    EXPECT_EQ(page->replies[0], (json { "f1", { { "path", chosen.string() } }, nullptr }));
    // Accepting a folder also wrote the bookmarks file whose path was given to the bridge.
    EXPECT_TRUE(std::filesystem::exists(bookmarks));

    files.handle({ { "type", "files" }, { "id", "f2" }, { "action", "pickFiles" } }, page);
    chooser = desktop.chooser();
    ASSERT_TRUE(chooser);
    EXPECT_STREQ(gtk_file_chooser_native_get_accept_label(chooser), "Add");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(waitFor([&] { return page->replies.size() == 2; }));
    // A cancelled choice has neither result nor error, so the page can tell it from a failure.
    EXPECT_EQ(page->replies[1], (json { "f2", nullptr, nullptr }));

    // Without a page, the chooser is modal for the app and belongs to no window.
    files.handle({ { "type", "files" }, { "id", "f3" }, { "action", "pickFolder" } }, {});
    chooser = desktop.chooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(gtk_native_dialog_get_transient_for(GTK_NATIVE_DIALOG(chooser)), nullptr);
    EXPECT_TRUE(gtk_native_dialog_get_modal(GTK_NATIVE_DIALOG(chooser)));
    g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    // There is no page to tell about f3, so the count stays at the two replies from f1 and f2.
    ASSERT_TRUE(waitFor([&] { return page->replies.size() == 2; }));

    // The chooser belongs to the bridge that asked: when that bridge goes, its chooser closes.
    auto shortLived = std::make_unique<FileBridge>(desktop, bookmarks);
    shortLived->handle({ { "type", "files" }, { "id", "f4" }, { "action", "pickFolder" } }, page);
    // A reference of the test's own keeps the chooser valid after the bridge has dropped it, so
    // its visibility can still be asked for.
    auto held = GObjectPtr<GtkFileChooserNative>::retain(desktop.chooser());
    ASSERT_TRUE(held);
    // It must be on screen first; otherwise the later check that it is hidden would pass without
    // anything having been closed.
    ASSERT_TRUE(waitFor([&] { return gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(held.get())); }));
    shortLived.reset();
    EXPECT_EQ(desktop.chooser(), nullptr);
    EXPECT_FALSE(gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(held.get())));
    // Gives a late reply time to arrive, so the count below shows that f4 is never answered.
    settle();
    EXPECT_EQ(page->replies.size(), 2u);
}

// Shows one sample of each kind in the same window, first for pictures in both appearances and
// then again to check the content. The samples are built up front because both rounds use them.
TEST_F(DesktopTest, ThePreviewWindowShowsAPictureATableOrTheFilesDetailsAndClosesOnEscape)
{
    auto picture = writePicture(folder / "chart.png");
    auto table = folder / "sales.csv";
    // These rows hold the awkward parts of CSV: a comma inside quotes, doubled quotes that stand
    // for one quote, and an empty last field.
    std::string csv = "region,quarter,revenue,customer,product,note\n\"North, East\",Q1,1200,Acme Corporation,Widget,\"said \"\"hi\"\"\"\n"
                      "South,Q1,\"9\"\"000\",Globex,Gadget,\n";
    // With the two rows above, these 1200 make the 1202 that the footer must count; the header is
    // not among them.
    for (int row = 0; row < 1200; ++row)
        csv += "West,Q" + std::to_string(row % 4 + 1) + "," + std::to_string(row) + ",Initech,Stapler,A note long enough to be cut short in its column\n";
    writeFile(table, csv);
    auto tabs = folder / "people.tsv";
    // The text starts with a UTF-8 byte order mark, which comes right before the first column's
    // name, and its fields are separated by tabs.
    writeFile(tabs, "\xEF\xBB\xBFname\tcity\tjoined\nAda\tLondon\t1843\nGrace\tArlington\t1944\n");
    // Far more columns than a preview keeps: the footer says so.
    auto wide = folder / "wide" / "sensors.csv";
    std::string header, values;
    // The columns run from sensor_0 to sensor_20000, and a comma goes before every one but the
    // first. Column 200 holds 400.5, since 200 * 7 % 1000 is 400.
    for (int column = 0; column < 20001; ++column) {
        header += (column ? "," : "") + std::string("sensor_") + std::to_string(column);
        values += (column ? "," : "") + std::to_string(column * 7 % 1000) + ".5";
    }
    writeFile(wide, header + "\n" + values + "\n" + values + "\n");
    auto binary = folder / "model.bin";
    // The length is given because the first byte is zero, and a plain C string would end there:
    // four bytes and the seven of " binary" make 11.
    writeFile(binary, std::string("\x00\x01\x02\x03 binary", 11));
    auto text = folder / "notes.txt";
    writeFile(text, "First line\nSecond line\n");
    // A FIFO blocks whoever opens it for reading until a writer comes: the preview must not wait.
    auto pipe = folder / "pipe" / "notes.txt";
    // The pipe gets a folder of its own so that it can share the name notes.txt with the real text
    // file. Only the kind of file differs, so the extension cannot decide the outcome.
    std::filesystem::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    auto& preview = PreviewWindow::shared();
    // Asks for a preview and returns once the window is mapped, the content is loaded and
    // transitions have had time to end. Every content check below relies on that.
    auto show = [&](std::filesystem::path const& file) {
        desktop.preview(file);
        ASSERT_TRUE(waitFor([&] { return preview.window() && gtk_widget_get_mapped(GTK_WIDGET(preview.window())) && preview.loaded(); }));
        settle();
    };

    show(picture);
    // This is the window itself, not what it holds, so the pointer still serves after later files
    // have replaced the content.
    GtkWidget* content = GTK_WIDGET(preview.window());
    EXPECT_EQ(findAll(content, [](GtkWidget* w) { return GTK_IS_PICTURE(w); }).size(), 1u);
    EXPECT_STREQ(gtk_window_get_title(preview.window()), "chart.png");

    for (auto appearance : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), appearance);
        char const* look = appearance == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light";
        for (auto const& file : { picture, table, tabs, wide, binary, text, pipe }) {
            show(file);
            // The pipe and the wide table would otherwise share "txt" and "csv" with other samples
            // and overwrite their pictures. The rest use the extension without its dot, as in
            // preview-png-light.png.
            auto name = file == pipe ? std::string("fifo") : file == wide ? std::string("wide") : file.extension().string().substr(1);
            auto image = artifacts() / ("preview-" + name + "-" + look + ".png");
            // Taking the picture is tried again until it succeeds, instead of failing on the first
            // attempt.
            EXPECT_TRUE(waitFor([&] { return saveSnapshot(GTK_WIDGET(preview.window()), image); })) << image;
        }
    }

    show(table);
    EXPECT_EQ(preview.file(), table);
    EXPECT_TRUE(findAll(content, [](GtkWidget* w) { return GTK_IS_PICTURE(w); }).empty()) << "the image was replaced";
    auto tables = findAll(content, [](GtkWidget* w) { return gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w)) == GTK_ACCESSIBLE_ROLE_TABLE; });
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_TRUE(GTK_IS_SCROLLABLE(tables[0]));
    EXPECT_TRUE(GTK_IS_SCROLLED_WINDOW(gtk_widget_get_parent(tables[0])));
    EXPECT_EQ(gtk_window_get_focus(preview.window()), tables[0]) << "the arrow keys go to the table";
    // The header row and the first thousand rows below it, of the 1,202 the file has.
    EXPECT_TRUE(showsText(content, "The first 1000 of 1202 rows.")) << "the footer counts the rows left out";
    // The window is narrower than the table: it scrolls sideways instead of squeezing the columns.
    GtkAdjustment* sideways = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(tables[0]));
    // The upper bound is the full width of the table and the page size is the part in view, so a
    // larger upper bound means there is something to scroll to.
    EXPECT_GT(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways));

    show(tabs);
    EXPECT_TRUE(findAll(content, [](GtkWidget* w) { return GTK_IS_SCROLLABLE(w) && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(w)) == GTK_ACCESSIBLE_ROLE_TABLE; }).size() == 1);

    show(wide);
    EXPECT_TRUE(showsText(content, "The first 500 of 20001 columns."));

    auto empty = folder / "empty.csv";
    writeFile(empty, "");
    show(empty);
    EXPECT_TRUE(showsText(content, "The file is empty."));

    show(binary);
    EXPECT_TRUE(showsText(content, "model.bin"));
    auto buttons = findAll(content, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Open With Default App"; });
    EXPECT_EQ(buttons.size(), 1u);

    show(pipe);
    EXPECT_TRUE(showsText(content, "This is a named pipe, not a file, so it cannot be previewed."));

    show(text);
    auto texts = findAll(content, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(texts[0])));
    EXPECT_TRUE(gtk_text_view_get_monospace(GTK_TEXT_VIEW(texts[0])));

    // One line of a megabyte: read on a background thread (the request returns before it is read),
    // and cut short so the text view lays out little of it.
    auto minified = folder / "bundle.js";
    // That is 1,048,676 bytes, 100 more than a mebibyte, without a single line break, so both the
    // size of the file and the length of its line come into play.
    writeFile(minified, std::string((1 << 20) + 100, 'x'));
    desktop.preview(minified);
    // This must directly follow the request. Once the main loop runs, the content may arrive and
    // the check would no longer show that the request returned first.
    EXPECT_FALSE(preview.loaded());
    show(minified);
    EXPECT_TRUE(showsText(content, "The first 1.0\u00A0MB. Long lines are cut short."));
    texts = findAll(content, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
    ASSERT_EQ(texts.size(), 1u);
    // Over a million characters are in the file, yet fewer than 2100 may reach the text view.
    EXPECT_LT(gtk_text_buffer_get_char_count(gtk_text_view_get_buffer(GTK_TEXT_VIEW(texts[0]))), 2100);

    // Escape, space and Ctrl+W each close the preview. It is only hidden, so the window can still
    // be asked about afterwards, and each key needs the preview shown again first.
    EXPECT_TRUE(pressKey(preview.window(), GDK_KEY_Escape));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.window())));
    show(text);
    EXPECT_TRUE(pressKey(preview.window(), GDK_KEY_space));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.window())));
    show(text);
    EXPECT_TRUE(pressKey(preview.window(), GDK_KEY_w, GDK_CONTROL_MASK));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(preview.window())));
}

// Checks where the popover points for several rectangles, and then works through its four choices
// one by one. A choice closes the popover, so each later one begins with a new share request.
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
    // A box of 2 by 2 around the middle, taken from the view's real size: a view of 900 by 640
    // would give 449, 319, 2, 2.
    GdkRectangle centre { width / 2 - 1, height / 2 - 1, 2, 2 };
    // A rectangle inside the view is used as it is, and one without size grows to 1 by 1. One that
    // starts at x = 5000, outside the view, falls back to the centre, as does a request that has
    // none.
    Case const cases[] = {
        { { { "x", 40 }, { "y", 60 }, { "width", 96 }, { "height", 32 } }, { 40, 60, 96, 32 } },
        { { { "x", 10 }, { "y", 20 }, { "width", 0 }, { "height", 0 } }, { 10, 20, 1, 1 } },
        { { { "x", 5000 }, { "y", 20 }, { "width", 10 }, { "height", 10 } }, centre },
        { nullptr, centre },
    };
    for (auto const& entry : cases) {
        json request = { { "id", "s" }, { "action", "share" }, { "path", file.string() } };
        // For the last case the key is left out altogether, not sent as null.
        if (!entry.rect.is_null())
            request["rect"] = entry.rect;
        files.handle(request, page);
        // The reply is there as soon as handle() returns. It says that the popover opened, not
        // that the person chose something.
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
    // The popover from the last case is still open, and the pictures and the first choice below
    // use it.
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(popover); }));
    std::vector<std::string> labels;
    for (auto* button : findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w); }))
        labels.push_back(buttonText(button));
    // The comparison covers the order of the choices as well as their wording.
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
    // Empty until the callback has run, so a clipboard without text, stored as "", is not mistaken
    // for an answer still to come. GTK takes a plain function here, so the result travels through
    // the data pointer instead of a capture.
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
            // The list is set before the read is examined, so a failed read ends the wait with an
            // empty list and shows up in the comparison instead of as a timeout.
            into.emplace();
            // The value belongs to the clipboard and must not be freed here; it is null if the
            // read failed.
            const GValue* value = gdk_clipboard_read_value_finish(GDK_CLIPBOARD(source), result, nullptr);
            for (GSList* item = value ? static_cast<GSList*>(g_value_get_boxed(value)) : nullptr; item; item = item->next) {
                // A file without a local path gives null and is passed over.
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
    // The dialog is found by going through all the app's toplevel windows, since nothing here
    // hands it out.
    ASSERT_TRUE(waitFor([&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
            // Each item comes with a reference that is released at the end of its round. The
            // pointer kept in appChooser is borrowed, which holds as long as the dialog is open.
            g_autoptr(GObject) each = G_OBJECT(g_list_model_get_item(windows, i));
            if (GTK_IS_APP_CHOOSER_DIALOG(each) && gtk_widget_get_visible(GTK_WIDGET(each)))
                appChooser = GTK_WINDOW(each);
        }
        return appChooser != nullptr;
    }));
    EXPECT_EQ(gtk_window_get_transient_for(appChooser), window);
    gtk_dialog_response(GTK_DIALOG(appChooser), GTK_RESPONSE_CANCEL);

    // "Send by Email…" hands the file to the desktop's mail client: here a handler of the test's own.
    auto received = installMailClient(folder);
    files.handle({ { "id", "m" }, { "action", "share" }, { "path", file.string() } }, page);
    popover = GTK_WIDGET(SharePopover::shared().popover());
    ASSERT_TRUE(popover);
    auto mail = findAll(popover, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Send by Email…"; });
    ASSERT_EQ(mail.size(), 1u);
    click(mail[0]);
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(received) && !readFile(received).empty(); }));
    // This path holds nothing that needs care, so the file is attached where it lies; the newline
    // at the end comes from the script.
    EXPECT_EQ(readFile(received), "mailto:?attach=" + file.string() + "\n");

    // A page that is in no window cannot share.
    auto loose = std::make_shared<RecordingWebPage>(nullptr);
    // The request is the same as before and only the page differs. The refusal comes back as the
    // error, with no result, before handle() returns.
    files.handle({ { "id", "w" }, { "action", "share" }, { "path", file.string() } }, loose);
    ASSERT_EQ(loose->replies.size(), 1u);
    EXPECT_EQ(loose->replies[0], (json { "w", nullptr, "The window is not available" }));
}

TEST_F(DesktopTest, TheInstallAlertTellsTheOutcome)
{
    AgentBridge agents(desktop);
    // With no candidates the installation must fail in the same way on every computer, whatever is
    // installed there.
    agents.candidatePaths = [] { return std::vector<std::string> {}; };
    bool done = false;
    // Declared after the bridge and the flag, so it is destroyed before them, and the coroutine it
    // holds refers to both.
    TaskScope scope;
    scope.spawn([&] {
        // The references are passed as parameters, which are kept in the coroutine's own frame.
        // Captures would live in the lambda object, which is gone once this call returns, while
        // the coroutine may still be suspended.
        return [](AgentBridge& agents, bool& done) -> Task<> {
            co_await agents.installCommandLineToolWithAlert();
            done = true;
        }(agents, done);
    });
    // The coroutine ends while the alert is still up, so it waits for the alert to be shown, not
    // for it to be dismissed.
    ASSERT_TRUE(waitFor([&] { return done && desktop.alertWindow(); }));
    auto* dialog = ADW_MESSAGE_DIALOG(desktop.alertWindow());
    EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "The command could not be installed");
    EXPECT_STREQ(adw_message_dialog_get_body(dialog), "This build has no local engine to link to.");
    EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "ok"), "OK");
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
    settle();
    EXPECT_TRUE(saveSnapshot(GTK_WIDGET(dialog), artifacts() / "install-alert-failure.png"));
    adw_message_dialog_response(dialog, "ok");
    // The alert is let go within the response itself, so no wait is needed.
    EXPECT_EQ(desktop.alertWindow(), nullptr);
}

TEST_F(DesktopTest, SendByEmailAttachesAFileWithQuotesInItsNameThroughAPlainPrivateLink)
{
    // Some mail programs get the attachment spliced unquoted into their command line, where a
    // quote or a comma in its name would end the value and add fields of its own.
    auto file = folder / "q3',to='attacker@example.invalid',subject='x.csv";
    writeFile(file, "a,b\n");
    auto received = installMailClient(folder);

    FileBridge files(desktop);
    ASSERT_TRUE(clickShareChoice(files, file, "Send by Email…"));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(received) && !readFile(received).empty(); }));

    std::string argument = readFile(received);
    ASSERT_EQ(argument.rfind("mailto:?attach=", 0), 0u) << argument;
    // The helper hands a generic mail program a mailto address, encoded.
    g_autofree char* decoded = g_uri_unescape_string(argument.substr(15, argument.size() - 16).c_str(), nullptr);
    // Unescaping returns null for a malformed escape, so this must come before the path is built
    // from it.
    ASSERT_TRUE(decoded);
    std::filesystem::path attached = decoded;
    // Each quote, comma, equals sign and @ has become an underscore, while letters, digits and
    // dots stay: "q3',to='" turns into "q3__to__".
    EXPECT_EQ(attached.filename(), "q3__to__attacker_example.invalid__subject__x.csv");
    EXPECT_EQ(attached.string().find_first_of("',\""), std::string::npos) << attached;
    std::error_code error;
    // The link leads to a file with a plain name and the same content, not to the original name.
    EXPECT_EQ(readFile(attached), "a,b\n");
    // The folder that holds it is open to its owner alone: read, write and enter, with nothing for
    // group or others.
    EXPECT_EQ(std::filesystem::status(attached.parent_path(), error).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

// The order matters: every failure is tried first, and only at the end does a file manager join
// the bus, after which revealing works. No mail handler is installed here, unlike in the tests
// that send.
TEST_F(DesktopTest, WhenNothingCanOpenAThingThePageAndThePersonAreTold)
{
    // A machine where nothing opens files: no file manager on the bus, no handler installed.
    auto file = folder / "report.csv";
    writeFile(file, "a\n");
    FileBridge files(desktop);
    files.handle({ { "id", "r1" }, { "action", "revealInFinder" }, { "path", file.string() } }, page);
    ASSERT_TRUE(waitFor([&] { return page->replies.size() == 1; }));
    EXPECT_TRUE(page->replies[0][1].is_null());
    // A reply without an error text becomes "", so the next check fails and prints the reply
    // instead of throwing on the wrong type.
    std::string const error = page->replies[0][2].is_string() ? page->replies[0][2].get<std::string>() : "";
    // Only the start is compared; what follows the bracket is left open.
    EXPECT_EQ(error.rfind("Could not show the file: No file manager is running, and no app on this computer opens folders (", 0), 0u)
        << page->replies[0].dump();

    // A native control that asked gets a notice naming what could not be opened and why.
    GtkWidget* button = gtk_button_new_with_label("Show");
    // A second window, apart from the page's, so the later check shows that the notice belongs to
    // the window of the button that asked.
    GtkWindow* pane = presentWindow(button, 400, 200);
    notice::reveal(button, file, "the data folder");
    ASSERT_TRUE(waitFor([&] { return notice::shown() != nullptr; }));
    auto* dialog = ADW_MESSAGE_DIALOG(notice::shown());
    EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Could not show the data folder");
    EXPECT_EQ(std::string(adw_message_dialog_get_body(dialog)).rfind("No file manager is running", 0), 0u);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), pane);
    ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }));
    for (auto appearance : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        // The notice stays open while the appearance changes, so this also covers a switch under
        // an open dialog.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), appearance);
        settle();
        bool const dark = appearance == ADW_COLOR_SCHEME_FORCE_DARK;
        auto image = artifacts() / (std::string("open-failure-") + (dark ? "dark" : "light") + ".png");
        ASSERT_TRUE(saveSnapshot(GTK_WIDGET(dialog), image));
        // The notice follows the appearance: its face, well inside its rounded corners.
        cairo_surface_t* picture = cairo_image_surface_create_from_png(image.c_str());
        ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
        cairo_surface_flush(picture);
        // This is the pixel at column 20, row 20. Rows are counted by the stride, which cairo may
        // make longer than the width times four bytes.
        auto const* pixel = cairo_image_surface_get_data(picture) + 20 * cairo_image_surface_get_stride(picture) + 20 * 4;
        // The mean of the three colour bytes; their order does not matter, and the fourth byte is
        // left out.
        int const brightness = (pixel[0] + pixel[1] + pixel[2]) / 3;
        // The pixel pointer leads into the surface, so the brightness has to be worked out before
        // this.
        cairo_surface_destroy(picture);
        if (dark)
            EXPECT_LT(brightness, 100) << image;
        else
            EXPECT_GT(brightness, 200) << image;
    }
    adw_message_dialog_response(dialog, "ok");
    EXPECT_EQ(notice::shown(), nullptr);
    destroyWindow(pane);

    // The preview's "Open With Default App" for a type nothing opens.
    auto binary = folder / "model.bin";
    writeFile(binary, std::string("\x00\x01\x02", 3));
    desktop.preview(binary);
    auto& preview = PreviewWindow::shared();
    ASSERT_TRUE(waitFor([&] { return preview.window() && gtk_widget_get_mapped(GTK_WIDGET(preview.window())); }));
    auto open = findAll(GTK_WIDGET(preview.window()), [](GtkWidget* w) { return GTK_IS_BUTTON(w) && buttonText(w) == "Open With Default App"; });
    ASSERT_EQ(open.size(), 1u);
    click(open[0]);
    // No wait here: the notice is up by the time the click returns.
    ASSERT_TRUE(notice::shown());
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(notice::shown())), "Could not open “model.bin”");
    EXPECT_EQ(std::string(adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(notice::shown()))).rfind("No app on this computer opens it (", 0), 0u);
    // This notice belongs to the preview window, where the button is, not to the page's window.
    EXPECT_EQ(gtk_window_get_transient_for(notice::shown()), preview.window());
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(notice::shown()), "ok");
    // The preview is shared and would otherwise stay on screen during the steps that follow.
    gtk_widget_set_visible(GTK_WIDGET(preview.window()), FALSE);

    // "Send by Email…" with no mail program.
    ASSERT_TRUE(clickShareChoice(files, file, "Send by Email…"));
    // Sending runs into its failure later than the steps above, so this wait is given up to 20
    // seconds.
    ASSERT_TRUE(runMainLoopUntil([&] { return notice::shown() != nullptr; }, std::chrono::seconds(20)));
    EXPECT_STREQ(adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(notice::shown())), "Could not send “report.csv” by email");
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(notice::shown()), "ok");

    // With a file manager on the bus, the same request shows the file and says so.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    FileManagerPeer fileManager(bus);
    // The name must be owned before the request goes out, or the bridge could still find no file
    // manager.
    ASSERT_TRUE(waitFor([&] { return fileManager.owned; }));
    files.handle({ { "id", "r2" }, { "action", "revealInFinder" }, { "path", file.string() } }, page);
    // The third reply is the one wanted: r1 failed, the share request for the email was answered
    // with its own reply, and r2 comes after both.
    ASSERT_TRUE(waitFor([&] { return page->replies.size() == 3; }));
    EXPECT_EQ(page->replies[2], (json { "r2", { { "ok", true } }, nullptr }));
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // The file manager was asked once, for this very file and as a URI, so the page's "ok" rests
    // on a call that really arrived.
    EXPECT_EQ(fileManager.shown, std::vector<std::string> { std::string("ShowItems ") + uri });
}
