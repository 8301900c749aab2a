#include "core/services/FileBridge.h"
#include "core/web/Bridge.h"
#include "ui/UiTesting.h"
#include "ui/services/AppDesktop.h"
#include "ui/services/SharePopover.h"
#include "web/WebContainer.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <nlohmann/json.hpp>

#include <optional>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

constexpr unsigned keyDown = 0xff54, keyReturn = 0xff0d;

// Reads the clipboard the way another app does: wl-paste, a client of its own on the compositor,
// offered the type it asks for. The main loop runs meanwhile, since this process serves the data.
std::optional<std::string> pasteElsewhere(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "wl-paste");
    std::vector<char const*> argv;
    for (auto const& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocess) paste = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), &error);
    if (!paste) {
        ADD_FAILURE() << error->message;
        return std::nullopt;
    }
    struct Outcome {
        bool done = false;
        std::optional<std::string> text;
    } outcome;
    g_subprocess_communicate_utf8_async(paste, nullptr, nullptr, [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* outcome = static_cast<Outcome*>(data);
        g_autofree char* out = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) && g_subprocess_get_successful(G_SUBPROCESS(source)))
            outcome->text = out ? out : "";
        outcome->done = true;
    }, &outcome);
    if (!runMainLoopUntil([&] { return outcome.done; }, std::chrono::seconds(20))) {
        g_subprocess_force_exit(paste);
        runMainLoopUntil([&] { return outcome.done; }, std::chrono::seconds(5));
        ADD_FAILURE() << "wl-paste did not finish";
    }
    return outcome.text;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onWayland()) << "these tests run in the suite's Wayland lane";
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(view);
        window = presentWindow(GTK_WIDGET(view), 900, 640);
        ASSERT_TRUE(waitFor([&] { return gtk_window_is_active(window); })) << "the compositor gives the window the keyboard";
        page = std::make_shared<RecordingPage>(view);
        folder = makeTemporaryDirectory("clipboard folder");
    }
    void TearDown() override
    {
        page->detach();
        destroyWindow(window);
        g_object_unref(view);
    }

    struct RecordingPage : WebPage {
        using WebPage::WebPage;
        void evaluate(std::string const&) override { }
    };

    // Opens the share popover for `file` as the page asks for it, and waits until it has the keyboard.
    GtkWidget* share(std::filesystem::path const& file)
    {
        files.handle({ { "id", "s" }, { "action", "share" }, { "path", file.string() } }, page);
        GtkWidget* popover = GTK_WIDGET(SharePopover::shared().popover());
        EXPECT_TRUE(popover);
        EXPECT_TRUE(waitFor([&] { return gtk_widget_get_mapped(popover) && focusedLabel() == "Copy"; })) << focusedLabel();
        return popover;
    }

    std::string focusedLabel()
    {
        GtkPopover* popover = SharePopover::shared().popover();
        if (!popover)
            return "";
        GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(GTK_WIDGET(popover)));
        if (GtkNative* native = gtk_widget_get_native(GTK_WIDGET(popover)))
            focus = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(native))));
        for (GtkWidget* widget = focus; widget; widget = gtk_widget_get_parent(widget)) {
            if (GTK_IS_BUTTON(widget))
                return buttonText(widget);
        }
        return "";
    }

    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<RecordingPage> page;
    std::filesystem::path folder;
    AppDesktop desktop;
    FileBridge files { desktop };
};

} // namespace

// "Copy Path" and "Copy", chosen with the keyboard, put the path as text and the file as a file
// list on the clipboard, as another app reads them back.
TEST_F(ClipboardTest, TheSharePopoversCopiesReachAnotherApp)
{
    auto file = folder / "report 1.csv";
    writeFile(file, "a\n");
    auto& input = CompositorInput::get();

    share(file);
    input.press({}, keyDown);
    ASSERT_TRUE(waitFor([&] { return focusedLabel() == "Copy Path"; })) << focusedLabel();
    input.press({}, keyReturn);
    EXPECT_TRUE(waitFor([&] { return SharePopover::shared().popover() == nullptr; }));
    EXPECT_EQ(pasteElsewhere({ "--no-newline", "--type", "text/plain;charset=utf-8" }), file.string());

    share(file);
    input.press({}, keyReturn);
    EXPECT_TRUE(waitFor([&] { return SharePopover::shared().popover() == nullptr; }));
    auto types = pasteElsewhere({ "--list-types" });
    ASSERT_TRUE(types);
    EXPECT_NE(types->find("text/uri-list"), std::string::npos) << *types;
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    auto list = pasteElsewhere({ "--no-newline", "--type", "text/uri-list" });
    ASSERT_TRUE(list);
    // A URI list ends each line with CR LF.
    EXPECT_EQ(list->substr(0, list->find_first_of("\r\n")), uri);
}
