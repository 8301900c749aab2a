/*
 * Builds the About pane as one centred column: icon and name, a two-column grid of facts, two
 * buttons, and a line shown when no update feed is configured. The grid's value labels are kept in
 * row order, and refresh rewrites their text by index when the engine's health changes or the pane
 * is mapped. The rest is decided once, while the pane is built.
 */
#include "ui/settings/AboutSettings.h"

#include "core/app/AppModel.h"
#include "core/app/Updater.h"
#include "core/runtime/Signal.h"
#include "core/settings/AboutFacts.h"
#include "core/platform/Desktop.h"
#include "ui/UpdateCheck.h"
#include "ui/services/DesktopNotice.h"
#include "ui/settings/Hint.h"
#include "ui/settings/SettingsForm.h"
#include "ui/theme/VantrelLogo.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr char applicationId[] = "app.vantrel.Studio";
constexpr int iconSize = 88;

// The icon the desktop integration installs, or the drawn logo while there is none.
GtkWidget* applicationIcon()
{
    // A name the theme does not know would show GTK's missing-image picture, so the theme is asked
    // first.
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    if (theme && gtk_icon_theme_has_icon(theme, applicationId)) {
        GtkWidget* image = gtk_image_new_from_icon_name(applicationId);
        gtk_image_set_pixel_size(GTK_IMAGE(image), iconSize);
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        // Assistive technology skips the picture, because the name beneath it already says the
        // same.
        gtk_accessible_update_state(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        return image;
    }
    GtkWidget* logo = vantrelLogo(iconSize);
    gtk_widget_set_halign(logo, GTK_ALIGN_CENTER);
    return logo;
}

} // namespace

AboutSettings::AboutSettings(AppModel& model)
    : m_model(model)
{
}

GtkWidget* AboutSettings::create(AppModel& model)
{
    auto* pane = new AboutSettings(model);
    GtkWidget* widget = pane->build();
    giveToWidget(widget, pane, "vantrel-pane");
    return widget;
}

GtkWidget* AboutSettings::build()
{
    installSettingsStyle();
    GtkWidget* stack = column(12, {
        applicationIcon(),
        screenLabel("Vantrel Studio", { .size = 20, .weight = FontWeight::semibold }),
        screenLabel("The chat-first data studio for Linux.", { .size = 13, .color = ThemeColor::textSecondary }),
    });
    // Only the icon and the two text lines are in the column at this point. The loop centres the
    // labels; the grid and the buttons are appended later and stay out of it.
    for (GtkWidget* child = gtk_widget_get_first_child(stack); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child)) {
            gtk_label_set_xalign(GTK_LABEL(child), 0.5);
            gtk_label_set_justify(GTK_LABEL(child), GTK_JUSTIFY_CENTER);
        }
    }

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 14);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(grid, 6);
    auto rows = aboutRows(currentAboutFacts(m_model.engine.lastHealth.get()));
    for (int index = 0; index < int(rows.size()); ++index) {
        GtkWidget* label = screenLabel(rows[index].label, { .size = 12.5, .color = ThemeColor::textFaint });
        gtk_widget_set_valign(label, GTK_ALIGN_START);
        GtkWidget* value = screenLabel(rows[index].value, { .size = 12.5 });
        gtk_label_set_selectable(GTK_LABEL(value), TRUE);
        // A selectable label can take the focus in GTK, so without this each value would be a Tab
        // stop on the way to the buttons.
        gtk_widget_set_can_focus(value, FALSE);
        // The nullptr ends the list of labelling widgets and the -1 ends the list of relations;
        // both are needed.
        gtk_accessible_update_relation(GTK_ACCESSIBLE(value), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr, -1);
        gtk_grid_attach(GTK_GRID(grid), label, 0, index, 1, 1);
        gtk_grid_attach(GTK_GRID(grid), value, 1, index, 1, 1);
        m_values.push_back(value);
    }
    append(stack, grid);

    GtkWidget* check = formButton("Check for Updates…");
    gtk_widget_set_sensitive(check, canCheckForUpdates());
    connectForInstanceLifetime<void(GtkButton*)>(check, "clicked", [](GtkButton*) { checkForUpdates(); });
    GtkWidget* showData = formButton("Show Data Folder");
    connectForInstanceLifetime<void(GtkButton*)>(showData, "clicked", [](GtkButton* button) {
        auto folder = engine::dataDirectory();
        // With an error_code the call reports failure without throwing through GTK's C signal
        // code. The result is dropped, and the folder is revealed either way.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        notice::reveal(GTK_WIDGET(button), folder, "the data folder");
    });
    GtkWidget* buttons = row(8, { check, showData });
    gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(buttons, 6);
    append(stack, buttons);
    if (!Updater::shared().updatesConfigured()) {
        GtkWidget* off = hint("Updates are off in this build (no update feed configured).");
        gtk_label_set_xalign(GTK_LABEL(off), 0.5);
        gtk_label_set_justify(GTK_LABEL(off), GTK_JUSTIFY_CENTER);
        append(stack, off);
    }

    gtk_widget_set_halign(stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(stack, GTK_ALIGN_CENTER);
    GtkWidget* pane = column(0, { stack });
    gtk_widget_set_name(pane, "settings-about");
    gtk_widget_add_css_class(pane, "vantrel-fill-surface");
    // The expanding stack receives the pane's spare height, which lets its centre alignment place
    // it in the middle.
    gtk_widget_set_vexpand(stack, TRUE);
    for (auto margin : { &gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start, &gtk_widget_set_margin_end })
        margin(stack, 30);
    gtk_widget_set_size_request(pane, -1, 460);

    m_observers.push_back(m_model.engine.lastHealth.observe([this](auto const&) { refresh(); }));
    // The web build and the engine program may change while the window stays open.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(pane, "map", [this](GtkWidget*) { refresh(); }));
    return pane;
}

// Writes the values only. The captions keep their text from build, so aboutRows must give the same
// rows in the same order each time. The shorter list ends the loop: with 5 rows and 4 kept labels,
// indexes 0 to 3 are written and the fifth row is left out.
void AboutSettings::refresh()
{
    auto rows = aboutRows(currentAboutFacts(m_model.engine.lastHealth.get()));
    for (std::size_t index = 0; index < rows.size() && index < m_values.size(); ++index)
        gtk_label_set_text(GTK_LABEL(m_values[index]), rows[index].value.c_str());
}

} // namespace vantrel
