#include "core/app/Doctor.h"

#include <adwaita.h>

// A window for now; the application proper grows around it.
int main(int argc, char** argv)
{
    if (auto status = vantrel::runDoctorIfAsked(argc, argv))
        return *status;
    AdwApplication* application = adw_application_new("app.vantrel.Studio", G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* app, gpointer) {
        if (GtkWindow* existing = gtk_application_get_active_window(GTK_APPLICATION(app))) {
            gtk_window_present(existing);
            return;
        }
        GtkWidget* window = adw_application_window_new(GTK_APPLICATION(app));
        gtk_window_set_title(GTK_WINDOW(window), "Vantrel Studio");
        gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
        gtk_window_present(GTK_WINDOW(window));
    }), nullptr);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
