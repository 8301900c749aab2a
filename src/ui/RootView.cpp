#include "ui/RootView.h"

#include "core/app/AppModel.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Signal.h"
#include "core/web/WebRoot.h"
#include "ui/EngineProblemView.h"
#include "ui/EngineStartingView.h"
#include "ui/OnboardingView.h"
#include "ui/ScreenParts.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/Card.h"
#include "ui/theme/ScreenPage.h"
#include "ui/WebContainerContent.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr int minimumWidth = 880;
constexpr int minimumHeight = 560;
constexpr char viewKey[] = "vantrel-root-view";

GtkWidget* missingWebAppPage()
{
    GtkWidget* card = styledCard(420, {
        brandHeader(),
        screenLabel("The web app isn't bundled", { .size = 22, .weight = FontWeight::semibold }),
        screenLabel("This build has no lib/vantrel-studio/web. Build with scripts/build.sh, or set VANTREL_WEB_DIR "
                    "to a web build folder.",
            { .size = 14, .color = ThemeColor::textSecondary }),
    });
    GtkWidget* page = screenPage(card);
    gtk_widget_set_name(page, "missing-web-app");
    presentScreen(page, "The web app isn't bundled");
    return page;
}

// A strip above the screen that says the settings were reset and where the damaged file went.
GtkWidget* preferencesNotice(std::string const& message)
{
    GtkWidget* text = alertLabel({ .size = 13, .color = ThemeColor::textSecondary });
    gtk_label_set_text(GTK_LABEL(text), message.c_str());
    setAccessibleLabel(text, message);
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    gtk_widget_set_can_focus(text, FALSE);
    gtk_widget_set_hexpand(text, TRUE);
    GtkWidget* dismiss = styledButton("Dismiss", { .kind = ButtonStyle::Kind::ghost });
    GtkWidget* notice = row(12, { text, dismiss });
    gtk_widget_set_name(notice, "preferences-notice");
    gtk_widget_add_css_class(notice, "vantrel-notice");
    // The button lives inside the notice, so the handler never outlives what it hides.
    connectForInstanceLifetime<void(GtkButton*)>(dismiss, "clicked", [notice](GtkButton*) { gtk_widget_set_visible(notice, FALSE); });
    return notice;
}

} // namespace

RootView::Environment RootView::defaultEnvironment()
{
    return {
        .webRootLookup = [] { return webRoot(); },
        .makeWebContainer = makeWebContainerContent,
    };
}

RootView::RootView(AppModel& model, Environment environment)
    : m_model(model)
    , m_environment(std::move(environment))
{
    auto defaults = defaultEnvironment();
    if (!m_environment.webRootLookup)
        m_environment.webRootLookup = defaults.webRootLookup;
    if (!m_environment.makeWebContainer)
        m_environment.makeWebContainer = defaults.makeWebContainer;
}

RootView::~RootView()
{
    if (m_pendingDecision)
        g_source_remove(m_pendingDecision);
}

GtkWidget* RootView::create(AppModel& model, Environment environment)
{
    installScreenStyle();
    auto* view = new RootView(model, std::move(environment));
    view->m_root = adw_bin_new();
    view->m_layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    adw_bin_set_child(ADW_BIN(view->m_root), view->m_layout);
    gtk_widget_set_name(view->m_root, "root-view");
    gtk_widget_set_size_request(view->m_root, minimumWidth, minimumHeight);
    gtk_widget_set_hexpand(view->m_root, TRUE);
    gtk_widget_set_vexpand(view->m_root, TRUE);
    Theme::useFill(view->m_root, ThemeColor::background);
    giveToWidget(view->m_root, view, viewKey);

    view->observeModel();
    view->decide();
    return view->m_root;
}

RootView* RootView::from(GtkWidget* widget)
{
    return static_cast<RootView*>(g_object_get_data(G_OBJECT(widget), viewKey));
}

void RootView::observeModel()
{
    auto changed = [this](auto const&) { scheduleDecision(); };
    m_observers.push_back(m_model.onboarded.observe(changed));
    m_observers.push_back(m_model.mode.observe(changed));
    m_observers.push_back(m_model.webGeneration.observe(changed));
    m_observers.push_back(m_model.engine.state.observe(changed));
}

