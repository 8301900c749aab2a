#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

#include <string>

namespace vantrel {

// Loads the app's web process extension (from the resources folder's web-extensions/) into the
// context's web processes, with a fresh stop mark for this context, and answers the extension's
// stopped top-frame requests: the address goes to the desktop's default handler and the
// navigation ends (see TopFrameRequests). Call it before the context starts its first process:
// named only when WebKit asks, in its initialize-web-process-extensions signal, the extension is
// not loaded into the first process, whose sandbox is already set up without its folder. False
// when the extension is missing, and then the top frame's requests go unchecked.
bool useWebExtension(WebKitWebContext* context);

// Tells the context's extensions, running and to come, the origin of the app's API address, the
// one outside server the top frame may ask (see TopFrameRequests).
void setWebExtensionApiOrigin(WebKitWebContext* context, std::string const& apiBase);

// A stop address that WebKit refused to follow: a redirect may only lead to http or https, so a
// redirect the extension stopped ends before the stop scheme is asked. Hands the address it stands
// for to the desktop, as the stop scheme would have. Nothing for any other address or mark.
void openRefusedStop(WebKitWebContext* context, std::string const& uri);

// Whether the extension is there to be loaded.
bool webExtensionInstalled();

} // namespace vantrel
