#include "../ChromeFixture.h"

#include "core/runtime/Files.h"

#include <X11/extensions/XTest.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Real presses through the X server's test extension, or under Wayland through the compositor. The
// pointer is the display's one pointer, so these cases hold it alone (see test.cmake), and on X the
// window moves to a spot of its own, on top.
class PointerTest : public WindowChromeTest {
protected:
    void SetUp() override
    {
        WindowChromeTest::SetUp();
        // Other programs' windows open at the top left; this one lives in the far corner.
        gtk_window_set_default_size(window, 580, 200);
        // A loaded machine must not split the test's double press into two single ones.
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1500, nullptr);
        page("index.html", stripPage);
        openWithChrome();
        moveToTheCorner();
    }

    void moveToTheCorner()
    {
        // Under Wayland only the compositor places windows, and this program's own compositor has
        // this one window in the middle of its screen.
        if (onWayland())
            return;
        Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        XMoveWindow(xdisplay(), xid, 1330, 870);
        XRaiseWindow(xdisplay(), xid);
        XFlush(xdisplay());
        ASSERT_TRUE(runMainLoopUntil([&] { return windowOrigin().first >= 1330; }, std::chrono::seconds(5)));
        runMainLoopFor(std::chrono::milliseconds(200));
    }

    void pointerTo(std::pair<int, int> point)
    {
        if (onWayland()) {
            CompositorInput::get().pointerTo(point.first, point.second);
            runMainLoopFor(std::chrono::milliseconds(60));
            return;
        }
        XTestFakeMotionEvent(xdisplay(), -1, point.first, point.second, 0);
        XFlush(xdisplay());
        runMainLoopFor(std::chrono::milliseconds(60));
        // A window another test opened meanwhile may lie on top; this one comes back up.
        Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        for (int attempt = 0; attempt < 20 && topWindowUnderPointer() != xid; ++attempt) {
            XRaiseWindow(xdisplay(), xid);
            XFlush(xdisplay());
            runMainLoopFor(std::chrono::milliseconds(50));
        }
    }
    Window topWindowUnderPointer()
    {
        Window root, child;
        int rootX, rootY, x, y;
        unsigned mask;
        XQueryPointer(xdisplay(), DefaultRootWindow(xdisplay()), &root, &child, &rootX, &rootY, &x, &y, &mask);
        return child;
    }
    void button(bool down)
    {
        if (onWayland()) {
            CompositorInput::get().button(down);
            runMainLoopFor(std::chrono::milliseconds(80));
            return;
        }
        XTestFakeButtonEvent(xdisplay(), 1, down, 0);
        XFlush(xdisplay());
        runMainLoopFor(std::chrono::milliseconds(80));
    }
};

} // namespace

TEST_F(PointerTest, RealPressesInTheStripDragAndDoubleClick)
{
    // A double press on empty strip space reaches the page as one double click.
    auto strip = onScreen(300, 12);
    pointerTo(strip);
    button(true);
    button(false);
    button(true);
    button(false);
    ASSERT_TRUE(waitFor("downs.length === 2")) << call("return downs;").dump();
    ASSERT_TRUE(runMainLoopUntil([&] { return !messages("titlebarDoubleClick").empty(); }));
    EXPECT_EQ(call("return downs;"), json::array({ 1, 2 }));
    EXPECT_EQ(messages("drag").size(), 1u);

    // A press on a button in the strip arms nothing.
    received.clear();
    runMainLoopFor(std::chrono::milliseconds(1600));
    pointerTo(onScreen(405, 12));
    button(true);
    button(false);
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(messages("drag").empty());
    EXPECT_FALSE(container->moveArmed());

    // A press that travels with the button held moves the window.
    // (Under a window manager the double click maximised the window, so the strip moved.)
    runMainLoopFor(std::chrono::milliseconds(1600));
    auto before = windowOrigin();
    strip = onScreen(300, 12);
    pointerTo(strip);
    button(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return container->moveArmed(); }));
    for (int step = 1; step <= 10; ++step)
        pointerTo({ strip.first + step * 8, strip.second + step * 5 });
    button(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return windowOrigin() != before; }, std::chrono::seconds(5)));
    EXPECT_FALSE(container->moveArmed());
}


