#include "app/MenuBar.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <utility>

namespace vantrel {

namespace {

constexpr char stateKey[] = "vantrel-menu-bar";

struct MenuBarState {
    GtkWidget* revealer = nullptr;
    GtkWidget* bar = nullptr;
    // Shown by a lone Alt tap or F10, until dismissed.
    bool pinned = false;
    // Alt is down and no other key came since it went down.
    bool altAlone = false;
    // The web view hands key presses it did not use back to the window a moment later, so the same
    // Alt press or release can arrive twice; the second is recognised by its time.
    guint32 lastAltPress = 0;
    guint32 lastAltRelease = 0;
    bool focusWhenShown = false;

    void show(bool shown) { gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), shown); }
    void dismiss()
    {
        pinned = false;
        show(false);
    }
};

MenuBarState* stateOf(GtkWindow* window)
{
    return static_cast<MenuBarState*>(g_object_get_data(G_OBJECT(window), stateKey));
}

bool isAlt(guint key)
{
    return key == GDK_KEY_Alt_L || key == GDK_KEY_Alt_R || key == GDK_KEY_Meta_L || key == GDK_KEY_Meta_R;
}

GtkWidget* windowContent(GtkWindow* window)
{
    if (ADW_IS_APPLICATION_WINDOW(window))
        return adw_application_window_get_content(ADW_APPLICATION_WINDOW(window));
    if (ADW_IS_WINDOW(window))
        return adw_window_get_content(ADW_WINDOW(window));
    return gtk_window_get_child(window);
}

void setWindowContent(GtkWindow* window, GtkWidget* content)
{
    if (ADW_IS_APPLICATION_WINDOW(window))
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), content);
    else if (ADW_IS_WINDOW(window))
        adw_window_set_content(ADW_WINDOW(window), content);
    else
        gtk_window_set_child(window, content);
}

gboolean keyPressed(GtkEventControllerKey* controller, guint key, GdkModifierType modifiers, MenuBarState& state)
{
    auto held = modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK);
    if (isAlt(key)) {
        guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
        if (time == state.lastAltPress)
            return GDK_EVENT_PROPAGATE;
        state.lastAltPress = time;
        state.altAlone = (held & ~GDK_ALT_MASK) == 0;
        if (state.altAlone)
            state.show(true);
        return GDK_EVENT_PROPAGATE;
    }
    state.altAlone = false;
    if (key == GDK_KEY_F10 && held == 0) {
        state.pinned = !state.pinned;
        state.show(state.pinned);
        // The keyboard goes to the bar once it is on screen, as F10 does in other apps.
        state.focusWhenShown = state.pinned;
        return GDK_EVENT_STOP;
    }
    if (key == GDK_KEY_Escape && state.pinned) {
        state.dismiss();
        return GDK_EVENT_STOP;
    }
    return GDK_EVENT_PROPAGATE;
}

void keyReleased(GtkEventControllerKey* controller, guint key, MenuBarState& state)
{
    if (!isAlt(key))
        return;
    guint32 time = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller));
    if (time == state.lastAltRelease)
        return;
    state.lastAltRelease = time;
    // A lone tap keeps the bar (or puts it away again); Alt used with another key was a shortcut.
    if (state.altAlone)
        state.pinned = !state.pinned;
    state.altAlone = false;
    state.show(state.pinned);
}

} // namespace

void installMenuBar(GtkWindow* window, GMenuModel* menu)
{
    auto* state = new MenuBarState();
    g_object_set_data_full(G_OBJECT(window), stateKey, state, [](gpointer data) { delete static_cast<MenuBarState*>(data); });

    state->bar = gtk_popover_menu_bar_new_from_model(menu);
    state->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(state->revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(state->revealer), 120);
    gtk_revealer_set_child(GTK_REVEALER(state->revealer), state->bar);

    GtkWidget* content = windowContent(window);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), state->revealer);
    if (content) {
        // Held while it moves from the window into the column.
        auto held = GObjectPtr<GtkWidget>::retain(content);
        setWindowContent(window, column);
        gtk_widget_set_vexpand(content, TRUE);
        gtk_box_append(GTK_BOX(column), content);
    } else {
        setWindowContent(window, column);
    }

    // The handlers below are on the window and its parts, which keep the state as long as they live.
    connectForInstanceLifetime<void(GtkRevealer*, GParamSpec*)>(state->revealer, "notify::child-revealed",
        [state](GtkRevealer* revealer, GParamSpec*) {
            if (!gtk_revealer_get_child_revealed(revealer) || !std::exchange(state->focusWhenShown, false))
                return;
            // The bar itself takes no focus; its first menu's title does.
            if (GtkWidget* first = gtk_widget_get_first_child(state->bar))
                gtk_widget_grab_focus(first);
        });

    // In the capture phase, so the web view never sees Alt or F10 first.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        [state](GtkEventControllerKey* controller, guint key, guint, GdkModifierType modifiers) {
            return keyPressed(controller, key, modifiers, *state);
        });
    connectForInstanceLifetime<void(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-released",
        [state](GtkEventControllerKey* controller, guint key, guint, GdkModifierType) {
            keyReleased(controller, key, *state);
        });
    gtk_widget_add_controller(GTK_WIDGET(window), keys);

    // A click on the page puts a pinned bar away; the click itself goes on to the page.
    if (content) {
        GtkGesture* click = gtk_gesture_click_new();
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
        connectForInstanceLifetime<void(GtkGestureClick*, int, double, double)>(click, "pressed",
            [state](GtkGestureClick*, int, double, double) { state->dismiss(); });
        gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(click));
    }

    // When the focus goes back from the bar and its menus to the page (a command was chosen, a menu
    // was closed), a pinned bar goes away.
    connectForInstanceLifetime<void(GtkWindow*, GParamSpec*)>(window, "notify::focus-widget", [state](GtkWindow* window, GParamSpec*) {
        GtkWidget* focus = gtk_window_get_focus(window);
        if (state->pinned && focus && focus != state->bar && !gtk_widget_is_ancestor(focus, state->bar))
            state->dismiss();
    });
}

GtkWidget* menuBar(GtkWindow* window)
{
    auto* state = stateOf(window);
    return state ? state->bar : nullptr;
}

bool menuBarShown(GtkWindow* window)
{
    auto* state = stateOf(window);
    return state && gtk_revealer_get_reveal_child(GTK_REVEALER(state->revealer));
}

} // namespace vantrel
