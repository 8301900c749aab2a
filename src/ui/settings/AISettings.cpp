/*
 * Builds the AI settings pane and keeps its widgets in step with the pane's state. build() creates
 * the widgets once; after that, handlers and tasks change the member fields and call refresh(),
 * which works out visibility, labels and enabled buttons from those fields. Showing the pane
 * starts loadPane(), which looks up saved keys, then asks the engine for its health and providers,
 * then looks for command-line tools. Choices go to the preferences and keys to the keyring; both
 * set m_pendingRestart, which restartToApply() clears. The widgets must exist before the first
 * refresh(), since it touches nearly all of them.
 */
#include "ui/settings/AISettings.h"

#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/settings/CloudAddress.h"
#include "core/settings/Summaries.h"
#include "ui/settings/Hint.h"
#include "ui/settings/StatusDot.h"
#include "ui/theme/ButtonStyle.h"
#include "ui/theme/TextField.h"

#include <nlohmann/json.hpp>

#include <adwaita.h>

#include <algorithm>

namespace vantrel {

namespace {

// `value` is what the preferences store and the code compares; `title` is only shown, so it can be
// reworded without affecting saved settings.
struct Choice {
    char const* value;
    char const* title;
};

// A position here is also the position in m_backendButtons, and keysHint() quotes the title at
// index 2, so reordering the entries means changing that index too.
constexpr std::array<Choice, 3> backendChoices = { {
    { "auto", "Automatic: my CLI login first, then an API key" },
    { "cli", "Always my CLI login" },
    { "api", "Always an API key" },
} };

constexpr char firstSignedIn[] = "First signed-in (Claude Code → Codex → Gemini)";

std::string keysHint()
{
    // The title is taken from the table so that the hint quotes the radio button word for word.
    return std::string("Kept in your login keyring and given only to the local engine process, as environment variables. Used in "
                       "Automatic mode when no CLI is signed in, or always with \"")
        + backendChoices[2].title + "\".";
}

// The values behind the CLI picker, in the order of its titles: position 0 is "auto" and position
// n is the known id at n - 1. Both places that build the titles must keep this order, or a pick
// would store the wrong tool.
std::vector<std::string> cliValues()
{
    std::vector<std::string> values { "auto" };
    for (auto id : CLITool::knownIDs)
        values.emplace_back(id);
    return values;
}

GtkWidget* dropDown(std::vector<std::string> const& titles, char const* name)
{
    // These are borrowed pointers, ended by a null as GTK requires. `titles` must outlive the
    // call, after which the list model has its own copies.
    std::vector<char const*> strings;
    for (auto const& title : titles)
        strings.push_back(title.c_str());
    strings.push_back(nullptr);
    GtkWidget* picker = gtk_drop_down_new_from_strings(strings.data());
    setAccessibleLabel(picker, name);
    gtk_widget_set_valign(picker, GTK_ALIGN_CENTER);
    return picker;
}

// Swaps the items inside the existing model, so the picker and its signal handler stay. The
// selection can move while this happens, so callers hold m_updatingPickers and select again
// afterwards.
void replaceStrings(GtkWidget* picker, std::vector<std::string> const& titles)
{
    auto* list = GTK_STRING_LIST(gtk_drop_down_get_model(GTK_DROP_DOWN(picker)));
    std::vector<char const*> strings;
    for (auto const& title : titles)
        strings.push_back(title.c_str());
    strings.push_back(nullptr);
    gtk_string_list_splice(list, 0, g_list_model_get_n_items(G_LIST_MODEL(list)), strings.data());
}

// A value that is not in the list gives 0, so a preference with an unknown tool or provider shows
// the first item instead of an empty picker.
guint indexOf(std::vector<std::string> const& values, std::string const& value)
{
    auto found = std::find(values.begin(), values.end(), value);
    return found == values.end() ? 0 : guint(found - values.begin());
}

// Follows the order of allLLMProviders, as the picker's titles do, so a selected position can be
// used directly as an index here.
std::vector<std::string> providerValues()
{
    std::vector<std::string> values;
    for (auto provider : allLLMProviders)
        values.emplace_back(rawValue(provider));
    return values;
}

} // namespace

// Preferences that were never set read as "auto", "auto" and "anthropic". These defaults are not
// written back; choose() stores a value once the user changes it.
AISettings::AISettings(AppModel& model)
    : m_model(model)
    , m_backend(Preferences::shared().string(PreferenceKey::llmBackend).value_or("auto"))
    , m_cli(Preferences::shared().string(PreferenceKey::llmCli).value_or("auto"))
    , m_provider(Preferences::shared().string(PreferenceKey::llmProvider).value_or("anthropic"))
{
}

GtkWidget* AISettings::create(AppModel& model)
{
    auto* pane = new AISettings(model);
    GtkWidget* widget = pane->build();
    // Ties the pane to its widget under the name that from() looks up; the two strings must match.
    giveToWidget(widget, pane, "vantrel-pane");
    return widget;
}

AISettings* AISettings::from(GtkWidget* pane)
{
    // Null when the widget carries no pane.
    return static_cast<AISettings*>(g_object_get_data(G_OBJECT(pane), "vantrel-pane"));
}

GtkWidget* AISettings::build()
{
    GtkWidget* form = settingsForm();
    gtk_widget_set_name(form, "settings-ai");
    buildAnswering(form);
    buildChoices(form);
    buildTools(form);
    m_providersSection = formSection(form, "Providers the engine sees");
    buildKeys(form);

    FormSection restart = formSection(form, nullptr);
    m_restartButton = styledButton("Restart Local Engine to Apply", { .kind = ButtonStyle::Kind::primary });
    setAccessibleLabel(m_restartButton, "Restart Local Engine to Apply");
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_restartButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return restartToApply(); }); }));
    addToFooter(restart, m_restartButton);
    m_restartHint = hint("Changed: restart the local engine for it to take effect.");
    addToFooter(restart, m_restartHint);

    m_connections.push_back(connectSignal<void(GtkWidget*)>(form, "map", [this](GtkWidget*) {
        // "map" fires each time the pane comes into view, so keys and providers are read again on
        // every visit. The flag keeps a quick hide and show from starting a second load beside the
        // first.
        if (!m_loading)
            m_tasks.spawn([this] { return loadPane(); });
    }));
    m_observers.push_back(m_model.mode.observe([this](AppMode) { refresh(); }));
    // New health only affects the "Answering now" section, so the rest is left alone; a change of
    // mode also affects the restart button and needs the full refresh.
    m_observers.push_back(m_model.engine.lastHealth.observe([this](auto const&) { refreshAnswering(); }));
    // With nothing loaded yet, these two set the CLI titles and hide the empty providers section.
    // refresh() then gives the remaining widgets their first state.
    rebuildTools();
    rebuildProviders();
    refresh();
    return form;
}

