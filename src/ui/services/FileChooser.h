#pragma once

#include "core/runtime/Task.h"
#include "core/platform/Desktop.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <vector>

namespace vantrel {

// The app's one file chooser: the desktop's own (through its portal where there is one), modal
// for `parent`, or for the app without one. `co_await chooseFiles(parent, choice)` gives the
// chosen items in the chooser's order, none when the person cancels. The chooser belongs to the
// awaiting task: when that task is destroyed first (its scope ended), the chooser closes and
// nobody is answered.
Task<std::vector<std::filesystem::path>> chooseFiles(GtkWindow* parent, FileChoice choice);

// The chooser open right now (the latest, should there be several), or null.
GtkFileChooserNative* openFileChooser();

} // namespace vantrel
