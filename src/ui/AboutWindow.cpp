/*
 * Fills a fresh Adwaita About window from the bundle's version data and fixed texts, then presents
 * it. Nothing here keeps hold of the window, so each call opens another one, and the returned
 * pointer is good only while that window exists.
 */
#include "ui/AboutWindow.h"

#include "core/platform/BundleInfo.h"
#include "ui/AppIcon.h"
#include "ui/WindowKeys.h"
#include "ui/theme/Theme.h"

#include <adwaita.h>

namespace vantrel {

std::string aboutCredits()
{
    return "The chat-first data studio, native on Linux. Local (your data stays on this computer) or Cloud.\n\n"
           "Software updates are fetched with libcurl, read with libxml2 and verified with libsodium, each under its own free licence.";
}

GtkWindow* showAboutWindow(GtkWindow* parent)
{
    Theme::install();
    GtkWidget* about = adw_about_window_new();
    gtk_widget_add_css_class(about, "vantrel-about");
    AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
    adw_about_window_set_application_name(window, "Vantrel Studio");
    adw_about_window_set_application_icon(window, appIconName);
    std::string version = BundleInfo::version();
    // The build follows the version in brackets: version 1.4 with build 27 reads "1.4 (27)", and
    // without a build number the version stands alone.
    if (auto build = BundleInfo::buildNumber(); !build.empty())
        version += " (" + build + ")";
    adw_about_window_set_version(window, version.c_str());
    // With no address, or an empty one, the property stays unset and the window offers no website
    // link.
    if (auto website = BundleInfo::string("VantrelWebsiteURL"); website && !website->empty())
        adw_about_window_set_website(window, website->c_str());
    adw_about_window_set_comments(window, aboutCredits().c_str());
    // Each section names its licence in words of its own: the window's sentence for a known licence
    // would put "the" before a name that begins with "The".
    adw_about_window_add_legal_section(window, "libcurl", "Copyright © the curl authors", GTK_LICENSE_CUSTOM,
        "Distributed under the curl licence, a permissive MIT-style licence.");
    adw_about_window_add_legal_section(window, "libxml2", "Copyright © the libxml2 authors", GTK_LICENSE_CUSTOM,
        "Distributed under the MIT licence.");
    adw_about_window_add_legal_section(window, "libsodium", "Copyright © the libsodium authors", GTK_LICENSE_CUSTOM,
        "Distributed under the ISC licence.");
    closeWithEscapeAndCtrlW(GTK_WINDOW(about));
    // Set before presenting, so that the window first appears above its parent and blocks input to
    // it; without a parent it opens on its own.
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(about), parent);
        gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    }
    gtk_window_present(GTK_WINDOW(about));
    return GTK_WINDOW(about);
}

} // namespace vantrel