// Creates both forms of the section, the single hint and the three detail rows, with empty texts.
// refreshAnswering() fills them and decides which form shows.
void AISettings::buildAnswering(GtkWidget* form)
{
    m_answering = formSection(form, "Answering now");
    m_answeringHint = hint("");
    m_answeringHintRow = formWideRow(m_answering, m_answeringHint);
    m_activeDot = statusDot(ThemeColor::danger);
    m_activeText = screenLabel("", { .size = 13, .weight = FontWeight::medium });
    gtk_label_set_wrap(GTK_LABEL(m_activeText), FALSE);
    m_activeRow = formRow(m_answering, "Active", { row(6, { m_activeDot, m_activeText }) });
    m_why = valueLabel("", { .selectable = true });
    m_whyRow = formRow(m_answering, "Why", { m_why });
    m_setting = valueLabel("", {});
    m_settingRow = formRow(m_answering, "Setting", { m_setting });
}

void AISettings::buildChoices(GtkWidget* form)
{
    FormSection choices = formSection(form, "Local engine's AI");
    addToFooter(choices, hint("Applies when the local engine restarts."));

    GtkWidget* radios = column(4);
    gtk_accessible_update_property(GTK_ACCESSIBLE(radios), GTK_ACCESSIBLE_PROPERTY_LABEL, "Use", -1);
    for (std::size_t index = 0; index < backendChoices.size(); ++index) {
        GtkWidget* button = gtk_check_button_new_with_label(backendChoices[index].title);
        setAccessibleLabel(button, backendChoices[index].title);
        // Joining the first button's group makes the choices exclusive. That button was stored in
        // the first pass of the loop, so it exists by now.
        if (index > 0)
            gtk_check_button_set_group(GTK_CHECK_BUTTON(button), GTK_CHECK_BUTTON(m_backendButtons[0]));
        // Set before "toggled" is connected, so showing the stored choice does not count as a
        // change by the user.
        gtk_check_button_set_active(GTK_CHECK_BUTTON(button), m_backend == backendChoices[index].value);
        std::string value = backendChoices[index].value;
        m_connections.push_back(connectSignal<void(GtkCheckButton*)>(button, "toggled", [this, value](GtkCheckButton* toggled) {
            // One click fires "toggled" twice, for the button switched off and for the one
            // switched on. Going from "auto" to "cli", only the second passes this test and calls
            // choose().
            if (gtk_check_button_get_active(toggled))
                choose(PreferenceKey::llmBackend, m_backend, value);
        }));
        m_backendButtons[index] = button;
        append(radios, button);
    }
    gtk_widget_set_margin_top(radios, 8);
    gtk_widget_set_margin_bottom(radios, 8);
    formRow(choices, "Use", { radios });

    std::vector<std::string> cliTitles { firstSignedIn };
    for (auto id : CLITool::knownIDs)
        cliTitles.emplace_back(id);
    m_cliPicker = dropDown(cliTitles, "CLI");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(m_cliPicker), indexOf(cliValues(), m_cli));
    m_connections.push_back(connectSignal<void(GObject*, GParamSpec*)>(m_cliPicker, "notify::selected", [this](GObject* picker, GParamSpec*) {
        // The list is being refilled by updateCliChoices(), so this change of selection is not the
        // user's and must not be saved.
        if (m_updatingPickers)
            return;
        auto values = cliValues();
        guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(picker));
        // With nothing selected GTK reports its invalid position, a number far above the list
        // size, which this test drops.
        if (selected < values.size())
            choose(PreferenceKey::llmCli, m_cli, values[selected]);
    }));
    m_cliRow = formRow(choices, "CLI", { m_cliPicker });

    std::vector<std::string> providerTitles;
    for (auto provider : allLLMProviders)
        providerTitles.emplace_back(displayName(provider));
    m_providerPicker = dropDown(providerTitles, "Provider");
    gtk_drop_down_set_selected(GTK_DROP_DOWN(m_providerPicker), indexOf(providerValues(), m_provider));
    m_connections.push_back(connectSignal<void(GObject*, GParamSpec*)>(m_providerPicker, "notify::selected", [this](GObject* picker, GParamSpec*) {
        if (m_updatingPickers)
            return;
        auto values = providerValues();
        guint selected = gtk_drop_down_get_selected(GTK_DROP_DOWN(picker));
        if (selected < values.size())
            choose(PreferenceKey::llmProvider, m_provider, values[selected]);
    }));
    m_providerRow = formRow(choices, "Provider", { m_providerPicker });
}

