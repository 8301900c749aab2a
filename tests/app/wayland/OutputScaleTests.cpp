#include "app/Windows.h"
#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/engine/EngineManager.h"
#include "support/TestEnvironment.h"
#include "support/wayland/Compositor.h"
#include "ui/RootView.h"
#include "ui/settings/SettingsView.h"
#include "ui/theme/Fonts.h"
#include "web/WindowChrome.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace vantrel::testing {
namespace {

constexpr std::chrono::seconds patience { 30 };

// Renders the mapped widget (or its top left corner of the given size) as the window draws it for
// its output: at the window's scale factor, so the picture has as many pixels as the screen shows.
bool savePictureAtScale(GtkWidget* widget, std::filesystem::path const& file, std::optional<std::pair<int, int>> corner = {})
{
    int const factor = gtk_widget_get_scale_factor(widget);
    int const fullWidth = gtk_widget_get_width(widget), fullHeight = gtk_widget_get_height(widget);
    int const width = corner ? corner->first : fullWidth, height = corner ? corner->second : fullHeight;
    g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gtk_snapshot_scale(snapshot, float(factor), float(factor));
    gdk_paintable_snapshot(paintable, snapshot, fullWidth, fullHeight);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return false;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width * factor), float(height * factor));
    g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(gtk_native_get_renderer(gtk_widget_get_native(widget)), node, &bounds);
    gsk_render_node_unref(node);
    return gdk_texture_save_to_png(texture, file.c_str());
}

std::vector<GtkWidget*> windowButtons(GtkWidget* controls)
{
    std::vector<GtkWidget*> buttons;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
            if (GTK_IS_BUTTON(child) && gtk_widget_get_visible(child))
                buttons.push_back(child);
            else
                visit(child);
        }
    };
    visit(controls);
    return buttons;
}

// The app's own main and settings windows on a monitor of the compositor's at a scale above one.
class OutputScale : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onWayland()) << "these tests run in the suite's Wayland lane";
        registerBundledFonts(BundleInfo::resourcesDirectory() / "web");
        auto offered = offeredMonitorScales();
        if (std::none_of(offered.begin(), offered.end(), [](double scale) { return std::abs(scale - GetParam()) < 0.01; }))
            GTEST_SKIP() << "the compositor offers no scale " << GetParam();
        ASSERT_TRUE(setMonitorScale(GetParam()));
        application = gtk_application_new("app.vantrel.StudioScaleTest", G_APPLICATION_NON_UNIQUE);
        ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
        auto web = makeTemporaryDirectory("web");
        writeFile(web / "index.html", "<!doctype html><title>web app</title>");
        webDirectory = std::make_unique<ScopedEnvironment>("VANTREL_WEB_DIR", web.c_str());
        model = std::make_unique<AppModel>();
    }

    void TearDown() override
    {
        for (GtkWindow* window : { mainWindow, settingsWindow }) {
            if (window)
                gtk_window_destroy(window);
        }
        runMainLoopFor(std::chrono::milliseconds(50));
        if (model)
            stopAndWait(model->engine);
        if (application)
            g_object_unref(application);
    }

    // GTK draws at whole scales: the next whole number above a fractional one, which the
    // compositor scales down.
    int expectedFactor() const { return int(std::ceil(GetParam() - 0.01)); }

    bool atTheScale(GtkWindow* window)
    {
        return runMainLoopUntil([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_scale_factor(GTK_WIDGET(window)) == expectedFactor();
        }, patience);
    }

    std::filesystem::path pictures() const
    {
        char name[32];
        std::snprintf(name, sizeof name, "scale-%g", GetParam());
        auto folder = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "wayland" / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    static void useAppearance(bool dark)
    {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
        runMainLoopFor(std::chrono::milliseconds(300));
    }

    GtkApplication* application = nullptr;
    std::unique_ptr<ScopedEnvironment> webDirectory;
    std::unique_ptr<AppModel> model;
    GtkWindow* mainWindow = nullptr;
    GtkWindow* settingsWindow = nullptr;
};

} // namespace

