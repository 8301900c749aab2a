#pragma once

#include <gtk/gtk.h>

#include <string>

namespace vantrel {

struct TextFieldOptions {
    bool secure = false; // masks what is typed
    bool mono = false; // the monospaced font, for addresses and tokens
    // What assistive technology reads as the field's name; the placeholder when empty. Give the
    // visible label here when the field has one.
    std::string label = {};
};

// A 36 px text field in the web app's look: raised fill, strong outline, the accent outline and a
// soft ring while it has focus (the ring takes no room, so focus never moves the layout). Returns
// a GtkEditable (a GtkEntry, or a GtkPasswordEntry when secure): read and bind its text with
// gtk_editable_get_text and its "changed" signal. Enter activates the window's default widget.
GtkWidget* styledTextField(std::string const& placeholder, TextFieldOptions const& options = {});

} // namespace vantrel
