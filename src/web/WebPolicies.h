#pragma once

#include "core/runtime/Signal.h"

#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantrel {

// Where the view may go and what it shows: navigations and responses are decided by the shell's
// navigation policy (outside addresses go to the desktop, responses the view cannot show become
// downloads), window.open never makes a window, and a top frame stopped on its way out keeps the
// app's page. The handlers go when the policies are destroyed.
class WebPolicies {
public:
    explicit WebPolicies(WebKitWebView* view);
    WebPolicies(WebPolicies const&) = delete;
    WebPolicies& operator=(WebPolicies const&) = delete;

private:
    std::vector<SignalConnection> m_connections;
};

} // namespace vantrel