namespace {

// A drag source beside the web view in the same window: a person dragging files from the file
// manager, played by a real in-process drag through the X server.
class DropTest : public PointerTest {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 1500, nullptr);
        gtk_window_set_default_size(window, 580, 200);
        page("index.html", dropPage);
        container = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
        source = gtk_label_new("drag me");
        gtk_widget_set_size_request(source, 120, -1);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_append(GTK_BOX(box), source);
        gtk_widget_set_hexpand(container->widget(), TRUE);
        gtk_box_append(GTK_BOX(box), container->widget());
        gtk_window_set_child(window, box);
        GtkDragSource* drag = gtk_drag_source_new();
        g_signal_connect(drag, "prepare", G_CALLBACK(+[](GtkDragSource*, double, double, gpointer data) -> GdkContentProvider* {
            return static_cast<DropTest*>(data)->offer();
        }), this);
        gtk_widget_add_controller(source, GTK_EVENT_CONTROLLER(drag));
        gtk_window_present(window);
        ASSERT_TRUE(waitForDocument());
        moveToTheCorner();
    }

    GdkContentProvider* offer()
    {
        if (!files.empty()) {
            GSList* list = nullptr;
            for (auto const& file : files)
                list = g_slist_append(list, g_file_new_for_path(file.c_str()));
            GdkFileList* fileList = gdk_file_list_new_from_list(list);
            g_slist_free_full(list, g_object_unref);
            GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, fileList);
            g_boxed_free(GDK_TYPE_FILE_LIST, fileList);
            return provider;
        }
        return gdk_content_provider_new_typed(G_TYPE_STRING, "just text");
    }

    void dragOntoTheView()
    {
        graphene_point_t in = GRAPHENE_POINT_INIT(60, 50), out;
        ASSERT_TRUE(gtk_widget_compute_point(source, GTK_WIDGET(window), &in, &out));
        double offsetX = 0, offsetY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &offsetX, &offsetY);
        auto [originX, originY] = windowOrigin();
        std::pair<int, int> start { originX + static_cast<int>(out.x + offsetX), originY + static_cast<int>(out.y + offsetY) };
        auto target = onScreen(200, 80);
        pointerTo(start);
        button(true);
        for (int step = 1; step <= 12; ++step)
            pointerTo({ start.first + (target.first - start.first) * step / 12, start.second + (target.second - start.second) * step / 12 });
        runMainLoopFor(std::chrono::milliseconds(200));
        button(false);
    }

    GtkWidget* source = nullptr;
    std::vector<std::string> files;
};

} // namespace

TEST_F(DropTest, DroppedFilesReachThePageAndThePageStillHandlesTheDrop)
{
    auto folder = makeTemporaryDirectory("dropped");
    files = { (folder / "one.csv").string(), (folder / "two words.txt").string() };
    for (auto const& file : files)
        writeFile(file, "x");
    dragOntoTheView();
    ASSERT_TRUE(waitFor("dropped.length === 1")) << call("return [dropped, pageDrops];").dump();
    EXPECT_EQ(call("return dropped[0];"), json(files));
    EXPECT_TRUE(waitFor("pageDrops === 1"));

    // Text is not files: no event.
    files.clear();
    runMainLoopFor(std::chrono::milliseconds(500));
    dragOntoTheView();
    ASSERT_TRUE(waitFor("pageDrops === 2"));
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(call("return dropped.length;"), 1);
}

namespace {

// An embedded outside page with a link to a file the view cannot show, clicked for real.
class OutsideFrameClickTest : public PointerTest {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        downloads = testRoot() / "Downloads";
        std::filesystem::create_directories(downloads);
        writeFile(userConfigDirectory() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
        g_reload_user_special_dirs_cache();
        server.serve("/archive.zip", { "application/zip", "PK\x03\x04", {} });
        server.serve("/frame.html", { "text/html", R"(<!doctype html><body style="margin:0">
            <a href="/archive.zip" style="display:block;height:100vh">get the archive</a>
            <script>parent.postMessage('frame-loaded', '*');</script></body>)", {} });
        gtk_window_set_default_size(window, 580, 200);
        page("index.html", "<!doctype html><body style='margin:0'><script>window.frameMessages = [];"
                           "addEventListener('message', e => frameMessages.push(e.data));</script>"
                           "<iframe src='" + server.url("/frame.html") + "' style='border:0;width:100vw;height:100vh'></iframe></body>");
        container = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
        gtk_window_set_child(window, container->widget());
        gtk_window_present(window);
        ASSERT_TRUE(waitForDocument());
        ASSERT_TRUE(waitFor("frameMessages.includes('frame-loaded')"));
        moveToTheCorner();
    }

    LoopbackServer server;
    std::filesystem::path downloads;
};

} // namespace

TEST_F(OutsideFrameClickTest, AClickInAnOutsideFrameStillSavesItsFile)
{
    pointerTo(onScreen(100, 100));
    button(true);
    button(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(downloads / "archive.zip"); }));
}
