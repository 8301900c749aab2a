#include "../ChromeFixture.h"

#include <gio/gio.h>

#include <sstream>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// The chrome's window in this program's compositor, which opens it in the middle of its screen.
class WindowManagerTest : public WindowChromeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onWayland()) << "these tests run in the suite's Wayland lane";
        WindowChromeTest::SetUp();
        gtk_window_set_default_size(window, 580, 200);
        page("index.html", stripPage);
        openWithChrome();
        ASSERT_TRUE(runMainLoopUntil([&] { return gtk_window_is_active(window); })) << "the window has the keyboard";
    }

    void TearDown() override
    {
        if (wmPreferences)
            g_settings_reset(wmPreferences, "action-double-click-titlebar");
        g_clear_object(&wmPreferences);
        WindowChromeTest::TearDown();
    }

    void pointerTo(std::pair<int, int> point)
    {
        CompositorInput::get().pointerTo(point.first, point.second);
        runMainLoopFor(std::chrono::milliseconds(60));
    }

    void clickAt(std::pair<int, int> point, int times = 1)
    {
        pointerTo(point);
        for (int click = 0; click < times; ++click)
            CompositorInput::get().click();
        runMainLoopFor(std::chrono::milliseconds(150));
    }

    // The middle of a widget of the window, on the screen.
    std::pair<int, int> middleOf(GtkWidget* widget)
    {
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(window), &bounds));
        double offsetX = 0, offsetY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &offsetX, &offsetY);
        auto [originX, originY] = windowOrigin();
        return { originX + static_cast<int>(bounds.origin.x + bounds.size.width / 2 + offsetX),
            originY + static_cast<int>(bounds.origin.y + bounds.size.height / 2 + offsetY) };
    }

    GtkWidget* windowButton(char const* name)
    {
        std::vector<GtkWidget*> found;
        std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
            for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
                if (GTK_IS_BUTTON(child) && gtk_widget_has_css_class(child, name))
                    found.push_back(child);
                visit(child);
            }
        };
        visit(windowControls(window));
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? nullptr : found.front();
    }

    // The desktop's title-bar setting, where GTK reads it under Wayland when no settings portal runs.
    void setTitlebarDoubleClick(char const* action)
    {
        if (!wmPreferences)
            wmPreferences = g_settings_new("org.gnome.desktop.wm.preferences");
        g_settings_set_string(wmPreferences, "action-double-click-titlebar", action);
        ASSERT_TRUE(runMainLoopUntil([&] {
            g_autofree char* seen = nullptr;
            g_object_get(gtk_settings_get_default(), "gtk-titlebar-double-click", &seen, nullptr);
            return seen && std::string(seen) == action;
        }, std::chrono::seconds(5))) << "GTK follows the desktop's setting";
    }

    // Minimised: the compositor hides the window, so the keyboard and the pointer leave it.
    bool minimized()
    {
        return runMainLoopUntil([&] {
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
            double x, y;
            return !gtk_window_is_active(window)
                && !gdk_surface_get_device_position(gtk_native_get_surface(GTK_NATIVE(window)), pointer, &x, &y, nullptr);
        }, std::chrono::seconds(5));
    }

    GSettings* wmPreferences = nullptr;
};

} // namespace

// A press on the strip that travels moves the window as far as the pointer went (the compositor
// takes the move only with the press's serial); a press that stays put is the page's alone.
TEST_F(WindowManagerTest, ADragOnTheStripMovesTheWindowAndAClickStaysWithThePage)
{
    auto before = windowOrigin();
    clickAt(onScreen(300, 12));
    ASSERT_TRUE(waitFor("downs.length === 1"));
    EXPECT_EQ(windowOrigin(), before) << "a click moves nothing";

    // The next press must not make a double click with that one.
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 400, nullptr);
    runMainLoopFor(std::chrono::milliseconds(700));
    auto start = onScreen(300, 12);
    pointerTo(start);
    CompositorInput::get().button(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return container->moveArmed(); }));
    for (int step = 1; step <= 10; ++step)
        pointerTo({ start.first + step * 12, start.second + step * 7 });
    CompositorInput::get().button(false);
    runMainLoopFor(std::chrono::milliseconds(300));
    auto after = windowOrigin();
    EXPECT_NEAR(after.first - before.first, 120, 3);
    EXPECT_NEAR(after.second - before.second, 70, 3);
}

// A double click on the strip does what the desktop's title-bar setting says.
TEST_F(WindowManagerTest, ADoubleClickOnTheStripFollowsTheDesktopsSetting)
{
    g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 400, nullptr);
    auto pause = [] { runMainLoopFor(std::chrono::milliseconds(700)); };

    setTitlebarDoubleClick("toggle-maximize");
    clickAt(onScreen(300, 12), 2);
    EXPECT_TRUE(runMainLoopUntil([&] { return gtk_window_is_maximized(window); }, std::chrono::seconds(5)));
    pause();
    clickAt(onScreen(300, 12), 2);
    EXPECT_TRUE(runMainLoopUntil([&] { return !gtk_window_is_maximized(window); }, std::chrono::seconds(5)));
    pause();

    setTitlebarDoubleClick("none");
    auto before = windowOrigin();
    clickAt(onScreen(300, 12), 2);
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(gtk_window_is_maximized(window));
    EXPECT_EQ(windowOrigin(), before);
    EXPECT_TRUE(gtk_window_is_active(window));
    pause();

    setTitlebarDoubleClick("minimize");
    clickAt(onScreen(300, 12), 2);
    EXPECT_TRUE(minimized());
    EXPECT_EQ(call("return downs.length;"), 8) << "every press reached the page";
}

