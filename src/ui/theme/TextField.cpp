/*
 * Builds a GtkEntry or GtkPasswordEntry and gives both the same style classes, alignment and
 * accessible name.
 */
#include "ui/theme/TextField.h"

#include "ui/theme/Theme.h"

namespace vantrel {

GtkWidget* styledTextField(std::string const& placeholder, TextFieldOptions const& options)
{
    Theme::install();
    GtkWidget* field = nullptr;
    if (options.secure) {
        // GtkPasswordEntry is not a GtkEntry, so the gtk_entry setters cannot be used on it; the
        // same two settings go through its properties.
        field = gtk_password_entry_new();
        g_object_set(field, "placeholder-text", placeholder.c_str(), "activates-default", TRUE, nullptr);
    } else {
        field = gtk_entry_new();
        gtk_entry_set_placeholder_text(GTK_ENTRY(field), placeholder.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
    }
    gtk_widget_add_css_class(field, "vantrel-field");
    if (options.mono)
        gtk_widget_add_css_class(field, "mono");
    gtk_widget_set_valign(field, GTK_ALIGN_CENTER);

    // A field without a name is announced by its class alone.
    auto const& name = options.label.empty() ? placeholder : options.label;
    // The -1 ends the variable list of properties.
    gtk_accessible_update_property(GTK_ACCESSIBLE(field), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
    return field;
}

} // namespace vantrel
