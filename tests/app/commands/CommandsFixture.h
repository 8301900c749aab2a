/*
 * Runs the app's command actions on a real GtkApplication and window, and records which of them
 * fire. SetUp builds the commands on top of the web fixture and then connects a recorder to their
 * actions; TearDown takes this apart before the application is released. Tests trigger actions by
 * name or send real keys and clicks, then compare the `activated` list or ask the recording page
 * what reached it. Key presses need the window to have the keyboard, so focusPage() comes before
 * press() when the page should be the target.
 */
#pragma once

#include "app/AppCommands.h"
#include "app/MenuBar.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/app/Updater.h"
#include "support/FileManagerPeer.h"
#include "support/wayland/Compositor.h"
#include "ui/UiTesting.h"
#include "web/WebFixture.h"
#include "web/WindowChrome.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <webkit/webkit.h>

#include <map>

namespace vantrel::testing {

// A page that records the key presses and route changes it sees, and may define the palette hook.
inline constexpr char recordingPage[] = R"(<!doctype html><html><body>
<script>
window.keys = [];
window.popstates = 0;
window.palettes = 0;
document.addEventListener('keydown', e => keys.push({ key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, trusted: e.isTrusted }));
window.addEventListener('popstate', () => popstates++);
if (location.search.includes('hook'))
  window.__VANTREL_HOOKS__ = { palette: () => palettes++ };
</script></body></html>)";

