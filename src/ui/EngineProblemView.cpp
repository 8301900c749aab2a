#include "ui/EngineProblemView.h"

#include "core/app/AppModel.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Signal.h"
#include "core/platform/Desktop.h"
#include "ui/ScreenParts.h"
#include "ui/services/DesktopNotice.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/Card.h"
#include "ui/theme/ScreenPage.h"

#include <memory>
#include <utility>

namespace vantrel {

namespace {

constexpr int logAreaHeight = 160;
constexpr unsigned detailsAnimationMilliseconds = 120;

// The newest lines of a log are the ones that matter: the area shows its end, also when it is laid
// out anew, until the person scrolls away from it.
void followTheEnd(GtkWidget* scroller)
{
    struct Following {
        bool atEnd = true;
        bool pending = false;
    };
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    auto following = std::make_shared<Following>();
    auto end = [](GtkAdjustment* scroll) { return gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll); };
    // The adjustment changes while the area is laid out, when a new value would not move the text
    // until some later layout: the move waits for the main loop's next turn.
    connectForInstanceLifetime<void(GtkAdjustment*)>(scroll, "changed", [following, end](GtkAdjustment* scroll) {
        if (!following->atEnd || std::exchange(following->pending, true))
            return;
        dispatch([state = std::weak_ptr<Following>(following), held = GObjectPtr<GtkAdjustment>::retain(scroll), end] {
            auto live = state.lock();
            if (!live)
                return;
            live->pending = false;
            gtk_adjustment_set_value(held.get(), end(held.get()));
        });
    });
    connectForInstanceLifetime<void(GtkAdjustment*)>(scroll, "value-changed", [following, end](GtkAdjustment* scroll) {
        following->atEnd = gtk_adjustment_get_value(scroll) >= end(scroll) - 1;
    });
}

GtkWidget* logArea(std::string const& logTail)
{
    GtkWidget* text = selectableLabel(logTail, { .size = 11.5, .mono = true });
    gtk_widget_set_valign(text, GTK_ALIGN_START);
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // Classic scroll bars stay in sight, instead of appearing only while the pointer moves.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), text);
    gtk_widget_set_size_request(scroller, -1, logAreaHeight);
    followTheEnd(scroller);
    // The area is one Tab stop, whose Page Up and Page Down scroll the log; the text inside is
    // selected with the mouse.
    gtk_widget_set_focusable(scroller, TRUE);
    GtkWidget* area = column(0, { scroller });
    gtk_widget_add_css_class(area, "vantrel-log-area");
    setAccessibleLabel(scroller, "Engine log");
    return area;
}

} // namespace

EngineProblemView::EngineProblemView(AppModel& model, Content content)
    : m_model(model)
    , m_content(std::move(content))
{
}

GtkWidget* EngineProblemView::create(AppModel& model, Content content)
{
    auto* view = new EngineProblemView(model, std::move(content));
    GtkWidget* page = view->build();
    giveToWidget(page, view);
    return page;
}

GtkWidget* EngineProblemView::build()
{
    installScreenStyle();

    GtkWidget* heading = column(6, {
        titleLabel(m_content.title),
        selectableLabel(m_content.message, { .size = 14, .color = ThemeColor::textSecondary }),
    });

    GtkWidget* retry = styledButton(m_content.retryTitle, { .kind = ButtonStyle::Kind::primary });
    makeDefaultButton(retry);
    // Starting is all it does: the screen follows the supervisor's state from here.
    m_connections.push_back(connectSignal<void(GtkButton*)>(retry, "clicked", [this](GtkButton*) { m_tasks.spawn(m_model.engine.start()); }));
    GtkWidget* useCloud = styledButton("Use Cloud", { .kind = ButtonStyle::Kind::secondary });
    m_connections.push_back(connectSignal<void(GtkButton*)>(useCloud, "clicked", [this](GtkButton*) { m_model.setMode(AppMode::cloud); }));
    GtkWidget* settings = styledButton("Engine Settings…", { .kind = ButtonStyle::Kind::ghost });
    m_connections.push_back(connectSignal<void(GtkButton*)>(settings, "clicked", [this](GtkButton*) { m_model.openSettings(); }));
    GtkWidget* buttons = row(8, { retry, useCloud, settings });
    gtk_widget_set_halign(buttons, GTK_ALIGN_START);

    GtkWidget* card = styledCard(560, { brandHeader(), heading, buttons });
    if (!m_content.tried.empty() || m_content.logTail)
        cardAppend(card, details());

    GtkWidget* page = screenPage(card);
    gtk_widget_set_name(page, "engine-problem");
    presentScreen(page, m_content.title);
    return page;
}

