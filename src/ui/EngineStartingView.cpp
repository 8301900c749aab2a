/*
 * Builds the waiting screen as a plain widget tree with no view object behind it. create() leaves
 * the label and the spinner on the page under two keys, and setMessage() looks them up there, so
 * the text changes without the screen being rebuilt.
 */
#include "ui/EngineStartingView.h"

#include "ui/ScreenParts.h"
#include "ui/theme/VantrelLogo.h"
#include "ui/theme/ScreenPage.h"

namespace vantrel::EngineStartingView {

namespace {

constexpr char messageKey[] = "vantrel-starting-message";
constexpr char spinnerKey[] = "vantrel-starting-spinner";

} // namespace

GtkWidget* create(std::string const& message)
{
    GtkWidget* logo = vantrelLogo(36);
    gtk_widget_set_halign(logo, GTK_ALIGN_CENTER);
    GtkWidget* spinner = gtk_spinner_new();
    // The spinner is what assistive technology finds of the wait, so it carries the message.
    setAccessibleLabel(spinner, message);
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_widget_set_size_request(spinner, 16, 16);
    gtk_widget_set_halign(spinner, GTK_ALIGN_CENTER);
    GtkWidget* label = screenLabel(message, { .size = 13.5, .color = ThemeColor::textSecondary });
    gtk_label_set_xalign(GTK_LABEL(label), 0.5);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);

    GtkWidget* content = column(14, { logo, spinner, label });
    GtkWidget* page = screenPage(content);
    gtk_widget_set_name(page, "engine-starting");
    presentScreen(page, "Vantrel Studio");
    // Borrowed pointers, stored without a destroy function: the widget tree owns both, so they
    // must stay in the page for as long as setMessage() may be called on it.
    g_object_set_data(G_OBJECT(page), messageKey, label);
    g_object_set_data(G_OBJECT(page), spinnerKey, spinner);
    return page;
}

void setMessage(GtkWidget* view, std::string const& message)
{
    auto* label = GTK_LABEL(g_object_get_data(G_OBJECT(view), messageKey));
    // A widget without the stored label is left alone, and a repeated text touches neither the
    // label nor the spinner's accessible name.
    if (label && message != gtk_label_get_text(label)) {
        gtk_label_set_text(label, message.c_str());
        setAccessibleLabel(GTK_WIDGET(g_object_get_data(G_OBJECT(view), spinnerKey)), message);
    }
}

} // namespace vantrel::EngineStartingView
