#include "../ChromeFixture.h"

#include <X11/extensions/XTest.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {

// Real presses through the X server's test extension. The pointer is the display's one pointer, so
// these cases hold it alone (see test.cmake), and the window moves to a spot of its own, on top.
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
        Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        XMoveWindow(xdisplay(), xid, 1330, 870);
        XRaiseWindow(xdisplay(), xid);
        XFlush(xdisplay());
        ASSERT_TRUE(runMainLoopUntil([&] { return windowOrigin().first >= 1330; }, std::chrono::seconds(5)));
        runMainLoopFor(std::chrono::milliseconds(200));
    }

    void pointerTo(std::pair<int, int> point)
    {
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
    runMainLoopFor(std::chrono::milliseconds(1600));
    auto before = windowOrigin();
    pointerTo(strip);
    button(true);
    ASSERT_TRUE(runMainLoopUntil([&] { return container->moveArmed(); }));
    for (int step = 1; step <= 10; ++step)
        pointerTo({ strip.first + step * 8, strip.second + step * 5 });
    button(false);
    ASSERT_TRUE(runMainLoopUntil([&] { return windowOrigin() != before; }, std::chrono::seconds(5)));
    EXPECT_FALSE(container->moveArmed());
}