void AISettings::buildTools(GtkWidget* form)
{
    m_toolsSection = formSection(form, "CLI logins on this computer");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_set_spinning(GTK_SPINNER(spinner), TRUE);
    setAccessibleLabel(spinner, "Looking for tools");
    GtkWidget* looking = row(8, { spinner, screenLabel("Looking for claude, codex and gemini…", { .size = 13, .color = ThemeColor::textSecondary }) });
    // Stays for the pane's lifetime, unlike the tool rows; refresh() shows it while m_tools is
    // empty.
    m_lookingRow = formWideRow(m_toolsSection, looking);
    m_detectButton = formButton("Detect Again");
    m_connections.push_back(connectSignal<void(GtkButton*)>(m_detectButton, "clicked", [this](GtkButton*) { m_tasks.spawn([this] { return detectTools(); }); }));
    addToFooter(m_toolsSection, m_detectButton);
}

void AISettings::buildKeys(GtkWidget* form)
{
    FormSection keys = formSection(form, "API keys");
    for (std::size_t index = 0; index < allLLMProviders.size(); ++index) {
        LLMProvider provider = allLLMProviders[index];
        std::string name(displayName(provider));
        // Rows are stored by position in allLLMProviders, but saveKey() and removeKey() find them
        // by the provider's enum value. The two must agree, and m_keys needs a row for each
        // provider.
        KeyRow& key = m_keys[index];
        key.field = fieldInRow(styledTextField(std::string(apiKeyVariable(provider)), { .secure = true, .mono = true, .label = name }));
        key.save = formButton("Save");
        setAccessibleLabel(key.save, "Save " + name + " Key");
        key.remove = formButton("Remove");
        setAccessibleLabel(key.remove, "Remove " + name + " Key");
        // Typing has to reach refresh() because Save is enabled only while the field holds text.
        m_connections.push_back(connectSignal<void(GtkEditable*)>(key.field, "changed", [this](GtkEditable*) { refresh(); }));
        m_connections.push_back(connectSignal<void(GtkButton*)>(key.save, "clicked", [this, provider](GtkButton*) { m_tasks.spawn([this, provider] { return saveKey(provider); }); }));
        m_connections.push_back(connectSignal<void(GtkButton*)>(key.remove, "clicked", [this, provider](GtkButton*) { m_tasks.spawn([this, provider] { return removeKey(provider); }); }));
        // Return in the field saves, as the button does.
        pressOnActivate(key.field, key.save);
        formRow(keys, name.c_str(), { key.field, key.save, key.remove });
    }
    addToFooter(keys, hint(keysHint()));
    m_keyError = screenLabel("", { .size = 12, .color = ThemeColor::danger });
    addToFooter(keys, m_keyError);
}

