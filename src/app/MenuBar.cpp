#include "app/MenuBar.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <algorithm>
#include <utility>

namespace vantrel {

namespace {

constexpr char stateKey[] = "vantrel-menu-bar";

struct MenuBarState {
    GtkWindow* window = nullptr;
    GtkWidget* revealer = nullptr;
    GtkWidget* bar = nullptr;
    GtkWidget* content = nullptr;
    // Shown by a lone Alt tap or F10, until dismissed.
    bool pinned = false;
    // Alt is down and no other key came since it went down.
    bool altAlone = false;
    // The web view hands key presses it did not use back to the window a moment later, so the same
    // Alt press or release can arrive twice; the second is recognised by its time.
    guint32 lastAltPress = 0;
    guint32 lastAltRelease = 0;
    bool focusWhenShown = false;
    // Where the keyboard was before the bar took it, to give it back there. Held weakly.
    GtkWidget* returnFocus = nullptr;
    guint pendingCheck = 0;

    ~MenuBarState()
    {
        setReturnFocus(nullptr);
        if (pendingCheck)
            g_source_remove(pendingCheck);
    }

    bool shown() const { return gtk_revealer_get_reveal_child(GTK_REVEALER(revealer)); }
    void show(bool shown) { gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), shown); }

    bool holdsFocus() const
    {
        GtkWidget* focus = gtk_window_get_focus(window);
        return focus && (focus == bar || gtk_widget_is_ancestor(focus, bar));
    }

    void setReturnFocus(GtkWidget* widget)
    {
        if (returnFocus)
            g_object_remove_weak_pointer(G_OBJECT(returnFocus), reinterpret_cast<gpointer*>(&returnFocus));
        returnFocus = widget;
        if (returnFocus)
            g_object_add_weak_pointer(G_OBJECT(returnFocus), reinterpret_cast<gpointer*>(&returnFocus));
    }

    // Remembers where the keyboard is, before the bar takes it.
    void rememberFocus()
    {
        if (!holdsFocus())
            setReturnFocus(gtk_window_get_focus(window));
    }

    // Hides the bar; when the keyboard was in the bar or its menus, it goes back where it was, or
    // into the content when that has gone (a new web view).
    void dismiss()
    {
        pinned = false;
        show(false);
        GtkWidget* focus = gtk_window_get_focus(window);
        if (focus && !holdsFocus())
            return;
        if (returnFocus && gtk_widget_get_mapped(returnFocus) && gtk_widget_is_ancestor(returnFocus, content)
            && gtk_widget_grab_focus(returnFocus))
            return;
        if (content && !gtk_widget_child_focus(content, GTK_DIR_TAB_FORWARD))
            gtk_window_set_focus(window, nullptr);
    }

    // The bar itself takes no focus; its first menu's title does.
    void focusFirstTitle()
    {
        if (GtkWidget* first = gtk_widget_get_first_child(bar))
            gtk_widget_grab_focus(first);
    }

