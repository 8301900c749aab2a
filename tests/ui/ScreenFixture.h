#pragma once

#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "ui/RootView.h"
#include "ui/UiTesting.h"

#include <memory>
#include <optional>

namespace vantrel::testing {

// A fresh model (not onboarded, local, engine stopped) and a web app folder of the test's own.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_webRoot = makeTemporaryDirectory("web");
        writeFile(m_webRoot / "index.html", "<!doctype html><title>web app</title>");
        m_webDirectory = std::make_unique<ScopedEnvironment>("VANTREL_WEB_DIR", m_webRoot.c_str());
        model = std::make_unique<AppModel>();
    }

    void TearDown() override
    {
        if (m_window)
            destroyWindow(m_window);
        else if (root)
            g_object_unref(g_object_ref_sink(root));
        stopAndWait(model->engine);
    }

    // No web app anywhere: neither the variable's folder nor a bundled one.
    void removeWebApp()
    {
        m_webDirectory.reset();
        m_webDirectory = std::make_unique<ScopedEnvironment>("VANTREL_WEB_DIR", nullptr);
        BundleInfo::setResourcesDirectory(makeTemporaryDirectory("empty-resources"));
    }

    void onboard(AppMode mode)
    {
        model->onboarded.set(true);
        model->mode.set(mode);
    }

    GtkWidget* makeRootView()
    {
        model->openSettingsAction = [this] { ++settingsOpened; };
        root = RootView::create(*model, {});
        return root;
    }

    // The root view in a window of the main window's size.
    GtkWidget* showRootView()
    {
        makeRootView();
        presentWindowForTest();
        return root;
    }

    void presentWindowForTest() { m_window = presentWindow(root); }

    RootView& view() { return *RootView::from(root); }
    GtkWidget* content() { return view().contentWidget(); }
    std::string screenName() { return gtk_widget_get_name(content()); }
    GtkWindow* window() { return m_window; }

    // Lets the root view act on changes, which it takes up on the next turn of the main loop.
    bool waitForScreen(std::string const& name)
    {
        return waitFor([&] { return screenName() == name; });
    }

    std::unique_ptr<AppModel> model;
    GtkWidget* root = nullptr;
    int settingsOpened = 0;

private:
    std::filesystem::path m_webRoot;
    std::unique_ptr<ScopedEnvironment> m_webDirectory;
    GtkWindow* m_window = nullptr;
};

inline EngineManager::Info readyInfo(int port = 41787, std::string token = "0123456789abcdef")
{
    EngineManager::Info info;
    info.port = port;
    info.token = std::move(token);
    info.pid = 4242;
    return info;
}

} // namespace vantrel::testing
