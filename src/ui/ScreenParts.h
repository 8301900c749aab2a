#pragma once

#include "ui/theme/Fonts.h"
#include "ui/theme/Theme.h"

#include <gtk/gtk.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace vantrel {

// Pieces the native screens share: the brand header, the text styles, columns and rows, and the
// screens' own style rules on top of the theme's.

// Loads the screens' style rules once per process (after the theme's palette).
void installScreenStyle();

// The logo beside the word "Vantrel".
GtkWidget* brandHeader();

struct TextStyle {
    double size = 14;
    FontWeight weight = FontWeight::regular;
    std::optional<ThemeColor> color = std::nullopt; // the page's text colour when none
    double letterSpacing = 0;
    bool mono = false;
};

// A leading-aligned label that wraps to as many lines as it needs.
GtkWidget* screenLabel(std::string const& text, TextStyle const& style);
GtkWidget* titleLabel(std::string const& text);
GtkWidget* bodyLabel(std::string const& text);

GtkWidget* column(int spacing, std::initializer_list<GtkWidget*> children = {});
GtkWidget* row(int spacing, std::initializer_list<GtkWidget*> children = {});
void append(GtkWidget* box, GtkWidget* child);

// Names a widget for assistive technology and UI automation.
void setAccessibleLabel(GtkWidget* widget, std::string const& label);

// Hands `view` to `widget`: the view is deleted when the widget goes.
template<typename View>
void giveToWidget(GtkWidget* widget, View* view, char const* key = "vantrel-view")
{
    g_object_set_data_full(G_OBJECT(widget), key, view, [](gpointer data) { delete static_cast<View*>(data); });
}

// Makes `button` the default widget of whatever window shows it, for as long as it is shown, and
// gives it the keyboard focus when it appears, so that Enter triggers it.
void makeDefaultButton(GtkWidget* button);

} // namespace vantrel