    bool menuOpen() const
    {
        for (GtkWidget* item = gtk_widget_get_first_child(bar); item; item = gtk_widget_get_next_sibling(item)) {
            for (GtkWidget* child = gtk_widget_get_first_child(item); child; child = gtk_widget_get_next_sibling(child)) {
                if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child))
                    return true;
            }
        }
        return false;
    }

    // A menu closed: by a command, by Escape or by a click elsewhere, unless another one opened in
    // its place (Left and Right move from menu to menu). The bar has done its work either way.
    void menuClosed()
    {
        if (pendingCheck)
            return;
        pendingCheck = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
            auto* state = static_cast<MenuBarState*>(data);
            state->pendingCheck = 0;
            if (!state->menuOpen())
                state->dismiss();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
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

bool isModifier(guint key)
{
    switch (key) {
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_ISO_Level3_Shift:
        return true;
    default:
        return isAlt(key);
    }
}

// A menu title of the bar holds the keyboard, with no menu open.
GtkWidget* focusedTitle(MenuBarState& state)
{
    GtkWidget* focus = gtk_window_get_focus(state.window);
    return focus && gtk_widget_get_parent(focus) == state.bar && !state.menuOpen() ? focus : nullptr;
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
    bool altWasAlone = std::exchange(state.altAlone, false);
    // A modifier of a shortcut to come: the key that comes with it decides.
    if (isModifier(key))
        return GDK_EVENT_PROPAGATE;
    if (key == GDK_KEY_F10 && held == 0) {
        state.pinned = !state.pinned;
        if (state.pinned) {
            state.rememberFocus();
            // The keyboard goes to the bar once it is on screen, as F10 does in other apps.
            if (gtk_revealer_get_child_revealed(GTK_REVEALER(state.revealer)) && state.shown())
                state.focusFirstTitle();
            else
                state.focusWhenShown = true;
            state.show(true);
        } else {
            state.dismiss();
        }
        return GDK_EVENT_STOP;
    }
    if (!state.shown())
        return GDK_EVENT_PROPAGATE;
    if (key == GDK_KEY_Escape) {
        state.dismiss();
        return GDK_EVENT_STOP;
    }
    // Down and Up open the focused menu, as Return does.
    if ((key == GDK_KEY_Down || key == GDK_KEY_Up || key == GDK_KEY_KP_Down || key == GDK_KEY_KP_Up) && held == 0) {
        if (GtkWidget* title = focusedTitle(state)) {
            gtk_widget_activate(title);
            return GDK_EVENT_STOP;
        }
        return GDK_EVENT_PROPAGATE;
    }
    // Alt held with another key is a shortcut, not a visit to the bar; and a shortcut while the bar
    // is up runs a command, after which the bar goes.
    if (altWasAlone && !state.pinned)
        state.show(false);
    else if (held & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
        state.dismiss();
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
    bool tapped = std::exchange(state.altAlone, false);
    if (tapped && state.pinned)
        state.dismiss();
    else if (tapped)
        state.pinned = true;
    else
        state.show(state.pinned);
}

// The column of the bar's revealer over the content: as wide as the wider, as tall at least as the
// content alone needs, and naturally as tall as both.
void measureColumn(GtkWidget* column, GtkOrientation orientation, int forSize, int* minimum, int* natural, int* minimumBaseline,
    int* naturalBaseline)
{
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
    for (GtkWidget* child = gtk_widget_get_first_child(column); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child))
            continue;
        int childMinimum = 0;
        int childNatural = 0;
        gtk_widget_measure(child, orientation, forSize, &childMinimum, &childNatural, nullptr, nullptr);
        if (orientation == GTK_ORIENTATION_HORIZONTAL) {
            *minimum = std::max(*minimum, childMinimum);
            *natural = std::max(*natural, childNatural);
        } else {
            // The first child is the bar, which takes its room from the content's.
            if (child != gtk_widget_get_first_child(column))
                *minimum = std::max(*minimum, childMinimum);
            *natural += childNatural;
        }
    }
}

void allocateColumn(GtkWidget* column, int width, int height, int)
{
    int top = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(column); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child))
            continue;
        int minimum = 0;
        int natural = 0;
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, &minimum, &natural, nullptr, nullptr);
        bool last = gtk_widget_get_next_sibling(child) == nullptr;
        int childHeight = last ? std::max(height - top, minimum) : natural;
        GtkAllocation allocation { 0, top, width, childHeight };
        gtk_widget_size_allocate(child, &allocation, -1);
        top += childHeight;
    }
}

} // namespace

void installMenuBar(GtkWindow* window, GMenuModel* menu)
{
    auto* state = new MenuBarState();
    state->window = window;
    g_object_set_data_full(G_OBJECT(window), stateKey, state, [](gpointer data) { delete static_cast<MenuBarState*>(data); });

    state->bar = gtk_popover_menu_bar_new_from_model(menu);
    state->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(state->revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(state->revealer), 120);
    gtk_revealer_set_child(GTK_REVEALER(state->revealer), state->bar);

    GtkWidget* content = windowContent(window);
    state->content = content;
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The bar pushes the content down inside the window's size rather than growing the window: at
    // the smallest size the content's bottom edge goes under the window's edge while the bar shows.
    gtk_widget_set_layout_manager(column, gtk_custom_layout_new(nullptr, measureColumn, allocateColumn));
    gtk_widget_set_overflow(column, GTK_OVERFLOW_HIDDEN);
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
            if (gtk_revealer_get_child_revealed(revealer) && std::exchange(state->focusWhenShown, false))
                state->focusFirstTitle();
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
            [state](GtkGestureClick*, int, double, double) {
                if (state->shown())
                    state->dismiss();
            });
        gtk_widget_add_controller(content, GTK_EVENT_CONTROLLER(click));
    }

    // When the focus goes from the bar and its menus to the page (a click, Tab), a pinned bar goes
    // away.
    connectForInstanceLifetime<void(GtkWindow*, GParamSpec*)>(window, "notify::focus-widget", [state](GtkWindow* window, GParamSpec*) {
        if (state->pinned && gtk_window_get_focus(window) && !state->holdsFocus())
            state->dismiss();
    });
    // Each menu of the bar: when one closes and no other took its place, a command ran or the
    // person let the menus go, and the bar goes with the keyboard back in the page.
    for (GtkWidget* item = gtk_widget_get_first_child(state->bar); item; item = gtk_widget_get_next_sibling(item)) {
        for (GtkWidget* child = gtk_widget_get_first_child(item); child; child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_POPOVER(child))
                connectForInstanceLifetime<void(GtkPopover*)>(child, "closed", [state](GtkPopover*) { state->menuClosed(); });
        }
    }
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
