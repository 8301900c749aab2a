/*
 * Lets the person choose the mode, set the cloud workspace address, and save or remove the access
 * token. Mode and address live in the model: handlers change them there, and observers call
 * refresh. For the token, the pane remembers only whether one exists, whether a keyring task is
 * running, and the last error. Button states, the mode hint and the error line are all derived in
 * refresh, so code that changes what they depend on must see that it runs afterwards.
 */
#include "ui/settings/GeneralSettings.h"

#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/settings/CloudAddress.h"
#include "ui/settings/Hint.h"
#include "ui/theme/TextField.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr char localHint[] = "Everything on this computer: the bundled engine connects to your databases, and your AI CLI login answers.";
constexpr char cloudHint[] = "Your Vantrel Studio workspace on the Vantrel cloud.";
constexpr char signInHint[] = "Sign-in with a workspace address and an access token for now; browser sign-in comes later. The token is "
                              "kept in your login keyring.";

// Copies the text, because GTK's pointer belongs to the field and may go stale when the text
// changes.
std::string editableText(GtkWidget* field)
{
    return gtk_editable_get_text(GTK_EDITABLE(field));
}

} // namespace

GeneralSettings::GeneralSettings(AppModel& model)
    : m_model(model)
{
}

GtkWidget* GeneralSettings::create(AppModel& model)
{
    auto* pane = new GeneralSettings(model);
    GtkWidget* widget = pane->build();
    giveToWidget(widget, pane, "vantrel-pane");
    // The lookup calls refresh straight away, so it is spawned only after build has made the
    // widgets.
    pane->m_tasks.spawn([pane] { return pane->lookUpToken(); });
    return widget;
}

// The cast is unchecked and other settings panes use the same key, so pass only a widget made by
// GeneralSettings::create.
GeneralSettings* GeneralSettings::from(GtkWidget* pane)
{
    return static_cast<GeneralSettings*>(g_object_get_data(G_OBJECT(pane), "vantrel-pane"));
}

GtkWidget* GeneralSettings::build()
{
    GtkWidget* form = settingsForm();
    gtk_widget_set_name(form, "settings-general");

    // The Mode picker: one choice of two, as a radio group. Tab stops at the chosen mode only, the
    // arrow keys move the choice (and the focus with it), as in any radio group.
    GtkWidget* segments = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL,
        "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO_GROUP, nullptr));
    gtk_widget_add_css_class(segments, "vantrel-segmented");
    gtk_accessible_update_property(GTK_ACCESSIBLE(segments), GTK_ACCESSIBLE_PROPERTY_LABEL, "Mode", -1);
    for (AppMode mode : allAppModes) {
        std::string name(title(mode));
        // GTK does not let an accessible role change once it is set, so it is given at creation.
        GtkWidget* segment = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "label", name.c_str(), "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO, nullptr));
        // A click chooses without leaving a focus ring behind.
        gtk_widget_set_focus_on_click(segment, FALSE);
        setAccessibleLabel(segment, name);
        append(segments, segment);
        (mode == AppMode::local ? m_localSegment : m_cloudSegment) = segment;
        m_connections.push_back(connectSignal<void(GtkButton*)>(segment, "clicked", [this, mode](GtkButton*) { chooseMode(mode); }));
        GtkEventController* keys = gtk_event_controller_key_new();
        m_connections.push_back(connectSignal<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(G_OBJECT(keys), "key-pressed",
            [this](GtkEventControllerKey*, guint key, guint, GdkModifierType state) -> gboolean {
                // Arrows with Control or Alt are left to other handlers; Shift makes no
                // difference.
                if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))
                    return FALSE;
                switch (key) {
                case GDK_KEY_Left:
                case GDK_KEY_Right:
                case GDK_KEY_Up:
                case GDK_KEY_Down:
                case GDK_KEY_KP_Left:
                case GDK_KEY_KP_Right:
                case GDK_KEY_KP_Up:
                case GDK_KEY_KP_Down:
                    // Two modes: every arrow moves the choice to the other one.
                    chooseMode(m_model.mode.get() == AppMode::local ? AppMode::cloud : AppMode::local);
                    // Stops the key here; otherwise GTK could go on to move the focus by itself.
                    return TRUE;
                default:
                    return FALSE;
                }
            }));
        gtk_widget_add_controller(segment, keys);
    }

    FormSection modeSection = formSection(form, nullptr);
    formRow(modeSection, "Mode", { segments });
    m_modeHint = hint("");
    addToFooter(modeSection, m_modeHint);

    FormSection cloud = formSection(form, "Cloud");
    m_addressField = fieldInRow(styledTextField(builtInCloudBase, { .mono = true, .label = "Workspace address" }));
    m_applyButton = formButton("Apply");
    formRow(cloud, "Workspace address", { m_addressField, m_applyButton });
    m_tokenField = fieldInRow(styledTextField("Paste a token", { .secure = true, .mono = true, .label = "Access token" }));
    m_saveButton = formButton("Save");
    m_signOutButton = formButton("Sign Out");
    formRow(cloud, "Access token", { m_tokenField, m_saveButton, m_signOutButton });
    addToFooter(cloud, hint(signInHint));
    m_errorLabel = screenLabel("", { .size = 12, .color = ThemeColor::danger });
    addToFooter(cloud, m_errorLabel);

    // Connected once the buttons and the error label exist, because refresh touches them all.
    for (GtkWidget* field : { m_addressField, m_tokenField })
        m_connections.push_back(connectSignal<void(GtkEditable*)>(field, "changed", [this](GtkEditable*) { refresh(); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_applyButton, "clicked", [this](GtkButton*) { applyAddress(); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_saveButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return saveToken(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_signOutButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return signOut(); }); }));
    // Return in a field does what the button beside it does.
    pressOnActivate(m_addressField, m_applyButton);
    pressOnActivate(m_tokenField, m_saveButton);
    // Each time the pane comes into view it starts from the stored address.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "map", [this](GtkWidget*) { showStoredAddress(); }));

    m_observers.push_back(m_model.mode.observe([this](AppMode) { refresh(); }));
    m_observers.push_back(m_model.cloudBase.observe([this](std::string const&) { refresh(); }));
    showStoredAddress();
    return form;
}