// The round buttons maximise and restore, close and minimise the window through the compositor.
TEST_F(WindowManagerTest, TheRoundButtonsMaximizeCloseAndMinimize)
{
    int closeRequests = 0;
    auto keepOpen = connectSignal<gboolean(GtkWindow*)>(window, "close-request", [&](GtkWindow*) -> gboolean {
        ++closeRequests;
        return GDK_EVENT_STOP;
    });
    clickAt(middleOf(windowButton("maximize")));
    EXPECT_TRUE(runMainLoopUntil([&] { return gtk_window_is_maximized(window); }, std::chrono::seconds(5)));
    clickAt(middleOf(windowButton("maximize")));
    EXPECT_TRUE(runMainLoopUntil([&] { return !gtk_window_is_maximized(window); }, std::chrono::seconds(5)));

    clickAt(middleOf(windowButton("close")));
    EXPECT_TRUE(runMainLoopUntil([&] { return closeRequests == 1; }, std::chrono::seconds(5)));

    clickAt(middleOf(windowButton("minimize")));
    EXPECT_TRUE(minimized());
}

namespace {

constexpr char dragFilesVariable[] = "VANTREL_TEST_DRAG_FILES";

// Another app's window in the same compositor: a file manager's, from which a person drags files.
// It runs in a child process of the test (see DragSource below) and opens on top, in the middle.
class OtherApp {
public:
    OtherApp(std::vector<std::string> const& files, std::filesystem::path const& readyMark)
    {
        std::string list;
        for (auto const& file : files)
            list += file + "\n";
        g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, dragFilesVariable, list.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "VANTREL_TEST_SHARE_COMPOSITOR", "1", TRUE);
        g_subprocess_launcher_setenv(launcher, "VANTREL_TEST_READY_MARK", readyMark.c_str(), TRUE);
        g_autoptr(GError) error = nullptr;
        m_process = g_subprocess_launcher_spawn(launcher, &error, "/proc/self/exe", "--gtest_filter=OtherAppWindow.DragSource", nullptr);
        EXPECT_TRUE(m_process) << (error ? error->message : "");
    }
    ~OtherApp()
    {
        if (!m_process)
            return;
        g_subprocess_force_exit(m_process);
        g_subprocess_wait(m_process, nullptr, nullptr);
        g_object_unref(m_process);
    }

private:
    GSubprocess* m_process = nullptr;
};

} // namespace

// Files dragged from another app's window onto the page reach it with their paths, and the page's
// own drop handling still runs.
TEST_F(WindowManagerTest, FilesDroppedFromAnotherAppReachThePage)
{
    gtk_window_set_default_size(window, 1000, 700);
    page("index.html", dropPage);
    run("location.reload();");
    ASSERT_TRUE(waitFor("document.readyState === 'complete' && Array.isArray(window.dropped)"));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_height(GTK_WIDGET(window)) >= 700; }));

    auto folder = makeTemporaryDirectory("dropped");
    std::vector<std::string> files = { (folder / "one.csv").string(), (folder / "two words.txt").string() };
    for (auto const& file : files)
        writeFile(file, "x");
    auto ready = folder / "ready";
    OtherApp other(files, ready);
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30))) << "the other app's window";
    runMainLoopFor(std::chrono::milliseconds(300));

    // From the middle of the other window, down onto the page below it.
    auto& input = CompositorInput::get();
    pointerTo({ 960, 540 });
    input.button(true);
    runMainLoopFor(std::chrono::milliseconds(100));
    for (int step = 1; step <= 12; ++step)
        pointerTo({ 960, 540 + step * 20 });
    runMainLoopFor(std::chrono::milliseconds(300));
    input.button(false);
    ASSERT_TRUE(waitFor("dropped.length === 1")) << call("return [dropped, pageDrops];").dump();
    EXPECT_EQ(call("return dropped[0];"), json(files));
    EXPECT_TRUE(waitFor("pageDrops === 1"));
}

// The other app of the test above, in its own process: a window that is one drag source for the files.
TEST(OtherAppWindow, DragSource)
{
    char const* list = std::getenv(dragFilesVariable);
    if (!list)
        GTEST_SKIP() << "runs only as the other app of the drop test";
    GSList* files = nullptr;
    std::istringstream stream(list);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty())
            files = g_slist_append(files, g_file_new_for_path(line.c_str()));
    }
    GdkFileList* fileList = gdk_file_list_new_from_list(files);
    g_slist_free_full(files, g_object_unref);

    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 240, 120);
    GtkWidget* label = gtk_label_new("two files");
    gtk_window_set_child(window, label);
    GtkDragSource* drag = gtk_drag_source_new();
    GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, fileList);
    gtk_drag_source_set_content(drag, provider);
    g_object_unref(provider);
    g_boxed_free(GDK_TYPE_FILE_LIST, fileList);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(drag));
    gtk_window_present(window);
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(label); }));
    runMainLoopFor(std::chrono::milliseconds(200));
    writeFile(std::getenv("VANTREL_TEST_READY_MARK"), "");
    // The test ends this process when it is done.
    runMainLoopFor(std::chrono::seconds(100));
}
