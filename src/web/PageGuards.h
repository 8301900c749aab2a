#pragma once

#include "core/runtime/Signal.h"

#include <glib-object.h>

#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantrel {

// What the host does not offer any frame of the page: no sign-in dialog for a site's
// authentication challenge and no alert, confirm or prompt dialog. WebKit would show its own
// for each unless someone answers first; these handlers answer at once. Their connections go
// into `connections`, for the container to drop when it is dismantled.
void connectPageGuards(WebKitWebView* view, std::vector<SignalConnection>& connections);

} // namespace vantrel
