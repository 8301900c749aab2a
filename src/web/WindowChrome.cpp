/*
 * Lays the window buttons over the content of a window that has no title bar, and turns a press
 * inside the view into a move of that window. The first applyWindowChrome call builds an overlay
 * with the buttons and stores both on the window as object data; later calls find the overlay
 * there and only swap its child. Button margins are worked out again from idle callbacks, after
 * signals that may have changed the layout. In WindowMove the order matters: pressed records the
 * press, arm needs that record, and pointerMoved starts the move from it.
 */
#include "web/WindowChrome.h"

#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vantrel {

namespace {

constexpr char controlsKey[] = "vantrel-window-controls";
constexpr char overlayKey[] = "vantrel-window-overlay";
constexpr int buttonsLeft = 18;
constexpr int buttonsCentre = 19;
// How far the pointer travels with the button held before a press becomes a window move.
constexpr double moveThreshold = 4.0;

// Searches depth first, in sibling order. A hidden child is skipped with everything inside it, so
// a button the layout leaves out cannot set the position. Gives null when no visible button is
// found.
GtkWidget* firstButton(GtkWidget* widget)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_get_visible(child))
            continue;
        if (GTK_IS_BUTTON(child))
            return child;
        if (GtkWidget* inner = firstButton(child))
            return inner;
    }
    return nullptr;
}

// Keeps the first button's left edge at x 18 and the buttons' centre line 19 below the top,
// whatever padding the theme gives the buttons inside their box. The button's place inside the
// box does not depend on the box's margins, so this settles after one pass.
void placeButtons(GtkWidget* controls)
{
    GtkWidget* first = firstButton(controls);
    graphene_rect_t bounds;
    // Without a laid-out button there is nothing to measure, and the margins set earlier stay as
    // they are.
    if (!first || !gtk_widget_compute_bounds(first, controls, &bounds) || bounds.size.height <= 0)
        return;
    // The bounds are relative to the controls, so they give the theme's inset alone. A button 6
    // pixels in gets a margin of 12, and 12 + 6 = 18. An inset above 18 gives 0, as margins cannot
    // be negative.
    int left = std::max(0, buttonsLeft - static_cast<int>(std::lround(bounds.origin.x)));
    // The same for the centre line: a button at y 5 and 16 high has its centre at 13, so the
    // margin is 6 and 13 + 6 = 19.
    int top = std::max(0, buttonsCentre - static_cast<int>(std::lround(bounds.origin.y + bounds.size.height / 2)));
    if (left != gtk_widget_get_margin_start(controls))
        gtk_widget_set_margin_start(controls, left);
    if (top != gtk_widget_get_margin_top(controls))
        gtk_widget_set_margin_top(controls, top);
}

// Puts the measuring off until the main loop is idle, since inside the signal the buttons may
// still have their old size. The callback holds a reference to the controls, dropped once it has
// run, so they cannot be freed while it waits. Several queued calls do no harm: the later ones
// find the margins already right.
void schedulePlacement(GtkWidget* controls)
{
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
        placeButtons(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
    }, g_object_ref(controls), g_object_unref);
}

