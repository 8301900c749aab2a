#include "ui/OnboardingView.h"

#include "core/app/AppModel.h"
#include "core/runtime/Signal.h"
#include "core/settings/CloudAddress.h"
#include "ui/ModeGlyph.h"
#include "ui/ScreenParts.h"
#include "ui/SelectionMark.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/Card.h"
#include "ui/theme/ScreenPage.h"
#include "ui/theme/TextField.h"

#include <glib.h>

namespace vantrel {

namespace {

std::string editableText(GtkWidget* field)
{
    return gtk_editable_get_text(GTK_EDITABLE(field));
}

char const* modeDescription(AppMode mode)
{
    return mode == AppMode::local
        ? "Runs on this computer. The built-in engine connects to your databases, and answers come from your Claude, "
          "Codex or Gemini CLI login (or an API key)."
        : "Your team's workspace on the Vantrel cloud. Sign in with your workspace address and an access token.";
}

} // namespace

OnboardingView::OnboardingView(AppModel& model)
    : m_model(model)
{
}

GtkWidget* OnboardingView::create(AppModel& model)
{
    auto* view = new OnboardingView(model);
    GtkWidget* page = view->build();
    giveToWidget(page, view);
    return page;
}

GtkWidget* OnboardingView::build()
{
    installScreenStyle();

    GtkWidget* intro = bodyLabel("Choose where your workspace lives. You can switch later in the Mode menu or Settings.");
    GtkWidget* heading = column(6, { titleLabel("Welcome to Vantrel Studio"), intro });

    m_localCard = modeCard(AppMode::local);
    m_cloudCard = modeCard(AppMode::cloud);
    // One choice of two, as a radio group: Tab stops at the chosen card, the arrow keys move the
    // choice, Space takes the focused card and Enter goes on with the main button.
    GtkWidget* cards = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_VERTICAL, "spacing", 8,
        "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO_GROUP, nullptr));
    append(cards, m_localCard);
    append(cards, m_cloudCard);
    gtk_accessible_update_relation(GTK_ACCESSIBLE(cards), GTK_ACCESSIBLE_RELATION_LABELLED_BY, intro, nullptr, -1);

    m_addressField = styledTextField(builtInCloudBase, { .mono = true, .label = "Workspace address" });
    m_tokenField = styledTextField("Paste a token", { .secure = true, .mono = true, .label = "Access token" });
    // Each time the screen is made, the address starts from the stored one.
    gtk_editable_set_text(GTK_EDITABLE(m_addressField), m_model.cloudBase.get().c_str());
    m_cloudFields = column(16, {
        fieldBlock("Workspace address", m_addressField, nullptr),
        fieldBlock("Access token", m_tokenField, "Stored in your login keyring. Browser sign-in is coming."),
    });
    for (GtkWidget* field : { m_addressField, m_tokenField })
        m_connections.push_back(connectSignal<void(GtkEditable*)>(field, "changed", [this](GtkEditable*) { refresh(); }));

    m_errorLabel = alertLabel({ .size = 13, .color = ThemeColor::danger });

    m_mainButton = styledButton("Start on this computer", { .kind = ButtonStyle::Kind::primary, .large = true });
    gtk_widget_set_halign(m_mainButton, GTK_ALIGN_FILL);
    makeDefaultButton(m_mainButton);
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_mainButton, "clicked", [this](GtkButton*) { activateMainButton(); }));

    GtkWidget* card = styledCard(460, { brandHeader(), heading, cards, m_cloudFields, m_errorLabel, m_mainButton });
    GtkWidget* page = screenPage(card);
    gtk_widget_set_name(page, "onboarding");
    presentScreen(page, "Welcome to Vantrel Studio");
    refresh();
    return page;
}

GtkWidget* OnboardingView::modeCard(AppMode mode)
{
    GtkWidget* glyph = modeGlyph(mode, 16);
    gtk_widget_set_halign(glyph, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(glyph, GTK_ALIGN_CENTER);
    GtkWidget* tile = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr));
    gtk_widget_add_css_class(tile, "vantrel-icon-tile");
    gtk_widget_set_size_request(tile, 30, 30);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    gtk_widget_set_halign(tile, GTK_ALIGN_START);
    gtk_widget_set_hexpand(glyph, TRUE);
    gtk_box_append(GTK_BOX(tile), glyph);
    // The glyph centres itself in the tile; the tile itself keeps its 30 px.
    gtk_widget_set_hexpand(tile, FALSE);

    std::string modeTitle(title(mode));
    GtkWidget* text = column(3, {
        screenLabel(modeTitle, { .size = 14, .weight = FontWeight::semibold, .color = ThemeColor::textPrimary }),
        screenLabel(modeDescription(mode), { .size = 13, .color = ThemeColor::textSecondary }),
    });
    gtk_widget_set_hexpand(text, TRUE);
    gtk_widget_set_valign(text, GTK_ALIGN_START);

    GtkWidget* mark = selectionMark();
    gtk_widget_set_valign(mark, GTK_ALIGN_START);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    for (GtkWidget* child : { tile, text, mark })
        gtk_box_append(GTK_BOX(content), child);

    GtkWidget* button = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO, nullptr));
    gtk_button_set_child(GTK_BUTTON(button), content);
    gtk_widget_add_css_class(button, "vantrel-plain");
    gtk_widget_add_css_class(button, "vantrel-mode-card");
    gtk_widget_set_hexpand(button, TRUE);
    // A click chooses without taking the focus, and a focused card leaves Enter to the main
    // button, which the window would otherwise pass over for the focused button.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_receives_default(button, FALSE);
    setAccessibleLabel(button, modeTitle);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, modeDescription(mode), -1);
    g_object_set_data(G_OBJECT(button), "vantrel-mark", mark);
    g_object_set_data(G_OBJECT(button), "vantrel-glyph", glyph);
    m_connections.push_back(connectSignal<void(GtkButton*)>(button, "clicked", [this, mode](GtkButton*) { choose(mode); }));

    // Ahead of the button's own keys: Enter is the screen's, not the card's.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    m_connections.push_back(connectSignal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(G_OBJECT(keys), "key-pressed",
        [this, button](GtkEventControllerKey*, guint key, guint, GdkModifierType state) -> gboolean {
            if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))
                return FALSE;
            switch (key) {
            case GDK_KEY_Up:
            case GDK_KEY_Down:
            case GDK_KEY_Left:
            case GDK_KEY_Right:
            case GDK_KEY_KP_Up:
            case GDK_KEY_KP_Down:
            case GDK_KEY_KP_Left:
            case GDK_KEY_KP_Right: {
                // Two cards: every arrow moves the choice to the other one.
                choose(m_choice == AppMode::local ? AppMode::cloud : AppMode::local);
                return TRUE;
            }
            case GDK_KEY_Return:
            case GDK_KEY_KP_Enter:
            case GDK_KEY_ISO_Enter:
                gtk_widget_activate_default(button);
                return TRUE;
            default:
                return FALSE;
            }
        }));
    gtk_widget_add_controller(button, keys);
    return button;
}

