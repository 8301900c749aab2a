/*
 * Maps the model's appearance onto libadwaita's style manager and keeps track of which window
 * counts as the front one. Window-added and window-removed signals start and end the per-window
 * focus tracking, so a window's focus is followed only if it joins the application after this
 * object is built. Focus changes and explicit presenting both go through setFront, and present
 * reads the result through frontWindow.
 */
#include "app/ApplicationHost.h"

#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"

#include <adwaita.h>

#include <string_view>

namespace vantrel {

ApplicationHost::ApplicationHost(GtkApplication* application)
    : m_application(application)
{
    m_connections.push_back(connectSignal<void(GtkApplication*, GtkWindow*)>(application, "window-added",
        [this](GtkApplication*, GtkWindow* window) { windowAdded(window); }));
    m_connections.push_back(connectSignal<void(GtkApplication*, GtkWindow*)>(application, "window-removed",
        [this](GtkApplication*, GtkWindow* window) { m_windowConnections.erase(window); }));
}

ApplicationHost::~ApplicationHost()
{
    // Unregisters the weak pointer, or GObject would later write null into this freed object when
    // the window goes.
    setFront(nullptr);
}

std::optional<Appearance> ApplicationHost::appearance() const
{
    switch (adw_style_manager_get_color_scheme(adw_style_manager_get_default())) {
    case ADW_COLOR_SCHEME_FORCE_LIGHT:
        return Appearance::light;
    case ADW_COLOR_SCHEME_FORCE_DARK:
        return Appearance::dark;
    // Schemes that merely prefer light or dark also count as no forced choice.
    default:
        return std::nullopt;
    }
}

void ApplicationHost::setAppearance(std::optional<Appearance> appearance)
{
    AdwColorScheme scheme = ADW_COLOR_SCHEME_DEFAULT;
    if (appearance == Appearance::light)
        scheme = ADW_COLOR_SCHEME_FORCE_LIGHT;
    else if (appearance == Appearance::dark)
        scheme = ADW_COLOR_SCHEME_FORCE_DARK;
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
}

void ApplicationHost::present()
{
    if (GtkWindow* window = frontWindow())
        gtk_window_present(window);
}

void ApplicationHost::presentWindow(GtkWindow* window)
{
    setFront(window);
    gtk_window_present(window);
}

GtkWindow* ApplicationHost::frontWindow() const
{
    // A hidden front window stays remembered but is passed over; with no visible window at all the
    // result is null and present does nothing.
    if (m_front && gtk_widget_get_visible(GTK_WIDGET(m_front)))
        return m_front;
    // The application lists its windows with the most recently focused first.
    for (GList* item = gtk_application_get_windows(m_application); item; item = item->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)))
            return GTK_WINDOW(item->data);
    }
    return nullptr;
}

void ApplicationHost::setFront(GtkWindow* window)
{
    // Keeps exactly one weak pointer registered per front window.
    if (m_front == window)
        return;
    if (m_front)
        g_object_remove_weak_pointer(G_OBJECT(m_front), reinterpret_cast<gpointer*>(&m_front));
    m_front = window;
    if (m_front)
        g_object_add_weak_pointer(G_OBJECT(m_front), reinterpret_cast<gpointer*>(&m_front));
}

void ApplicationHost::windowAdded(GtkWindow* window)
{
    m_windowConnections[window] = connectSignal<void(GtkWindow*, GParamSpec*)>(window, "notify::is-active",
        [this](GtkWindow* window, GParamSpec*) {
            // The signal also fires on losing focus; ignoring that keeps the front window while
            // another application is active.
            if (gtk_window_is_active(window))
                setFront(window);
        });
}

} // namespace vantrel
