/*
 * Builds a web view for one address, with scripts, storage, audio and WebGL switched off and
 * images left on. Settings and policy handler are in place before the load starts, so they already
 * hold for the first request. The handler leaves responses and ordinary navigations to WebKit,
 * sends clicked web links to the desktop and drops other requests for a new window.
 */
#include "web/ReleaseNotesView.h"

#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/platform/Desktop.h"

#include <webkit/webkit.h>

namespace vantrel {

GtkWidget* makeReleaseNotesView(std::string const& url)
{
    // An ephemeral session: the notes page gets no cookies or storage of the app's page.
    g_autoptr(WebKitNetworkSession) session = webkit_network_session_new_ephemeral();
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_javascript(settings, FALSE);
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_auto_load_images(settings, TRUE);

    connectForInstanceLifetime<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(view, "decide-policy",
        [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
        // A response decision is not a navigation decision, so it has to leave before the cast
        // below. FALSE leaves the choice to WebKit's default.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto* navigation = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        // The notes page itself loads here; a link the person follows opens in the browser.
        if (webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
            char const* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
            // A clicked link with another scheme, such as mailto:, is not handed over, but is
            // still ignored below.
            if (target && (g_str_has_prefix(target, "https://") || g_str_has_prefix(target, "http://")))
                if (auto opened = desktop::openUri(target); !opened)
                    log::warning("Could not open a link of the release notes: " + opened.error());
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // A clicked link that asks for a new window was dealt with above; this catches the
        // requests made without a click.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    });
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    gtk_widget_set_size_request(view, 460, 240);
    // The reference is still floating: the first parent the view is put into takes ownership.
    return view;
}

} // namespace vantrel
