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

// Loads the theme's style sheet, which holds the screens' own rules too.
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
// A screen label that assistive technology announces as an alert when it appears (an error line).
GtkWidget* alertLabel(TextStyle const& style);
// A label whose text the mouse can select and copy. It stays out of the Tab chain: focusing it
// would select the whole text and add a stop that does nothing.
GtkWidget* selectableLabel(std::string const& text, TextStyle const& style);
// A symbolic icon that only decorates what is written beside it: assistive technology skips it.
GtkWidget* decorativeIcon(char const* iconName, int pixelSize);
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

// Makes `button` the default widget of whatever window shows it, for as long as it is shown, so
// that Enter triggers it from any field or card of the screen.
void makeDefaultButton(GtkWidget* button);

// Names a screen's page for assistive technology (by the screen's title) and gives its first
// control the keyboard focus whenever the page appears.
void presentScreen(GtkWidget* page, std::string const& name);

} // namespace vantrel
