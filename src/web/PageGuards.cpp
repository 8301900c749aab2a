#include "web/PageGuards.h"

#include "core/runtime/Signal.h"

#include <webkit/webkit.h>

namespace vantrel {

void connectPageGuards(WebKitWebView* view, std::vector<SignalConnection>& connections)
{
    // Any frame, of any origin, can get a 401 with a realm text of its choosing; WebKit's dialog
    // would quote that text over the app and offer to remember the password, which makes it a
    // fishing ground for credentials. Going on without credentials shows no dialog, stores nothing
    // and lets the frame show the server's own answer (cancelling would stop the frame's load).
    connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitAuthenticationRequest*)>(
        view, "authenticate", [](WebKitWebView*, WebKitAuthenticationRequest* request) -> gboolean {
            webkit_authentication_request_authenticate(request, nullptr);
            return TRUE;
        }));
    // Embedded frames could raise these too, and each would block the app behind it. Answered
    // without showing anything: alert returns, confirm gives false and prompt null (the dialog's
    // untouched answers), and a page asking to confirm leaving is left.
    connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitScriptDialog*)>(
        view, "script-dialog", [](WebKitWebView*, WebKitScriptDialog* dialog) -> gboolean {
            if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            return TRUE;
        }));
}

} // namespace vantrel
