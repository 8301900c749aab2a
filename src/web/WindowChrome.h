#pragma once

#include <gtk/gtk.h>

namespace vantrel {

// The main window without a title bar: the page draws its own top bar up to the window's edge,
// the window buttons sit over it at x 18, centred 19 pixels below the top (hidden in full
// screen), and the palette's background shows behind the transparent web view. Puts `content`
// into the window (an AdwWindow, an AdwApplicationWindow or a plain GtkWindow). Call it again with
// new content to replace the content.
void applyWindowChrome(GtkWindow* window, GtkWidget* content);

// The window buttons the chrome placed, if it has placed them in this window.
GtkWidget* windowControls(GtkWindow* window);

// What a double click on a title bar does, as the desktop's gtk-titlebar-double-click setting
// says: "minimize", "none", "lower", "menu" (needs the press), else toggle maximize.
void performTitlebarDoubleClick(GtkWindow* window, GdkEvent* press);

} // namespace vantrel
