#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace vantrel {

// Opening things for the app's own controls. When nothing on this computer can, the person is
// told where they asked: a message dialog on the control's window (the app's front window when
// there is no control, as for a menu command) that names what could not be opened and why.
namespace notice {

// Opens `uri` with the desktop's default handler; `what` names it in the notice ("the website").
void openUri(GtkWidget* control, std::string const& uri, std::string const& what);

// Shows `file` in the file manager; `what` names it in the notice ("the engine log").
void reveal(GtkWidget* control, std::filesystem::path const& file, std::string const& what);

// The notice itself, replacing one still showing: `heading` ("Could not open the website") and
// the reason as a sentence.
void tell(GtkWidget* control, std::string const& heading, std::string const& reason);

// The notice showing right now, or null.
GtkWindow* shown();

// A message dialog with one "OK" button, modal for `parent` (for the app without one), presented;
// `styleClass` marks its kind for the theme. The app's alerts and notices are all made here.
GtkWindow* presentMessage(GtkWindow* parent, std::string const& heading, std::string const& body, char const* styleClass);

} // namespace notice

} // namespace vantrel