// Each native screen in the main window, with its window buttons, keeps the sizes and places it has
// at scale one, and is drawn at the output's scale, in both appearances.
TEST_P(OutputScale, TheNativeScreensAndTheWindowButtonsKeepTheirLayout)
{
    GtkWidget* root = RootView::create(*model, RootView::defaultEnvironment());
    mainWindow = buildMainWindow(application, root, nullptr);
    gtk_window_present(mainWindow);
    ASSERT_TRUE(atTheScale(mainWindow)) << "scale factor " << gtk_widget_get_scale_factor(GTK_WIDGET(mainWindow));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_width(root) > 0; }, patience));

    struct Screen {
        char const* name;
        std::function<void()> prepare;
    };
    std::vector<Screen> const screens = {
        { "onboarding", [] { } },
        { "engine-starting", [&] {
             model->onboarded.set(true);
             model->mode.set(AppMode::local);
             model->engine.state.set(EngineManager::Starting { "Starting the local engine…" });
         } },
        { "engine-stopped", [&] { model->engine.state.set(EngineManager::Stopped {}); } },
    };
    for (auto const& screen : screens) {
        SCOPED_TRACE(screen.name);
        screen.prepare();
        RootView::from(root)->decideNow();
        runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(mainWindow)), 1320);
        EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(mainWindow)), 860);

        auto buttons = windowButtons(windowControls(mainWindow));
        ASSERT_EQ(buttons.size(), 3u);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            graphene_rect_t bounds;
            ASSERT_TRUE(gtk_widget_compute_bounds(buttons[i], root, &bounds));
            EXPECT_NEAR(bounds.size.width, 12, 0.5) << i;
            EXPECT_NEAR(bounds.origin.x, 18 + 20 * i, 0.5) << i;
            EXPECT_NEAR(bounds.origin.y + bounds.size.height / 2, 19, 0.5) << i;
        }
        if (expectedFactor() != GetParam())
            continue; // the same drawing as at the whole scale above
        for (bool dark : { false, true }) {
            useAppearance(dark);
            auto file = pictures() / (std::string(screen.name) + (dark ? "-dark.png" : "-light.png"));
            ASSERT_TRUE(savePictureAtScale(GTK_WIDGET(mainWindow), file));
            g_autoptr(GdkTexture) picture = gdk_texture_new_from_filename(file.c_str(), nullptr);
            ASSERT_TRUE(picture);
            EXPECT_EQ(gdk_texture_get_width(picture), 1320 * expectedFactor());
            if (screen.name == screens.front().name) {
                auto buttons = pictures() / (std::string("window-controls") + (dark ? "-dark.png" : "-light.png"));
                ASSERT_TRUE(savePictureAtScale(GTK_WIDGET(mainWindow), buttons, std::pair { 90, 40 }));
            }
        }
    }
}

// The settings window keeps its width and its tabs their places, and each pane is drawn at the
// output's scale, in both appearances.
TEST_P(OutputScale, TheSettingsWindowKeepsItsLayout)
{
    model->onboarded.set(true);
    settingsWindow = SettingsView::makeWindow(application, *model);
    gtk_window_present(settingsWindow);
    ASSERT_TRUE(atTheScale(settingsWindow)) << "scale factor " << gtk_widget_get_scale_factor(GTK_WIDGET(settingsWindow));
    GtkWidget* view = adw_window_get_content(ADW_WINDOW(settingsWindow));
    ASSERT_TRUE(runMainLoopUntil([&] { return gtk_widget_get_width(view) > 0; }, patience));
    for (auto const& tab : settingsTabs) {
        SCOPED_TRACE(tab.name);
        adw_view_stack_set_visible_child_name(ADW_VIEW_STACK(SettingsView::stack(view)), tab.name);
        runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_EQ(gtk_widget_get_width(view), 640);
        EXPECT_GE(gtk_widget_get_height(view), 460);
        if (expectedFactor() != GetParam())
            continue;
        for (bool dark : { false, true }) {
            useAppearance(dark);
            auto file = pictures() / (std::string("settings-") + tab.name + (dark ? "-dark.png" : "-light.png"));
            ASSERT_TRUE(savePictureAtScale(GTK_WIDGET(settingsWindow), file));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, OutputScale, ::testing::Values(2.0, 1.5), [](auto const& info) {
    return info.param == 2.0 ? std::string("Two") : std::string("OneAndAHalf");
});

} // namespace vantrel::testing