GtkWidget* makeControls(GtkWindow* window)
{
    GtkWidget* controls = gtk_window_controls_new(GTK_PACK_START);
    // The names before the colon belong to the start side, the side these controls were created
    // for.
    gtk_window_controls_set_decoration_layout(GTK_WINDOW_CONTROLS(controls), "close,minimize,maximize:");
    gtk_widget_add_css_class(controls, "vantrel-buttons");
    gtk_widget_set_halign(controls, GTK_ALIGN_START);
    gtk_widget_set_valign(controls, GTK_ALIGN_START);
    gtk_widget_set_margin_start(controls, buttonsLeft);
    int height = 0;
    gtk_widget_measure(controls, GTK_ORIENTATION_VERTICAL, -1, nullptr, &height, nullptr, nullptr);
    // A first estimate from the natural height, so the buttons start close to their place: a
    // height of 34 gives 19 - 17 = 2.
    gtk_widget_set_margin_top(controls, std::max(0, buttonsCentre - height / 2));
    // Placement is checked again once the buttons have their real size, and whenever the window
    // changes size or state (the theme may size the buttons differently when maximized).
    // The window outlives the controls when the web view is rebuilt: its handlers go with them.
    connectForInstanceLifetime<void(GtkWidget*)>(controls, "map", [](GtkWidget* widget) { schedulePlacement(widget); });
    for (char const* property : { "notify::default-width", "notify::default-height", "notify::maximized", "notify::is-active" }) {
        // The handler captures a bare pointer to the controls. That holds only because the
        // connection is tied to their lifetime; connected to the window alone, it could run after
        // they are gone.
        holdUntilFinalized(controls,
            connectSignal<void(GtkWindow*, GParamSpec*)>(window, property, [controls](GtkWindow*, GParamSpec*) { schedulePlacement(controls); }));
    }
    auto fullscreen = [controls](GtkWindow* window, GParamSpec*) {
        gtk_widget_set_visible(controls, !gtk_window_is_fullscreen(window));
        schedulePlacement(controls);
    };
    holdUntilFinalized(controls, connectSignal<void(GtkWindow*, GParamSpec*)>(window, "notify::fullscreened", fullscreen));
    // The notify signal reports changes only, so the handler is run once by hand for a window that
    // is already in full screen.
    fullscreen(window, nullptr);
    return controls;
}

// The two Adwaita classes are tested separately because neither derives from the other. They have
// their own content setters and do not support a title bar or child set through the plain
// GtkWindow calls.
void setWindowContent(GtkWindow* window, GtkWidget* content)
{
    if (ADW_IS_APPLICATION_WINDOW(window)) {
        adw_application_window_set_content(ADW_APPLICATION_WINDOW(window), content);
    } else if (ADW_IS_WINDOW(window)) {
        adw_window_set_content(ADW_WINDOW(window), content);
    } else {
        // An empty, hidden title bar widget: client-side decorations without a title bar.
        if (!gtk_window_get_titlebar(window)) {
            GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_visible(none, FALSE);
            gtk_window_set_titlebar(window, none);
        }
        gtk_window_set_child(window, content);
    }
}

} // namespace

// The window's look (the palette's background, no frame margin, the small round buttons) is in the
// theme's style sheet, under the window's class.
void applyWindowChrome(GtkWindow* window, GtkWidget* content)
{
    gtk_widget_add_css_class(GTK_WIDGET(window), "vantrel-main");
    gtk_window_set_decorated(window, TRUE);

    auto* overlay = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), overlayKey));
    if (!overlay) {
        overlay = gtk_overlay_new();
        GtkWidget* controls = makeControls(window);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
        // Both pointers are stored without a reference; the widget tree owns the overlay, and the
        // overlay owns the controls.
        g_object_set_data(G_OBJECT(window), overlayKey, overlay);
        g_object_set_data(G_OBJECT(window), controlsKey, controls);
        setWindowContent(window, overlay);
    }
    gtk_overlay_set_child(GTK_OVERLAY(overlay), content);
}

GtkWidget* windowControls(GtkWindow* window)
{
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), controlsKey));
}

// Settings other than the four named ones, an empty one included, reach the last two branches and
// toggle maximize. The surface is null until the window is realized, so "lower" and "menu" then do
// nothing.
void performTitlebarDoubleClick(GtkWindow* window, GdkEvent* press)
{
    if (!window)
        return;
    g_autofree char* action = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-titlebar-double-click", &action, nullptr);
    std::string const choice = action ? action : "";
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (choice == "minimize") {
        gtk_window_minimize(window);
    } else if (choice == "none") {
    } else if (choice == "lower") {
        if (surface && GDK_IS_TOPLEVEL(surface))
            gdk_toplevel_lower(GDK_TOPLEVEL(surface));
    } else if (choice == "menu") {
        if (surface && GDK_IS_TOPLEVEL(surface) && press)
            gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), press);
    } else if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
}

