/*
 * Builds the hint label from screenLabel and adds a style class that stylesheets can target.
 */
#include "ui/settings/Hint.h"

#include "ui/ScreenParts.h"

namespace vantrel {

GtkWidget* hint(std::string const& text)
{
    GtkWidget* label = screenLabel(text, { .size = 12, .color = ThemeColor::textFaint });
    gtk_widget_add_css_class(label, "vantrel-hint");
    return label;
}

} // namespace vantrel
