#pragma once

#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/TaskScope.h"
#include "ui/UiTesting.h"
#include "ui/settings/SettingsView.h"

#include <adwaita.h>

#include <memory>

namespace vantrel::testing {

// The settings window as the app makes it, with a fresh model (onboarded, local, engine
// stopped) and a web app folder of the test's own; no token and no API keys in the keyring.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto web = makeTemporaryDirectory("web");
        writeFile(web / "index.html", "<!doctype html><title>web app</title>");
        m_webDirectory = std::make_unique<ScopedEnvironment>("VANTREL_WEB_DIR", web.c_str());
        forgetSecrets();
        for (auto key : { PreferenceKey::engineBinaryPath, PreferenceKey::engineDevCommand, PreferenceKey::engineDevDirectory,
                 PreferenceKey::llmBackend, PreferenceKey::llmCli, PreferenceKey::llmProvider })
            Preferences::shared().remove(key);
        model = std::make_unique<AppModel>();
        model->onboarded.set(true);
    }

    void TearDown() override
    {
        if (m_window)
            destroyWindow(m_window);
        model->engine.stopNow();
        forgetSecrets();
    }

    // Some tests run in a child process on a bus without a keyring, where there is nothing to
    // forget and every remove fails; what the keyring says is not this fixture's to check.
    static void forgetSecrets()
    {
        for (auto item : { SecretItem::cloudToken(), SecretItem::apiKey(LLMProvider::anthropic),
                 SecretItem::apiKey(LLMProvider::openai), SecretItem::apiKey(LLMProvider::gemini) })
            [[maybe_unused]] auto failure = SecretStore::remove(item);
    }

    // Locks the login keyring on this process's session bus, as the desktop does on a timeout or a
    // screen lock; for the child processes that run on a keyring bus of their own, where nobody
    // answers the unlock prompt.
    static void lockTheLoginKeyring()
    {
        g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_TRUE(session);
        const gchar* collections[] = { "/org/freedesktop/secrets/collection/login", nullptr };
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(session, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", collections), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
            nullptr, nullptr);
        ASSERT_TRUE(reply);
    }

    // The labels of the pane that say what the keyring refused.
    static std::vector<GtkWidget*> keyringErrors(GtkWidget* pane)
    {
        return findAll(pane, [](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) && isShown(widget) && std::string_view(gtk_label_get_text(GTK_LABEL(widget))).starts_with("Keyring: ");
        });
    }

    // The window with the pane's tab chosen; returns the pane's widget.
    GtkWidget* showPane(SettingsPane pane)
    {
        m_window = SettingsView::makeWindow(nullptr, *model);
        view = adw_window_get_content(ADW_WINDOW(m_window));
        GtkWidget* tabs = SettingsView::stack(view);
        adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(tabs), settingsTabs[std::size_t(pane)].name);
        gtk_window_present(m_window);
        waitFor([&] { return gtk_widget_get_mapped(view) && gtk_widget_get_width(view) > 0; });
        return paneWidget(pane);
    }

    GtkWidget* paneWidget(SettingsPane pane)
    {
        static char const* const names[] = { "settings-general", "settings-engine", "settings-ai", "settings-about" };
        auto found = findAll(view, [&](GtkWidget* widget) { return std::string_view(gtk_widget_get_name(widget)) == names[int(pane)]; });
        return found.size() == 1 ? found.front() : nullptr;
    }

    void chooseTab(SettingsPane pane)
    {
        adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(SettingsView::stack(view)), settingsTabs[std::size_t(pane)].name);
    }

    GtkWindow* window() { return m_window; }
    // For a test that destroyed the window itself.
    void forgetWindow() { m_window = nullptr; }

    // Starts the bundled reference engine and waits until it is ready.
    bool startEngine()
    {
        m_tasks.spawn(model->engine.start());
        return waitFor([&] { return model->engine.readyInfo() != nullptr; });
    }

    std::unique_ptr<AppModel> model;
    GtkWidget* view = nullptr;

private:
    std::unique_ptr<ScopedEnvironment> m_webDirectory;
    GtkWindow* m_window = nullptr;
    TaskScope m_tasks;
};

// The text a label shows, or "" for no label.
inline std::string textOf(GtkWidget* label)
{
    return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

inline std::string placeholderOf(GtkWidget* field)
{
    g_autofree char* text = nullptr;
    g_object_get(field, "placeholder-text", &text, nullptr);
    return text ? text : "";
}

} // namespace vantrel::testing
