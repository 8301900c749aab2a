#pragma once

#include "ui/ScreenParts.h"

#include <gtk/gtk.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vantrel {

// The settings window's form: sections of grouped rows on the `surface` colour, each with an
// optional header above its rows and hints below them, styled like the web app's settings.

// Loads the settings' style rules once per process (after the screens' own).
void installSettingsStyle();

// A scrolling-free column of sections, 20 px from the window's edges.
GtkWidget* settingsForm();

struct FormSection {
    GtkWidget* box = nullptr; // the section: the group, then its footer
    GtkWidget* group = nullptr; // the AdwPreferencesGroup holding the rows
    GtkWidget* footer = nullptr; // hints and errors below the rows
};

// Appends a section to the form; `header` may be null.
FormSection formSection(GtkWidget* form, char const* header);

// A row titled `title` with `suffixes` at its trailing edge, in order.
GtkWidget* formRow(FormSection const& section, char const* title, std::initializer_list<GtkWidget*> suffixes = {});
// Adds another widget at the row's trailing edge.
void addRowSuffix(GtkWidget* row, GtkWidget* suffix);
// A row holding `content` across its whole width.
GtkWidget* formWideRow(FormSection const& section, GtkWidget* content);
void addToFooter(FormSection const& section, GtkWidget* widget);

// A value shown in a row: selectable text at the trailing edge.
struct ValueStyle {
    double size = 13;
    bool mono = false;
    bool selectable = false;
    // One line, shortened in the middle, instead of wrapping.
    bool singleLine = false;
    std::optional<ThemeColor> color = std::nullopt;
};
GtkWidget* valueLabel(std::string const& text, ValueStyle const& style);

// A small secondary button of the web app's look, named by its label.
GtkWidget* formButton(std::string const& label);

// Makes a row's title ellipsize, and a text field take the row's free width.
GtkWidget* fieldInRow(GtkWidget* field);
// Return in `field` presses `button` when it can be pressed, as its label says it would.
void pressOnActivate(GtkWidget* field, GtkWidget* button);

} // namespace vantrel