// The model's mode switch does the rest (the engine, the web app); the pane follows the model.
void GeneralSettings::chooseMode(AppMode mode)
{
    // Choosing the mode already in use does nothing, so it does not set off a switch.
    if (m_model.mode.get() != mode)
        m_model.setMode(mode);
}

// Drops a typed address that was not applied. refresh is called outright, so the result does not
// depend on whether writing the text raised "changed".
void GeneralSettings::showStoredAddress()
{
    gtk_editable_set_text(GTK_EDITABLE(m_addressField), m_model.cloudBase.get().c_str());
    refresh();
}

void GeneralSettings::refresh()
{
    bool cloud = m_model.mode.get() == AppMode::cloud;
    // The focus moves with the choice, so it never rests on a mode that left the Tab chain.
    bool focused = gtk_widget_has_focus(m_localSegment) || gtk_widget_has_focus(m_cloudSegment);
    // The focus is read before this loop, because a segment that stops being focusable may lose
    // it. In cloud mode the pairs are local with false and cloud with true: the local segment is
    // unchecked and leaves the Tab chain, and the cloud segment takes its place.
    for (auto [segment, chosen] : { std::pair { m_localSegment, !cloud }, std::pair { m_cloudSegment, cloud } }) {
        if (chosen)
            gtk_widget_add_css_class(segment, "chosen");
        else
            gtk_widget_remove_css_class(segment, "chosen");
        gtk_accessible_update_state(GTK_ACCESSIBLE(segment), GTK_ACCESSIBLE_STATE_CHECKED, chosen, -1);
        gtk_widget_set_focusable(segment, chosen);
    }
    if (focused)
        gtk_widget_grab_focus(cloud ? m_cloudSegment : m_localSegment);
    gtk_label_set_text(GTK_LABEL(m_modeHint), cloud ? cloudHint : localHint);

    // Compares the exact text: one added character turns Apply on, and deleting it turns Apply off
    // again.
    gtk_widget_set_sensitive(m_applyButton, editableText(m_addressField) != m_model.cloudBase.get());
    g_object_set(m_tokenField, "placeholder-text", m_hasToken ? "Saved in the keyring" : "Paste a token", nullptr);
    // Both buttons are off while a keyring task runs, so a click cannot start a second one.
    // Otherwise Save needs typed text and Sign Out needs a stored token.
    gtk_widget_set_sensitive(m_saveButton, !m_keyringBusy && !editableText(m_tokenField).empty());
    gtk_widget_set_sensitive(m_signOutButton, !m_keyringBusy && m_hasToken);

    gtk_label_set_text(GTK_LABEL(m_errorLabel), m_error.value_or("").c_str());
    gtk_widget_set_visible(m_errorLabel, m_error.has_value());
}

// A rejected address changes only the error line. An accepted one clears the error and reaches the
// model before the web generation is raised, which happens in cloud mode only. If the accepted
// form differs from what was typed, Apply stays on, because the field still differs from the
// stored address.
void GeneralSettings::applyAddress()
{
    auto address = acceptedCloudAddress(editableText(m_addressField));
    if (!address) {
        m_error = cloudAddressError;
        refresh();
        return;
    }
    m_error.reset();
    m_model.setCloudBase(*address);
    if (m_model.mode.get() == AppMode::cloud)
        m_model.incrementWebGeneration();
    // The field keeps what was typed.
    refresh();
}

// The busy flag is set before the wait, so Save and Sign Out stay off until the answer is known.
// The check runs in the background, so a slow keyring does not hold up the window. It asks only
// whether a token exists and does not bring it into the pane.
Task<> GeneralSettings::lookUpToken()
{
    m_keyringBusy = true;
    refresh();
    bool exists = co_await onBackground([] { return SecretStore::exists(SecretItem::cloudToken()); });
    m_keyringBusy = false;
    m_hasToken = exists;
    refresh();
}

// On failure m_hasToken keeps its earlier value. On success the field is emptied, which turns Save
// off, and the flag turns Sign Out on and changes the placeholder. Emptying the field can run
// refresh with the old flag, so the last refresh is needed.
Task<> GeneralSettings::saveToken()
{
    m_keyringBusy = true;
    refresh();
    auto failure = co_await m_model.saveCloudToken(editableText(m_tokenField));
    m_keyringBusy = false;
    if (failure) {
        // What was typed stays for another try.
        m_error = std::move(failure);
        refresh();
        co_return;
    }
    gtk_editable_set_text(GTK_EDITABLE(m_tokenField), "");
    m_hasToken = true;
    m_error.reset();
    refresh();
}

// Text typed in the token field is left alone, so Save comes back on afterwards if there is any.
Task<> GeneralSettings::signOut()
{
    m_keyringBusy = true;
    refresh();
    auto failure = co_await m_model.removeCloudToken();
    m_keyringBusy = false;
    // A keyring that kept the token (locked, or gone) says so; the pane does not claim it is gone.
    if (failure)
        m_error = std::move(failure);
    else
        m_hasToken = false;
    refresh();
}

} // namespace vantrel