// Changes often come in bursts (finishing onboarding sets the mode, the onboarding flag, the
// engine's state and the web generation in one go), so they are decided once, on the next turn of
// the main loop and before the next frame. That also keeps a screen alive until the button handler
// that caused the change has returned.
void RootView::scheduleDecision()
{
    if (m_pendingDecision)
        return;
    m_pendingDecision = g_idle_add_full(G_PRIORITY_HIGH_IDLE, [](gpointer data) -> gboolean {
        auto* view = static_cast<RootView*>(data);
        view->m_pendingDecision = 0;
        view->decide();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

void RootView::decideNow()
{
    if (m_pendingDecision) {
        g_source_remove(m_pendingDecision);
        m_pendingDecision = 0;
    }
    decide();
}

void RootView::decide()
{
    RootContent content = decideRootContent(m_environment.webRootLookup(), m_model);
    // The cloud page needs its token in its configuration; the keyring is read off the main thread
    // first, and the screen shown until then stays.
    if (std::holds_alternative<WebAppContent>(content) && m_model.mode.get() == AppMode::cloud && !m_model.cloudTokenKnown) {
        if (!m_tasks.size())
            m_tasks.spawn([this] { return loadCloudTokenThenDecide(); });
        return;
    }
    if (m_shown && m_shown->index() == content.index()) {
        if (auto const* starting = std::get_if<EngineStartingContent>(&content)) {
            EngineStartingView::setMessage(m_content, starting->message);
            m_shown = std::move(content);
            return;
        }
        // The same missing page, the same onboarding (with what the user typed), the same web
        // view or the same problem stay as they are.
        if (*m_shown == content)
            return;
    }
    show(std::move(content));
}

Task<> RootView::loadCloudTokenThenDecide()
{
    co_await m_model.loadCloudToken();
    decideNow();
}

void RootView::show(RootContent content)
{
    // The old screen goes first, and an old web container is dismantled before a new one is
    // built, so that the old page has let go of the bridge and the model before the new one loads.
    if (m_content)
        gtk_box_remove(GTK_BOX(m_layout), m_content);
    m_content = nullptr;
    m_contentOwner.reset();
    // A notice belongs to the screen it came with.
    if (m_notice) {
        gtk_box_remove(GTK_BOX(m_layout), m_notice);
        m_notice = nullptr;
    }

    GtkWidget* widget = nullptr;
    if (auto const* web = std::get_if<WebAppContent>(&content)) {
        auto made = m_environment.makeWebContainer(m_model, web->webRoot);
        widget = made.widget;
        m_contentOwner = std::move(made.owner);
        gtk_widget_set_name(widget, "web-container");
    } else {
        widget = build(content);
    }
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    // Settings that could not be read are reset without a word from the model; the screen that
    // shows next says so, once.
    if (auto problem = Preferences::shared().takeProblem()) {
        m_notice = preferencesNotice(problem->message());
        gtk_box_append(GTK_BOX(m_layout), m_notice);
    }
    gtk_box_append(GTK_BOX(m_layout), widget);
    m_content = widget;
    m_shown = std::move(content);
    focusContent();
}

// The keyboard goes with what is shown: a removed screen takes the focus with it, and without this
// the app's keys and the page's would wait for a click. The web view takes it for the web app, a
// native screen's first control otherwise; a screen without controls leaves it with the window.
// Before the window is shown there is nothing to move: the screens take it when they appear.
void RootView::focusContent()
{
    auto* window = GTK_IS_WINDOW(gtk_widget_get_root(m_root)) ? GTK_WINDOW(gtk_widget_get_root(m_root)) : nullptr;
    if (!window || !gtk_widget_get_mapped(m_content))
        return;
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus && gtk_widget_is_ancestor(focus, m_content))
        return;
    if (!gtk_widget_child_focus(m_content, GTK_DIR_TAB_FORWARD))
        gtk_window_set_focus(window, nullptr);
}

GtkWidget* RootView::build(RootContent const& content)
{
    if (std::holds_alternative<MissingWebAppContent>(content))
        return missingWebAppPage();
    if (std::holds_alternative<OnboardingContent>(content))
        return OnboardingView::create(m_model);
    if (auto const* starting = std::get_if<EngineStartingContent>(&content))
        return EngineStartingView::create(starting->message);
    return EngineProblemView::create(m_model, std::get<EngineProblemContent>(content));
}

} // namespace vantrel