// `current` refers to the member behind the setting, so one function serves the backend, CLI and
// provider choices. Picking the value already in use returns early and asks for no restart.
void AISettings::choose(std::string_view key, std::string& current, std::string value)
{
    if (current == value)
        return;
    current = std::move(value);
    Preferences::shared().setString(key, current);
    m_pendingRestart = true;
    refresh();
}

void AISettings::refreshAnswering()
{
    bool cloud = m_model.mode.get() == AppMode::cloud;
    auto const& health = m_model.engine.lastHealth.get();
    // Below the early return, `health` is known to hold a value, because a missing one turns the
    // hint on. The line for the "Why" row runs before that return and relies on testing showHint
    // first.
    bool showHint = cloud || !health;
    gtk_widget_set_visible(m_answeringHintRow, showHint);
    gtk_label_set_text(GTK_LABEL(m_answeringHint),
        cloud ? "Cloud mode: answers come from your Vantrel workspace. The settings below are for Local mode."
              : "Start the local engine to see which AI answers.");
    gtk_widget_set_visible(m_activeRow, !showHint);
    gtk_widget_set_visible(m_whyRow, !showHint && health->llmReason);
    gtk_widget_set_visible(m_settingRow, !showHint);
    if (showHint)
        return;
    setStatusDotColor(m_activeDot, themeColor(activeColor(*health)));
    gtk_label_set_text(GTK_LABEL(m_activeText), activeSummary(*health).c_str());
    gtk_label_set_text(GTK_LABEL(m_why), health->llmReason.value_or("").c_str());
    gtk_label_set_text(GTK_LABEL(m_setting), health->llmBackend.value_or("auto").c_str());
}

