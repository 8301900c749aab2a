/*
 * Answers WebKit's questions about where the page may go. Navigations and responses are reduced to
 * plain facts, NavigationPolicy turns those into a verdict, and apply carries it out on the
 * decision. The list of clicked addresses links the two stages: decideNavigation adds to it, and
 * decideResponse uses an entry up to tell whether a person asked for what has arrived. The create
 * and load-failed handlers deal with window requests and with loads that broke off.
 */
#include "web/WebPolicies.h"

#include "core/runtime/Log.h"
#include "core/platform/Desktop.h"
#include "core/web/NavigationPolicy.h"
#include "core/web/TopFrameRequests.h"
#include "web/WebExtension.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

// How many clicked navigations are remembered until their responses come: a person clicks far
// fewer links than that before the first one answers.
constexpr std::size_t clicksKept = 16;

void openOutside(std::string const& uri)
{
    if (auto opened = desktop::openUri(uri); !opened)
        log::warning("Could not open an outside address: " + opened.error());
}

// Types without a case of their own, such as a navigation begun by a script, become other.
NavigationPolicy::Kind kindOf(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationPolicy::Kind::linkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationPolicy::Kind::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationPolicy::Kind::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationPolicy::Kind::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationPolicy::Kind::reload;
    default:
        return NavigationPolicy::Kind::other;
    }
}

// A missing request or address becomes an empty string, which the new-window paths test for before
// they open anything.
std::string requestUri(WebKitURIRequest* request)
{
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// Settles the decision once: each verdict ends in a single use, download or ignore call. The
// address does not affect which one; it is only opened or logged. With openExternally the address
// goes to the desktop and the navigation is ignored, so the page stays where it is.
void apply(WebKitPolicyDecision* policy, NavigationPolicy::Verdict verdict, std::string const& uri)
{
    switch (verdict) {
    case NavigationPolicy::Verdict::allow:
        webkit_policy_decision_use(policy);
        break;
    case NavigationPolicy::Verdict::download:
        webkit_policy_decision_download(policy);
        break;
    case NavigationPolicy::Verdict::openExternally:
        openOutside(uri);
        webkit_policy_decision_ignore(policy);
        break;
    case NavigationPolicy::Verdict::cancel:
        webkit_policy_decision_ignore(policy);
        break;
    case NavigationPolicy::Verdict::refuseDownload:
        log::warning("Refused a download that an embedded page started without a click: " + uri);
        webkit_policy_decision_ignore(policy);
        break;
    }
}

// WebKit has no headers for a request that is not HTTP, so null is an ordinary case here. No value
// means that there was no Referer header, which stays distinct from a header that is present but
// empty.
std::optional<std::string> referrerOf(WebKitURIRequest* request)
{
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    char const* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referrer ? std::optional<std::string>(referrer) : std::nullopt;
}

// Never a new view: outside addresses go to the desktop, the rest goes nowhere.
void decideNewWindow(WebKitNavigationPolicyDecision* decision)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    std::string const uri = requestUri(webkit_navigation_action_get_request(action));
    if (!uri.empty() && NavigationPolicy::newWindowDecision(uri) == NavigationPolicy::Verdict::openExternally)
        openOutside(uri);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
}

} // namespace

WebPolicies::WebPolicies(WebKitWebView* view)
{
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        view, "decide-policy", [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            // The type has to be checked before the cast: responses have a decision class of their
            // own, while new windows and navigations share one.
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            else if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                decideNewWindow(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            else
                decideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // TRUE tells WebKit that the decision has been dealt with, as each branch above
            // settles it itself.
            return TRUE;
        }));
    // window.open: outside addresses go to the desktop; the page never gets a window.
    m_connections.push_back(connectSignal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
        view, "create", [](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            std::string uri = requestUri(webkit_navigation_action_get_request(action));
            if (!uri.empty() && NavigationPolicy::newWindowDecision(uri) == NavigationPolicy::Verdict::openExternally)
                openOutside(uri);
            return nullptr;
        }));
    // A script that moved the top frame to an outside address which never answered: the address
    // still belongs to the browser, and the app's page stays instead of an error page.
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitLoadEvent, char const*, GError*)>(
        view, "load-failed", [](WebKitWebView* view, WebKitLoadEvent, char const* uri, GError* error) -> gboolean {
            std::string const scheme = NavigationPolicy::schemeOf(uri ? uri : "");
            // FALSE lets WebKit show its error page for a failed load of the app's own address.
            // The TRUE returns below suppress that page for other schemes.
            if (NavigationPolicy::isAppScheme(scheme))
                return FALSE;
            bool const cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
            if (scheme == TopFrameRequests::stopScheme) {
                // The stop scheme answers every request it is asked with a cancellation, after
                // opening its address; any other failure means it was never asked.
                if (!cancelled)
                    openRefusedStop(webkit_web_view_get_context(view), uri);
                return TRUE;
            }
            // A policy error or a cancellation means the load was ended on this side. For example,
            // an https address with the verdict openExternally is opened by apply and then
            // ignored; the policy error that follows must not open it a second time. A failed host
            // lookup is neither, so that address goes to the browser from here.
            bool stoppedHere = error && (error->domain == WEBKIT_POLICY_ERROR || cancelled);
            if (!stoppedHere && (scheme == "http" || scheme == "https"))
                openOutside(uri);
            return TRUE;
        }));
}

void WebPolicies::decideNavigation(WebKitNavigationPolicyDecision* decision)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string const uri = requestUri(request);
    // The address is noted before the verdict is known, so an entry may never meet a response, for
    // instance when the navigation is cancelled. The limit clears such leftovers: with 16 kept,
    // the 17th pushes out the oldest.
    if (webkit_navigation_action_is_user_gesture(action)) {
        m_clicked.push_back(uri);
        if (m_clicked.size() > clicksKept)
            m_clicked.pop_front();
    }
    // Whether the extension is installed is looked up on disk for each navigation and passed to
    // the policy as one of its facts.
    NavigationPolicy::Navigation navigation { uri, kindOf(webkit_navigation_action_get_navigation_type(action)), referrerOf(request),
        webExtensionInstalled() };
    apply(WEBKIT_POLICY_DECISION(decision), NavigationPolicy::navigationDecision(navigation), uri);
}

void WebPolicies::decideResponse(WebKitResponsePolicyDecision* decision)
{
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    NavigationPolicy::Response facts;
    facts.uri = requestUri(request);
    facts.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    facts.showable = webkit_response_policy_decision_is_mime_type_supported(decision);
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
        g_autofree char* disposition = nullptr;
        // Only the disposition's type is compared, without regard to case: "Attachment;
        // filename=a.zip" counts, "inline" does not. Without headers, or without this one, the
        // field keeps its initial value.
        if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
            facts.attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    }
    facts.referrer = referrerOf(request);
    // A click is matched by its exact address and vouches for one response only. After clicks on
    // a, b and a, a response for a takes out the first entry and leaves b and a; a further
    // response for a uses the last one, and a third finds none. If the entry stayed, a later load
    // of that address would pass for a clicked one.
    if (auto clicked = std::find(m_clicked.begin(), m_clicked.end(), facts.uri); clicked != m_clicked.end()) {
        facts.userActivated = true;
        m_clicked.erase(clicked);
    }
    apply(WEBKIT_POLICY_DECISION(decision), NavigationPolicy::responseDecision(facts), facts.uri);
}

} // namespace vantrel
