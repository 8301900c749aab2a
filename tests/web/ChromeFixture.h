#pragma once

#include "WebFixture.h"
#include "support/wayland/Compositor.h"
#include "ui/theme/Theme.h"
#include "web/WindowChrome.h"

#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>

namespace vantrel::testing {

// The body has no margin, so the bar starts at the view's top left corner. Each mouse press that
// reaches the page adds its click count to downs: 1 for a single press, 2 for the second of a
// double click.
inline constexpr char stripPage[] = R"(<!doctype html><html><body style="margin:0;height:100vh">
    <div class="topbar" style="height:60px"><button id="b" style="margin-left:400px">B</button></div>
    <script>window.downs = []; window.addEventListener('mousedown', e => downs.push(e.detail));</script>
</body></html>)";

// A page that records the files the shell says were dropped, and its own drops.
inline constexpr char dropPage[] = R"(<!doctype html><body style="margin:0;height:100vh"><script>
    window.dropped = []; window.pageDrops = 0;
    addEventListener('vantrel:files-dropped', e => dropped.push(e.detail.paths));
    document.addEventListener('dragover', e => e.preventDefault());
    document.addEventListener('drop', e => { e.preventDefault(); pageDrops++; });
</script></body>)";

// The web container in a window that carries the chrome.
class WindowChromeTest : public WebFixture {
protected:
    // Builds the container and puts it into the window through the chrome.
    void openWithChrome()
    {
        container = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
        container->bridge().onMessage = [this](nlohmann::json const& message) { received.push_back(message); };
        Theme::install();
        applyWindowChrome(window, container->widget());
        gtk_window_present(window);
        ASSERT_TRUE(waitForDocument());
        ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_mapped(container->widget()) && gtk_widget_get_width(container->widget()) > 0; }));
        runMainLoopFor(std::chrono::milliseconds(300));
    }

    Display* xdisplay() const { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

    // The window's top left corner on the screen.
    std::pair<int, int> windowOrigin() const
    {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        if (onWayland())
            return waylandWindowOrigin(surface);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(xdisplay(), gdk_x11_surface_get_xid(surface), DefaultRootWindow(xdisplay()), 0, 0, &x, &y, &child);
        return { x, y };
    }

    // A Wayland client is never told where its window is; it learns where the pointer is on it.
    // The compositor's input knows where the pointer is on the screen, and a small movement makes
    // the compositor tell the window afresh (after a move, the last position it had is stale).
    static std::pair<int, int> waylandWindowOrigin(GdkSurface* surface)
    {
        auto& input = CompositorInput::get();
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_surface_get_display(surface)));
        double x = -1, y = -1;
        auto read = [&] { return gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr); };
        // Moves the pointer and waits until the window has heard of it.
        auto nudge = [&](int dx) {
            double before = x;
            auto [screenX, screenY] = input.pointer();
            input.pointerTo(screenX + dx, screenY);
            return runMainLoopUntil([&] { return read() && x != before; }, std::chrono::seconds(5));
        };
        read();
        // The compositor opens windows in the middle of the screen.
        if (!nudge(1)) {
            input.pointerTo(960, 540);
            EXPECT_TRUE(runMainLoopUntil(read, std::chrono::seconds(5))) << "the pointer is on the window";
        }
        nudge(-1);
        auto [screenX, screenY] = input.pointer();
        return { screenX - static_cast<int>(std::lround(x)), screenY - static_cast<int>(std::lround(y)) };
    }

    // A point of the web view, on the screen.
    std::pair<int, int> onScreen(double x, double y) const
    {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        EXPECT_TRUE(gtk_widget_compute_point(container->widget(), GTK_WIDGET(window), &in, &out));
        double offsetX = 0, offsetY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &offsetX, &offsetY);
        auto [originX, originY] = windowOrigin();
        // The surface can be larger than the window, for instance by a shadow, so its offset is
        // added. With the origin at (100, 50), an offset of (14, 12) and a window point of (400,
        // 30), the result is (514, 92).
        return { originX + static_cast<int>(out.x + offsetX), originY + static_cast<int>(out.y + offsetY) };
    }
};

} // namespace vantrel::testing
