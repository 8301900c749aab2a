#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

// The waiting screen while the engine starts: the logo, a spinner and the supervisor's progress
// text.
namespace EngineStartingView {

GtkWidget* create(std::string const& message);
// Shows another progress text in a screen made by create().
void setMessage(GtkWidget* view, std::string const& message);

} // namespace EngineStartingView

} // namespace vantrel
