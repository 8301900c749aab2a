/*
 * Builds a one-card screen that gives the reason a page stopped, with one button that runs the
 * caller's reload function and one that reveals the engine log.
 */
#include "ui/PageStoppedView.h"

#include "core/engine/LaunchPlan.h"
#include "core/runtime/Signal.h"
#include "core/platform/Desktop.h"
#include "ui/ScreenParts.h"
#include "ui/services/DesktopNotice.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/Card.h"
#include "ui/theme/ScreenPage.h"

namespace vantrel {

GtkWidget* PageStoppedView::create(std::string const& reason, std::function<void()> reload)
{
    installScreenStyle();
    GtkWidget* message = bodyLabel(reason);
    gtk_label_set_selectable(GTK_LABEL(message), TRUE);
    GtkWidget* heading = column(6, { titleLabel("The page stopped working"), message });

    GtkWidget* again = styledButton("Reload", { .kind = ButtonStyle::Kind::primary });
    makeDefaultButton(again);
    // The handler owns the moved-in function, so the caller need not keep it alive. With an empty
    // function the click does nothing.
    holdUntilFinalized(again, connectSignal<void(GtkButton*)>(again, "clicked", [reload = std::move(reload)](GtkButton*) {
        if (reload)
            reload();
    }));
    GtkWidget* showLog = styledButton("Show Log in File Manager", { .kind = ButtonStyle::Kind::secondary });
    holdUntilFinalized(showLog,
        connectSignal<void(GtkButton*)>(showLog, "clicked", [](GtkButton* button) {
            // The log's path is asked for at each click, not when the screen is built.
            notice::reveal(GTK_WIDGET(button), engine::logFilePath(), "the engine log");
        }));
    GtkWidget* buttons = row(8, { again, showLog });
    // Without this the row would fill the card's width instead of keeping its natural size.
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);

    GtkWidget* page = screenPage(styledCard(560, { brandHeader(), heading, buttons }));
    gtk_widget_set_name(page, "page-stopped");
    return page;
}

} // namespace vantrel