// Can be called at any time after build() and as often as needed: it only reads the pane's state.
// It changes no selection and no typed text, so it does not set off the handlers that call it.
void AISettings::refresh()
{
    refreshAnswering();
    gtk_widget_set_visible(m_cliRow, m_backend == "cli");
    gtk_widget_set_visible(m_providerRow, m_backend == "api");

    gtk_widget_set_visible(m_lookingRow, m_tools.empty());
    char const* detectTitle = m_detecting ? "Detecting…" : "Detect Again";
    gtk_button_set_label(GTK_BUTTON(m_detectButton), detectTitle);
    setAccessibleLabel(m_detectButton, detectTitle);
    gtk_widget_set_sensitive(m_detectButton, !m_detecting);

    for (std::size_t index = 0; index < allLLMProviders.size(); ++index) {
        LLMProvider provider = allLLMProviders[index];
        KeyRow const& key = m_keys[index];
        bool saved = m_saved.contains(provider);
        g_object_set(key.field, "placeholder-text", saved ? "Saved in the keyring" : std::string(apiKeyVariable(provider)).c_str(), nullptr);
        bool typed = *gtk_editable_get_text(GTK_EDITABLE(key.field)) != '\0';
        // Both buttons wait until the keyring has been read and stay off while this row's own save
        // or removal runs. Beyond that, Save needs typed text and Remove needs a saved key;
        // another row being busy makes no difference.
        gtk_widget_set_sensitive(key.save, m_keysKnown && !key.busy && typed);
        gtk_widget_set_sensitive(key.remove, m_keysKnown && !key.busy && saved);
    }
    gtk_label_set_text(GTK_LABEL(m_keyError), m_error.value_or("").c_str());
    gtk_widget_set_visible(m_keyError, m_error.has_value());

    gtk_widget_set_sensitive(m_restartButton, m_model.mode.get() == AppMode::local);
    gtk_widget_set_visible(m_restartHint, m_pendingRestart);
}

void AISettings::updateCliChoices()
{
    // A tool that detection reported goes by its name; the others by their ids.
    std::vector<std::string> titles { firstSignedIn };
    for (auto id : CLITool::knownIDs) {
        bool detected = std::any_of(m_tools.begin(), m_tools.end(), [&](CLITool const& tool) { return tool.id == id; });
        titles.push_back(detected ? cliDisplayName(id) : std::string(id));
    }
    // Refilling the list can move the selection, for instance to the first item. Without the flag
    // the handler would take that for a pick and overwrite the stored tool; the line after the
    // refill selects m_cli again.
    m_updatingPickers = true;
    replaceStrings(m_cliPicker, titles);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(m_cliPicker), indexOf(cliValues(), m_cli));
    m_updatingPickers = false;
}

void AISettings::rebuildTools()
{
    for (GtkWidget* toolRow : m_toolRows)
        adw_preferences_group_remove(ADW_PREFERENCES_GROUP(m_toolsSection.group), toolRow);
    // Once removed from the group the rows may be destroyed, so the pointers are dropped at once.
    m_toolRows.clear();
    for (auto const& tool : m_tools) {
        GtkWidget* dot = statusDot(themeColor(cliStatusColor(tool)));
        gtk_widget_set_valign(dot, GTK_ALIGN_START);
        gtk_widget_set_margin_top(dot, 5);
        GtkWidget* text = column(2, {
            screenLabel(cliDisplayName(tool.id), { .size = 13, .weight = FontWeight::medium }),
            screenLabel(cliStatusLine(tool), { .size = 12, .color = ThemeColor::textFaint }),
        });
        if (tool.path) {
            GtkWidget* path = screenLabel(*tool.path, { .size = 11, .color = ThemeColor::textFaint, .mono = true });
            gtk_label_set_selectable(GTK_LABEL(path), TRUE);
            // A selectable label normally takes keyboard focus; this keeps Tab from stopping at
            // every path.
            gtk_widget_set_can_focus(path, FALSE);
            append(text, path);
        }
        gtk_widget_set_hexpand(text, TRUE);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
        append(content, dot);
        append(content, text);
        GtkWidget* toolRow = formWideRow(m_toolsSection, content);
        // The "looking" row stays first while it shows; tool rows follow it in list order.
        m_toolRows.push_back(toolRow);
    }
    // The picker's titles depend on which tools were found, so they are redone whenever the rows
    // are.
    updateCliChoices();
}

void AISettings::rebuildProviders()
{
    for (GtkWidget* providerRow : m_providerRows)
        adw_preferences_group_remove(ADW_PREFERENCES_GROUP(m_providersSection.group), providerRow);
    m_providerRows.clear();
    for (auto const& [label, summary] : m_providers) {
        GtkWidget* value = valueLabel(summary, { .color = ThemeColor::textSecondary });
        m_providerRows.push_back(formRow(m_providersSection, label.c_str(), { value }));
    }
    // The heading is hidden along with the rows when the engine has reported no providers.
    gtk_widget_set_visible(m_providersSection.box, !m_providers.empty());
}