GtkWidget* OnboardingView::fieldBlock(char const* label, GtkWidget* field, char const* hint)
{
    GtkWidget* block = column(6, { screenLabel(label, { .size = 13, .weight = FontWeight::medium }), field });
    gtk_widget_set_halign(field, GTK_ALIGN_FILL);
    if (hint)
        append(block, screenLabel(hint, { .size = 12, .color = ThemeColor::textFaint }));
    return block;
}

void OnboardingView::choose(AppMode mode)
{
    // The focus moves with the choice, as in any radio group, so it never rests on a card that
    // has left the Tab chain.
    bool cardFocused = gtk_widget_has_focus(m_localCard) || gtk_widget_has_focus(m_cloudCard);
    m_choice = mode;
    m_error.reset();
    refresh();
    if (cardFocused)
        gtk_widget_grab_focus(mode == AppMode::local ? m_localCard : m_cloudCard);
    // The cloud form grows below the fold of a small window; its button stays in view.
    if (mode == AppMode::cloud)
        screenPageScrollIntoView(gtk_widget_get_ancestor(m_mainButton, GTK_TYPE_SCROLLED_WINDOW), m_mainButton);
}

void OnboardingView::setError(std::optional<std::string> error)
{
    m_error = std::move(error);
    refresh();
}

void OnboardingView::refresh()
{
    bool cloud = m_choice == AppMode::cloud;
    for (auto [card, mode] : { std::pair { m_localCard, AppMode::local }, std::pair { m_cloudCard, AppMode::cloud } }) {
        bool selected = mode == m_choice;
        if (selected)
            gtk_widget_add_css_class(card, "selected");
        else
            gtk_widget_remove_css_class(card, "selected");
        setSelectionMarkSelected(GTK_WIDGET(g_object_get_data(G_OBJECT(card), "vantrel-mark")), selected);
        // A drawn glyph takes its new colour on its next drawing.
        gtk_widget_queue_draw(GTK_WIDGET(g_object_get_data(G_OBJECT(card), "vantrel-glyph")));
        gtk_accessible_update_state(GTK_ACCESSIBLE(card), GTK_ACCESSIBLE_STATE_CHECKED,
            selected ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
        // Only the chosen card is a Tab stop; the other is reached with the arrow keys.
        gtk_widget_set_can_focus(card, selected);
    }
    gtk_widget_set_visible(m_cloudFields, cloud);

    gtk_label_set_text(GTK_LABEL(m_errorLabel), m_error.value_or("").c_str());
    setAccessibleLabel(m_errorLabel, m_error.value_or(""));
    gtk_widget_set_visible(m_errorLabel, m_error.has_value());

    char const* label = cloud ? "Sign in" : "Start on this computer";
    gtk_button_set_label(GTK_BUTTON(m_mainButton), label);
    setAccessibleLabel(m_mainButton, label);
    // The raw texts decide, before trimming: a token of spaces is still something typed.
    bool complete = !editableText(m_addressField).empty() && !editableText(m_tokenField).empty();
    gtk_widget_set_sensitive(m_mainButton, !m_saving && (!cloud || complete));
}

void OnboardingView::activateMainButton()
{
    if (!gtk_widget_get_sensitive(m_mainButton))
        return;
    if (m_choice == AppMode::local) {
        m_model.finishOnboarding(AppMode::local);
        return;
    }
    auto address = acceptedCloudAddress(editableText(m_addressField));
    if (!address) {
        setError(std::string(cloudAddressError));
        return;
    }
    m_tasks.spawn([&] { return signIn(*address, editableText(m_tokenField)); });
}

// The keyring may take its time (a slow service, an unlock prompt): the save runs off the main
// thread with the button disabled, and the screen stays live meanwhile.
Task<> OnboardingView::signIn(std::string address, std::string typedToken)
{
    m_saving = true;
    refresh();
    auto failure = co_await m_model.saveCloudToken(std::move(typedToken));
    m_saving = false;
    if (failure) {
        setError(*failure);
        co_return;
    }
    m_model.setCloudBase(address);
    m_model.finishOnboarding(AppMode::cloud);
}

} // namespace vantrel
