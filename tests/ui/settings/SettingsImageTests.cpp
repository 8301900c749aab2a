/*
 * Renders each settings pane with the engine ready and failed, in light and dark, and saves the
 * pictures as PNG files. everyShot() builds the combinations and shotName() names both the files
 * and the tests. The engine state is set before the pane is shown, and the saved window picture is
 * then read back to compare one pixel near its corner with the theme's surface colour.
 */
#include "ui/settings/SettingsFixture.h"

#include "ui/theme/Fonts.h"
#include "ui/theme/Theme.h"

namespace vantrel::testing {
namespace {

// Images of every pane in both appearances, with the engine ready and failed, for a person to look
// at; each is also checked for the window's `surface` colour at its edge.
enum class Engine { ready, failed };

struct Shot {
    SettingsPane pane;
    Engine engine;
    Appearance appearance;
};

// The pane's value is used as an index, so settingsTabs must keep the order of SettingsPane. A
// dark shot with a ready engine is the tab's name followed by "-ready-dark".
std::string shotName(Shot const& shot)
{
    return std::string(settingsTabs[std::size_t(shot.pane)].name) + (shot.engine == Engine::ready ? "-ready" : "-failed")
        + (shot.appearance == Appearance::dark ? "-dark" : "-light");
}

// GoogleTest finds this by its name and argument type, and prints the shot's name in messages
// instead of its raw bytes.
void PrintTo(Shot const& shot, std::ostream* out)
{
    *out << shotName(shot);
}

std::filesystem::path settingsArtifactsDirectory()
{
    auto folder = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "settings";
    std::filesystem::create_directories(folder);
    return folder;
}

class SettingsImage : public SettingsTest, public ::testing::WithParamInterface<Shot> { };

TEST_P(SettingsImage, IsSavedForAPersonToLookAt)
{
    registerBundledFonts(BundleInfo::resourcesDirectory() / "web");
    Shot const& shot = GetParam();
    // The default style manager is shared by the whole process, so every shot forces its own
    // scheme and inherits none.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
        shot.appearance == Appearance::dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    if (shot.engine == Engine::ready) {
        ASSERT_TRUE(startEngine());
        // An engine can be ready before its first health answer is in; waiting for it keeps the
        // picture from depending on timing.
        ASSERT_TRUE(runMainLoopUntil([&] { return model->engine.lastHealth.get().has_value(); }));
    } else {
        model->engine.state.set(EngineManager::Failed {
            "The local engine exited before it answered (exit status 1). The end of its log is below.", {}, "" });
    }
    showPane(shot.pane);
    // Gives layout and transitions time to settle before the picture is taken.
    runMainLoopFor(std::chrono::milliseconds(600));

    auto file = settingsArtifactsDirectory() / (shotName(shot) + ".png");
    ASSERT_TRUE(saveSnapshot(view, file));
    EXPECT_EQ(gtk_widget_get_width(view), 640);
    // The whole pane as well, where the window shows it scrolled.
    GtkWidget* pane = paneWidget(shot.pane);
    ASSERT_TRUE(pane);
    ASSERT_TRUE(saveSnapshot(pane, settingsArtifactsDirectory() / (shotName(shot) + "-whole.png")));

    g_autoptr(GdkTexture) texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    ASSERT_TRUE(texture);
    int height = gdk_texture_get_height(texture);
    std::vector<std::uint8_t> data(std::size_t(gdk_texture_get_width(texture)) * height * 4);
    gdk_texture_download(texture, data.data(), std::size_t(gdk_texture_get_width(texture)) * 4);
    // Two rows up from the bottom and two pixels in from the left, at 4 bytes a pixel. For a
    // texture of 640 by 500 that is (498 * 640 + 2) * 4 = byte 1274888.
    auto const* corner = &data[(std::size_t(height - 2) * gdk_texture_get_width(texture) + 2) * 4];
    auto surface = Theme::rgb(ThemeColor::surface, shot.appearance);
    // The downloaded bytes lie as blue, green, red, alpha on a little-endian machine, while the
    // theme's number has red in its high byte, so the indexes run backwards. The tolerance of 2
    // allows for rounding.
    EXPECT_NEAR(corner[2], (surface >> 16) & 0xFF, 2);
    EXPECT_NEAR(corner[1], (surface >> 8) & 0xFF, 2);
    EXPECT_NEAR(corner[0], surface & 0xFF, 2);
}

std::vector<Shot> everyShot()
{
    std::vector<Shot> shots;
    for (auto const& tab : settingsTabs) {
        // Two engine states times two appearances make four shots for a tab, and a tab added to
        // settingsTabs gets its four without a change here.
        for (Engine engine : { Engine::ready, Engine::failed }) {
            for (Appearance appearance : { Appearance::light, Appearance::dark })
                shots.push_back({ tab.pane, engine, appearance });
        }
    }
    return shots;
}

INSTANTIATE_TEST_SUITE_P(EveryPane, SettingsImage, ::testing::ValuesIn(everyShot()), [](auto const& info) {
    std::string name = shotName(info.param);
    // GoogleTest allows no hyphens in parameter names, so "-ready-dark" becomes "readydark".
    std::erase(name, '-');
    return name;
});

} // namespace
} // namespace vantrel::testing