class CommandsTest : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        // The counter gives each test in the process its own id: the first ends in 1, the second
        // in 2. With NON_UNIQUE the application claims no bus name, so it cannot hand its work to
        // another instance.
        static int serial = 0;
        std::string id = "app.vantrel.StudioCommandsTest" + std::to_string(++serial);
        application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
        // The application's own two actions, recorded.
        for (char const* name : { "preferences", "quit" }) {
            GSimpleAction* action = g_simple_action_new(name, nullptr);
            g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
            // The action map holds its own reference, so the one from creation is dropped.
            g_object_unref(action);
        }
        // With this empty configuration "check-for-updates" is disabled; a test that needs it
        // enabled builds its own updater.
        updater = std::make_unique<Updater>(UpdateConfiguration {}, "", Updater::Environment {});
        commands = std::make_unique<AppCommands>(application, *model, *updater, [this] { ++abouts; });
        gtk_window_set_application(window, application);
        // The lookups need every action to exist, so this comes after AppCommands is built. The
        // recorder adds the "app." prefix, so zoom-in is listed as "app.zoom-in", the form the
        // tests compare.
        for (char const* name : { "about", "check-for-updates", "new-chat", "command-palette", "toggle-sidebar", "reload",
                 "restart-web-view", "actual-size", "zoom-in", "zoom-out", "restart-engine", "engine-settings",
                 "install-command-line-tool", "website", "show-engine-log", "preferences", "quit" }) {
            g_signal_connect(g_action_map_lookup_action(G_ACTION_MAP(application), name), "activate",
                G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer self) {
                    static_cast<CommandsTest*>(self)->activated.push_back(std::string("app.") + g_action_get_name(G_ACTION(action)));
                }), this);
        }
        // The mode action carries a string, so its recorder listens for the state request and
        // keeps the value too: a request for local is listed as "app.mode::local".
        g_signal_connect(g_action_map_lookup_action(G_ACTION_MAP(application), "mode"), "change-state",
            G_CALLBACK(+[](GSimpleAction*, GVariant* value, gpointer self) {
                static_cast<CommandsTest*>(self)->activated.push_back(std::string("app.mode::") + g_variant_get_string(value, nullptr));
            }), this);
        page("index.html", recordingPage);
    }

    void TearDown() override
    {
        // The window leaves the application and the commands are destroyed while the model and
        // application they were built from still exist.
        if (window)
            gtk_window_set_application(window, nullptr);
        commands.reset();
        WebFixture::TearDown();
        window = nullptr;
        g_object_unref(application);
    }

    // Bypasses the keyboard and its accelerators. Actions without a parameter take null, while
    // "mode" needs a string variant; a disabled action ignores the call.
    void activate(char const* name, GVariant* parameter = nullptr)
    {
        g_action_group_activate_action(G_ACTION_GROUP(application), name, parameter);
    }

    bool enabled(char const* name) { return g_action_group_get_action_enabled(G_ACTION_GROUP(application), name); }

    std::string modeState()
    {
        // The returned std::string copies the text before the variant that holds it is released.
        g_autoptr(GVariant) state = g_action_group_get_action_state(G_ACTION_GROUP(application), "mode");
        return g_variant_get_string(state, nullptr);
    }

    Display* xdisplay() const { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

    // A real key press through the X server, or under Wayland through the compositor to the window
    // that has the keyboard, with the modifiers held around it.
    void press(std::vector<KeySym> const& modifiers, KeySym key)
    {
        if (onWayland()) {
            std::vector<std::uint32_t> held(modifiers.begin(), modifiers.end());
            CompositorInput::get().press(held, static_cast<std::uint32_t>(key));
            return;
        }
        // Fake X keys go to whichever window has the input focus, so this one is raised and
        // focused first. It must be on screen by then, as X refuses focus to an unmapped window.
        Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        XRaiseWindow(xdisplay(), xid);
        XSetInputFocus(xdisplay(), xid, RevertToParent, CurrentTime);
        for (KeySym modifier : modifiers)
            XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), modifier), True, CurrentTime);
        // A keycode stands for a physical key, not a symbol, so a shifted character needs Shift
        // among the modifiers: plus is sent as Shift and equal.
        XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), key), True, CurrentTime);
        XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), key), False, CurrentTime);
        // Modifiers come up in reverse order: Control, Alt, 2 goes down in that order and is
        // released as 2, Alt, Control. One left down would alter the next press.
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
            XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), *modifier), False, CurrentTime);
        // Waits until the X server has processed the events, not until GTK has; callers still run
        // the main loop to see the effect.
        XSync(xdisplay(), False);
    }

    // A real click through the X server in the middle of `widget`, wherever its surface is (a
    // menu is a surface of its own).
    void clickOn(GtkWidget* widget)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(widget);
        GtkNative* native = gtk_widget_get_native(widget);
        graphene_point_t middle = GRAPHENE_POINT_INIT(float(gtk_widget_get_width(widget)) / 2, float(gtk_widget_get_height(widget)) / 2);
        graphene_point_t inNative;
        ASSERT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &inNative));
        double dx = 0;
        double dy = 0;
        // The surface can be larger than the widget it carries, for instance by a client-side
        // shadow. A point at (140, 62) in the widget with an offset of (12, 12) lies at (152, 74)
        // on the surface.
        gtk_native_get_surface_transform(native, &dx, &dy);
        Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
        int x = 0;
        int y = 0;
        Window child = 0;
        // XTest moves the pointer in root window coordinates, so the surface position is
        // translated before the motion, and the motion goes ahead of the click.
        XTranslateCoordinates(xdisplay(), surface, DefaultRootWindow(xdisplay()), int(inNative.x + dx), int(inNative.y + dy), &x, &y, &child);
        XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
        XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
        XSync(xdisplay(), False);
    }

    void focusPage()
    {
        // The compositor gives a new window no keyboard of its own accord; a person clicks into it
        // (it opens in the middle of the screen).
        if (onWayland() && !gtk_window_is_active(window)) {
            CompositorInput::get().pointerTo(960, 540);
            CompositorInput::get().click();
        }
        gtk_widget_grab_focus(GTK_WIDGET(view()));
        // Focus arrives asynchronously, and both halves matter: the window must be active, and its
        // focus must be the web view or a widget inside it. Keys sent earlier could land
        // elsewhere.
        ASSERT_TRUE(runMainLoopUntil([&] {
            GtkWidget* focus = gtk_window_get_focus(window);
            return gtk_window_is_active(window) && focus && (focus == GTK_WIDGET(view()) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view())));
        }, std::chrono::seconds(10)));
    }

    // The page saw none of the accelerators itself, only the modifiers going down: Control-K and
    // Control-B reached it once each, as the commands' own key presses.
    void expectThePageSawOnlyTheCommandsKeys()
    {
        nlohmann::json seen = nlohmann::json::array();
        for (auto const& key : call("return keys;")) {
            auto name = key["key"].get<std::string>();
            if (name != "Control" && name != "Shift" && name != "Alt" && name != "Meta")
                seen.push_back(key);
        }
        // The comparison is exact and ordered, so it holds only if the palette and then the
        // sidebar command ran once each since the document loaded. "trusted" is false because
        // script dispatched these events; a real key press would show true.
        EXPECT_EQ(seen, nlohmann::json::parse(R"([{"key":"k","ctrl":true,"meta":false,"trusted":false},
            {"key":"b","ctrl":true,"meta":false,"trusted":false}])"));
    }

    GtkApplication* application = nullptr;
    // Declared before `commands`, which is built with a reference to it, so that it is also
    // destroyed after them.
    std::unique_ptr<Updater> updater;
    std::unique_ptr<AppCommands> commands;
    // Grows in order of activation and is not emptied between presses; a test clears it before the
    // step it checks.
    std::vector<std::string> activated;
    int abouts = 0;
};

} // namespace vantrel::testing
