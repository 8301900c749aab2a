#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// The app's GtkApplication. Beyond GTK's own, it carries the launcher's activation token from a
// launch to the instance that shows the window: a launch started from a launcher holds the token
// in XDG_ACTIVATION_TOKEN, a second launch hands it to the running instance with its activation,
// and the window is then presented with it, so the compositor raises the window instead of only
// marking it as wanting attention.
GtkApplication* newStudioApplication(char const* id, GApplicationFlags flags);

// Takes XDG_ACTIVATION_TOKEN out of the environment, so that nothing the app starts inherits a
// token that is not meant for it, and keeps it for the activation. Call it first thing in main,
// before any thread starts.
void takeActivationToken();

} // namespace vantrel
