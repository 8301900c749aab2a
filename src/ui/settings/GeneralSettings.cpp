#include "ui/settings/GeneralSettings.h"

#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/settings/CloudAddress.h"
#include "ui/settings/Hint.h"
#include "ui/theme/WebTextField.h"

#include <adwaita.h>

namespace vantrel {

namespace {

constexpr char localHint[] = "Everything on this computer: the bundled engine connects to your databases, and your AI CLI login answers.";
constexpr char cloudHint[] = "Your Vantrel Studio workspace on the Vantrel cloud.";
constexpr char signInHint[] = "Sign-in with a workspace address and an access token for now; browser sign-in comes later. The token is "
                              "kept in your login keyring.";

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
    pane->m_tasks.spawn([pane] { return pane->lookUpToken(); });
    return widget;
}

GeneralSettings* GeneralSettings::from(GtkWidget* pane)
{
    return static_cast<GeneralSettings*>(g_object_get_data(G_OBJECT(pane), "vantrel-pane"));
}

GtkWidget* GeneralSettings::build()
{
    GtkWidget* form = webForm();
    gtk_widget_set_name(form, "settings-general");

    // The Mode picker: two linked toggle buttons, one of them always down.
    m_localSegment = gtk_toggle_button_new_with_label("Local");
    m_cloudSegment = gtk_toggle_button_new_with_label("Cloud");
    gtk_toggle_button_set_group(GTK_TOGGLE_BUTTON(m_cloudSegment), GTK_TOGGLE_BUTTON(m_localSegment));
    GtkWidget* segments = row(0, { m_localSegment, m_cloudSegment });
    gtk_widget_add_css_class(segments, "linked");
    gtk_widget_add_css_class(segments, "vantrel-segmented");
    gtk_accessible_update_property(GTK_ACCESSIBLE(segments), GTK_ACCESSIBLE_PROPERTY_LABEL, "Mode", -1);
    for (auto [segment, mode] : { std::pair { m_localSegment, AppMode::local }, std::pair { m_cloudSegment, AppMode::cloud } }) {
        setAccessibleLabel(segment, std::string(title(mode)));
        m_connections.push_back(connectSignal<void(GtkToggleButton*)>(segment, "toggled", [this, mode](GtkToggleButton* button) {
            if (gtk_toggle_button_get_active(button) && m_model.mode.get() != mode)
                m_model.setMode(mode);
        }));
    }

    FormSection modeSection = formSection(form, nullptr);
    formRow(modeSection, "Mode", { segments });
    m_modeHint = hint("");
    addToFooter(modeSection, m_modeHint);

    FormSection cloud = formSection(form, "Cloud");
    m_addressField = fieldInRow(webTextField(builtInCloudBase, { .mono = true, .label = "Workspace address" }));
    m_applyButton = formButton("Apply");
    formRow(cloud, "Workspace address", { m_addressField, m_applyButton });
    m_tokenField = fieldInRow(webTextField("Paste a token", { .secure = true, .mono = true, .label = "Access token" }));
    m_saveButton = formButton("Save");
    m_signOutButton = formButton("Sign Out");
    formRow(cloud, "Access token", { m_tokenField, m_saveButton, m_signOutButton });
    addToFooter(cloud, hint(signInHint));
    m_errorLabel = screenLabel("", { .size = 12, .color = ThemeColor::danger });
    addToFooter(cloud, m_errorLabel);

    for (GtkWidget* field : { m_addressField, m_tokenField })
        m_connections.push_back(connectSignal<void(GtkEditable*)>(field, "changed", [this](GtkEditable*) { refresh(); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_applyButton, "clicked", [this](GtkButton*) { applyAddress(); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_saveButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return saveToken(); }); }));
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_signOutButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return signOut(); }); }));
    // Each time the pane comes into view it starts from the stored address.
    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "map", [this](GtkWidget*) { showStoredAddress(); }));

    m_observers.push_back(m_model.mode.observe([this](AppMode) { refresh(); }));
    m_observers.push_back(m_model.cloudBase.observe([this](std::string const&) { refresh(); }));
    showStoredAddress();
    return form;
}

void GeneralSettings::showStoredAddress()
{
    gtk_editable_set_text(GTK_EDITABLE(m_addressField), m_model.cloudBase.get().c_str());
    refresh();
}

void GeneralSettings::refresh()
{
    bool cloud = m_model.mode.get() == AppMode::cloud;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(cloud ? m_cloudSegment : m_localSegment), TRUE);
    gtk_label_set_text(GTK_LABEL(m_modeHint), cloud ? cloudHint : localHint);

    gtk_widget_set_sensitive(m_applyButton, editableText(m_addressField) != m_model.cloudBase.get());
    g_object_set(m_tokenField, "placeholder-text", m_hasToken ? "Saved in the keyring" : "Paste a token", nullptr);
    gtk_widget_set_sensitive(m_saveButton, !m_keyringBusy && !editableText(m_tokenField).empty());
    gtk_widget_set_sensitive(m_signOutButton, !m_keyringBusy && m_hasToken);

    gtk_label_set_text(GTK_LABEL(m_errorLabel), m_error.value_or("").c_str());
    gtk_widget_set_visible(m_errorLabel, m_error.has_value());
}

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

Task<> GeneralSettings::lookUpToken()
{
    m_keyringBusy = true;
    refresh();
    bool exists = co_await onBackground([] { return SecretStore::exists(SecretItem::cloudToken()); });
    m_keyringBusy = false;
    m_hasToken = exists;
    refresh();
}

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