WindowMove::WindowMove(GtkWidget* view)
    : m_view(GObjectPtr<GtkWidget>::retain(view))
{
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    m_connections.push_back(connectSignal<void(GtkGestureClick*, int, double, double)>(press, "pressed",
        [this](GtkGestureClick* gesture, int, double x, double y) { pressed(gesture, x, y); }));

    GtkEventController* motion = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    m_connections.push_back(connectSignal<void(GtkEventControllerMotion*, double, double)>(motion, "motion",
        [this](GtkEventControllerMotion* controller, double x, double y) {
            auto* events = GTK_EVENT_CONTROLLER(controller);
            pointerMoved(x, y, gtk_event_controller_get_current_event_state(events), gtk_event_controller_get_current_event_time(events));
        }));

    for (GtkEventController* controller : { GTK_EVENT_CONTROLLER(press), motion }) {
        // Adding a controller hands the widget the reference it was created with. The one kept
        // here lets the destructor still name the controller when it removes it.
        m_controllers.push_back(GObjectPtr<GtkEventController>::retain(controller));
        gtk_widget_add_controller(view, controller);
    }
}

WindowMove::~WindowMove()
{
    // Disconnected first, so that nothing the removal sets off can call back into an object being
    // destroyed.
    m_connections.clear();
    for (auto const& controller : m_controllers)
        gtk_widget_remove_controller(m_view.get(), controller.get());
}

// Each press replaces the record of the one before and disarms the move. The event is referenced
// because it is used after this handler returns, by titlebarDoubleClick.
void WindowMove::pressed(GtkGestureClick* gesture, double x, double y)
{
    clearPress();
    auto* events = GTK_EVENT_CONTROLLER(gesture);
    m_device = GObjectPtr<GdkDevice>::retain(gtk_event_controller_get_current_event_device(events));
    m_button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    m_x = x;
    m_y = y;
    if (GdkEvent* event = gtk_event_controller_get_current_event(events))
        m_press.reset(gdk_event_ref(event));
}

void WindowMove::clearPress()
{
    m_device.reset();
    m_press.reset();
    m_button = 0;
    m_x = m_y = 0;
    m_armed = false;
}

// Ignored until a press has been recorded, as the move needs its device and position.
void WindowMove::arm()
{
    if (m_device)
        m_armed = true;
}

void WindowMove::pointerMoved(double x, double y, GdkModifierType state, guint32 time)
{
    if (!m_armed)
        return;
    // The button was released before the pointer travelled far enough: it was a click, and later
    // motion must not move the window.
    if (!(state & GDK_BUTTON1_MASK)) {
        m_armed = false;
        return;
    }
    // With a press at (100, 10), a pointer at (102, 13) is about 3.6 away and waits; at (103, 13)
    // it is about 4.2 away and the move starts.
    if (std::hypot(x - m_x, y - m_y) < moveThreshold)
        return;
    m_armed = false;
    beginMove(time);
}

void WindowMove::beginMove(guint32 time)
{
    GtkNative* native = gtk_widget_get_native(m_view.get());
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return;
    double surfaceX = 0, surfaceY = 0, offsetX = 0, offsetY = 0;
    // The press goes from the view's coordinates to the window widget's, then the transform adds
    // the surface's offset, such as room for a shadow. A press at (40, 12) in a view at the
    // window's corner, with an offset of (26, 23), becomes (66, 35).
    gtk_widget_translate_coordinates(m_view.get(), GTK_WIDGET(native), m_x, m_y, &surfaceX, &surfaceY);
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), m_device.get(), static_cast<int>(m_button), surfaceX + offsetX,
        surfaceY + offsetY, time);
}

void WindowMove::titlebarDoubleClick()
{
    // Disarmed first, so that a small slip of the pointer during the second press does not also
    // start a move.
    m_armed = false;
    auto* root = gtk_widget_get_root(m_view.get());
    if (root && GTK_IS_WINDOW(root))
        performTitlebarDoubleClick(GTK_WINDOW(root), m_press.get());
}

} // namespace vantrel
