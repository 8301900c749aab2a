#include "app/StudioApplication.h"

#include <cstdlib>
#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace vantrel {

namespace {

std::string& launchToken()
{
    static std::string token;
    return token;
}

constexpr char tokenKey[] = "activation-token";

} // namespace

void takeActivationToken()
{
    char const* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (token && *token && g_utf8_validate(token, -1, nullptr))
        launchToken() = token;
    unsetenv("XDG_ACTIVATION_TOKEN");
}

} // namespace vantrel

G_BEGIN_DECLS
#define VANTREL_TYPE_STUDIO_APPLICATION (vantrel_studio_application_get_type())
G_DECLARE_FINAL_TYPE(VantrelStudioApplication, vantrel_studio_application, VANTREL, STUDIO_APPLICATION, GtkApplication)
G_END_DECLS

struct _VantrelStudioApplication {
    GtkApplication parent;
};

G_DEFINE_FINAL_TYPE(VantrelStudioApplication, vantrel_studio_application, GTK_TYPE_APPLICATION)

// Runs in the launch that sends an activation, to this instance or to the running one.
static void vantrelStudioApplicationAddPlatformData(GApplication* application, GVariantBuilder* builder)
{
    G_APPLICATION_CLASS(vantrel_studio_application_parent_class)->add_platform_data(application, builder);
    if (auto const& token = vantrel::launchToken(); !token.empty())
        g_variant_builder_add(builder, "{sv}", vantrel::tokenKey, g_variant_new_string(token.c_str()));
}

// GTK presents the next window with a startup id it has been given, and otherwise asks the
// compositor for a token of the app's own, which a compositor grants no focus for while another
// app has it.
static void useActivationToken(char const* token)
{
#ifdef GDK_WINDOWING_WAYLAND
    if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, token);
#endif
}

// Runs in the instance that shows the window, before a later launch's activation reaches it.
static void vantrelStudioApplicationBeforeEmit(GApplication* application, GVariant* platformData)
{
    G_APPLICATION_CLASS(vantrel_studio_application_parent_class)->before_emit(application, platformData);
    char const* token = nullptr;
    if (g_variant_lookup(platformData, vantrel::tokenKey, "&s", &token) && token && *token)
        useActivationToken(token);
}

// The first launch's own token is for its first window.
static void vantrelStudioApplicationStartup(GApplication* application)
{
    G_APPLICATION_CLASS(vantrel_studio_application_parent_class)->startup(application);
    if (auto const& token = vantrel::launchToken(); !token.empty())
        useActivationToken(token.c_str());
}

static void vantrel_studio_application_class_init(VantrelStudioApplicationClass* klass)
{
    G_APPLICATION_CLASS(klass)->add_platform_data = vantrelStudioApplicationAddPlatformData;
    G_APPLICATION_CLASS(klass)->before_emit = vantrelStudioApplicationBeforeEmit;
    G_APPLICATION_CLASS(klass)->startup = vantrelStudioApplicationStartup;
}

static void vantrel_studio_application_init(VantrelStudioApplication*) { }

namespace vantrel {

GtkApplication* newStudioApplication(char const* id, GApplicationFlags flags)
{
    return GTK_APPLICATION(g_object_new(VANTREL_TYPE_STUDIO_APPLICATION, "application-id", id, "flags", flags, nullptr));
}

} // namespace vantrel
