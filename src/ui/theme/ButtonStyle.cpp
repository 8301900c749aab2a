/*
 * Turns a ButtonStyle into CSS classes that the theme's sheet draws. styledButton() makes a
 * labelled button and passes it through applyButtonStyle(), which also restyles existing ones.
 */
#include "ui/theme/ButtonStyle.h"

#include "ui/theme/Theme.h"

namespace vantrel {

namespace {

char const* kindClass(ButtonStyle::Kind kind)
{
    switch (kind) {
    case ButtonStyle::Kind::primary: return "primary";
    case ButtonStyle::Kind::secondary: return "secondary";
    case ButtonStyle::Kind::ghost: return "ghost";
    }
    return "primary";
}

} // namespace

void applyButtonStyle(GtkWidget* button, ButtonStyle style)
{
    Theme::install();
    // Classes add up, so the old ones go first: a large primary button made a small secondary one
    // would otherwise carry all three. Removing an absent class does nothing.
    for (char const* name : { "primary", "secondary", "ghost", "large" })
        gtk_widget_remove_css_class(button, name);
    gtk_widget_add_css_class(button, "vantrel-button");
    gtk_widget_add_css_class(button, kindClass(style.kind));
    if (style.large)
        gtk_widget_add_css_class(button, "large");
}

GtkWidget* styledButton(std::string const& label, ButtonStyle style)
{
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    applyButtonStyle(button, style);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

} // namespace vantrel