Task<> AISettings::loadPane()
{
    m_loading = true;
    // Keyring lookups can block, so they run off the main thread. They fill a set of their own,
    // and m_saved is replaced only after the wait, so the worker shares no state with the pane.
    auto saved = co_await onBackground([] {
        std::set<LLMProvider> found;
        for (auto provider : allLLMProviders) {
            if (SecretStore::exists(SecretItem::apiKey(provider)))
                found.insert(provider);
        }
        return found;
    });
    m_saved = std::move(saved);
    // Until this is set, an empty m_saved means "not read yet" rather than "no keys", and the key
    // buttons stay off.
    m_keysKnown = true;
    refresh();
    co_await refreshProviders();
    // Tools found earlier are kept when the pane is shown again, and a search started from the
    // button is not doubled. Detect Again is the way to search anew.
    if (m_tools.empty() && !m_detecting)
        co_await detectTools();
    m_loading = false;
    ++m_loads;
}

Task<> AISettings::refreshProviders()
{
    auto& engine = m_model.engine;
    // Health comes first; its observer updates the "Answering now" section even if the provider
    // list then fails to arrive.
    co_await engine.refreshHealth();
    auto answer = co_await engine.getJSON("/v1/llm/providers");
    // Anything but a list of objects is ignored, and the last list stays.
    if (!answer || !answer->is_array() || !std::all_of(answer->begin(), answer->end(), [](auto const& entry) { return entry.is_object(); }))
        co_return;
    m_providers.clear();
    for (auto const& entry : *answer)
        m_providers.emplace_back(providerLabel(entry), providerSummary(entry));
    rebuildProviders();
}

Task<> AISettings::detectTools()
{
    // Set before the first wait, so the button is already off and loadPane() sees that a search is
    // running.
    m_detecting = true;
    refresh();
    auto tools = co_await CLITool::detect();
    m_tools = std::move(tools);
    m_detecting = false;
    rebuildTools();
    refresh();
}

Task<> AISettings::saveKey(LLMProvider provider)
{
    // The reference stays valid across the wait because m_keys is a fixed array inside the pane.
    KeyRow& key = m_keys[std::size_t(provider)];
    std::string secret = trimmedSecret(gtk_editable_get_text(GTK_EDITABLE(key.field)));
    key.busy = true;
    refresh();
    // The background work gets its own copies of the key and provider, so editing the field
    // meanwhile does not change what is saved.
    auto store = [secret, provider] { return SecretStore::save(secret, SecretItem::apiKey(provider)); };
    auto failure = co_await onBackground(std::move(store));
    key.busy = false;
    if (failure) {
        // The typed key stays in the field for another try.
        m_error = failure->description();
        refresh();
        co_return;
    }
    // Emptying the field fires "changed" and so runs refresh() while m_saved is still old; the
    // refresh at the end shows the final state.
    gtk_editable_set_text(GTK_EDITABLE(key.field), "");
    m_saved.insert(provider);
    m_error.reset();
    // The engine gets its keys as environment variables, so a new key reaches it with the next
    // start.
    m_pendingRestart = true;
    refresh();
}

Task<> AISettings::removeKey(LLMProvider provider)
{
    KeyRow& key = m_keys[std::size_t(provider)];
    key.busy = true;
    refresh();
    auto forget = [provider] { return SecretStore::remove(SecretItem::apiKey(provider)); };
    auto failure = co_await onBackground(std::move(forget));
    key.busy = false;
    if (failure) {
        // The keyring kept the key (locked, or gone): the engine would still get it.
        m_error = failure->description();
        refresh();
        co_return;
    }
    // Forgotten only after the keyring has confirmed, so after a failure the row still counts as
    // saved and Remove can be pressed again.
    m_saved.erase(provider);
    m_pendingRestart = true;
    refresh();
}

Task<> AISettings::restartToApply()
{
    // Cleared before the restart rather than after it: a choice made while the engine restarts
    // sets the flag again, and the hint for it remains.
    m_pendingRestart = false;
    refresh();
    co_await m_model.restartEngine();
    // Reads health and providers again, so the pane describes the restarted engine.
    co_await refreshProviders();
}

} // namespace vantrel