GtkWidget* EngineProblemView::details()
{
    m_chevron = decorativeIcon("go-next-symbolic", 12);
    gtk_widget_add_css_class(m_chevron, "vantrel-chevron");
    GtkWidget* title = screenLabel("Details", { .size = 13, .weight = FontWeight::medium, .color = ThemeColor::textSecondary });
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    m_disclosure = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(m_disclosure), row(6, { m_chevron, title }));
    gtk_widget_add_css_class(m_disclosure, "vantrel-plain");
    gtk_widget_set_halign(m_disclosure, GTK_ALIGN_START);
    gtk_widget_set_focus_on_click(m_disclosure, FALSE);
    setAccessibleLabel(m_disclosure, "Details");
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_disclosure), GTK_ACCESSIBLE_STATE_EXPANDED, FALSE, -1);
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_disclosure, "clicked", [this](GtkButton*) { toggleDetails(); }));

    GtkWidget* body = column(8);
    if (!m_content.tried.empty()) {
        GtkWidget* tried = column(4, { screenLabel("Tried", { .size = 12, .weight = FontWeight::semibold, .color = ThemeColor::textFaint }) });
        for (auto const& entry : m_content.tried)
            append(tried, selectableLabel(entry, { .size = 12, .mono = true }));
        append(body, tried);
    }
    append(body, screenLabel("Log: " + engine::logFilePath().string(),
                     { .size = 12, .weight = FontWeight::semibold, .color = ThemeColor::textFaint }));
    if (m_content.logTail)
        append(body, logArea(*m_content.logTail));
    GtkWidget* showLog = styledButton("Show Log in File Manager", { .kind = ButtonStyle::Kind::secondary });
    m_connections.push_back(connectSignal<void(GtkButton*)>(showLog, "clicked", [](GtkButton* button) {
        notice::reveal(GTK_WIDGET(button), engine::logFilePath(), "the engine log");
    }));
    append(body, showLog);
    // The card's own spacing, inside the revealer, so that the folded details take no room at all.
    gtk_widget_set_margin_top(body, 16);

    m_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(m_revealer), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(m_revealer), detailsAnimationMilliseconds);
    gtk_revealer_set_child(GTK_REVEALER(m_revealer), body);
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), FALSE);
    // The revealer clips what it holds so that the details slide in; once they are open, the focus
    // rings of the log area and the button at its edges are drawn whole.
    connectForInstanceLifetime<void(GtkRevealer*, GParamSpec*)>(m_revealer, "notify::child-revealed", [](GtkRevealer* revealer, GParamSpec*) {
        bool open = gtk_revealer_get_child_revealed(revealer);
        gtk_widget_set_overflow(GTK_WIDGET(revealer), open ? GTK_OVERFLOW_VISIBLE : GTK_OVERFLOW_HIDDEN);
    });

    return column(0, { m_disclosure, m_revealer });
}

void EngineProblemView::toggleDetails()
{
    m_showDetails = !m_showDetails;
    // Clipping has to be back before the revealer moves. When closing, the overflow is still
    // visible from the last opening, and the body would be drawn over its surroundings while it
    // shrinks. A second click during an opening finds it hidden already.
    gtk_widget_set_overflow(m_revealer, GTK_OVERFLOW_HIDDEN);
    if (m_showDetails)
        gtk_widget_add_css_class(m_chevron, "open");
    else
        gtk_widget_remove_css_class(m_chevron, "open");
    // The revealer animates from wherever it is now, so quick repeated clicks simply turn it
    // round.
    gtk_revealer_set_reveal_child(GTK_REVEALER(m_revealer), m_showDetails);
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_disclosure), GTK_ACCESSIBLE_STATE_EXPANDED, m_showDetails, -1);
}

} // namespace vantrel
