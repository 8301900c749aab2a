#pragma once

#include "core/runtime/Signal.h"

#include <deque>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitNavigationPolicyDecision WebKitNavigationPolicyDecision;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;

namespace vantrel {

// Where the view may go and what it shows: navigations and responses are decided by the shell's
// navigation policy (outside addresses go to the desktop, responses the view cannot show become
// downloads), window.open never makes a window, and a top frame stopped on its way out keeps the
// app's page. An embedded outside page gets a download only for a navigation that followed a
// person's click. The handlers go when the policies are destroyed.
class WebPolicies {
public:
    explicit WebPolicies(WebKitWebView* view);
    WebPolicies(WebPolicies const&) = delete;
    WebPolicies& operator=(WebPolicies const&) = delete;

private:
    void decideNavigation(WebKitNavigationPolicyDecision* decision);
    void decideResponse(WebKitResponsePolicyDecision* decision);

    // The addresses of the latest navigations that followed a click: the response says no more.
    std::deque<std::string> m_clicked;
    std::vector<SignalConnection> m_connections;
};

} // namespace vantrel
