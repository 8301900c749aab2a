/*
 * Renders the root view in seven prepared states, each in light and dark, saves a PNG of each and
 * compares one pixel near its lower left corner with the theme's background. everyShot() crosses
 * states with appearances, which gives fourteen runs. A run forces the colour scheme, lets
 * prepare() put files and model in place, builds the view, and then lets act() work the controls
 * that exist only once the view is shown. The pixel is read back from the saved file, so the check
 * covers what a person will open.
 */
#include "ui/ScreenFixture.h"

#include "core/platform/Preferences.h"
#include "ui/theme/Fonts.h"
#include "ui/theme/Theme.h"

#include <cstdint>

namespace vantrel::testing {
namespace {

// Images of every screen in both appearances, for a person to compare with the design; each is
// also checked for the window's background colour at its edge.
enum class Screen { missingWebApp, onboarding, onboardingCloudError, damagedSettings, starting, stopped, failedWithDetails };

struct Shot {
    Screen screen;
    char const* name;
    Appearance appearance;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failure
// names "onboarding-dark" instead of dumping bytes.
void PrintTo(Shot const& shot, std::ostream* out)
{
    *out << shot.name << (shot.appearance == Appearance::dark ? "-dark" : "-light");
}

class ScreenImage : public ScreenTest, public ::testing::WithParamInterface<Shot> {
protected:
    void SetUp() override
    {
        // The app registers the web app's fonts before its first window; so do these images.
        registerBundledFonts(BundleInfo::resourcesDirectory() / "web");
        ScreenTest::SetUp();
    }

    void prepare(Screen screen)
    {
        switch (screen) {
        case Screen::missingWebApp:
            removeWebApp();
            break;
        case Screen::onboarding:
        case Screen::onboardingCloudError:
            break;
        case Screen::damagedSettings:
            // The JSON breaks off after the key, so it cannot be parsed. The order counts: the
            // file is damaged, the shared preferences read it again, and only then is a new model
            // made.
            writeFile(Preferences::shared().file(), "{\"mode\": ");
            Preferences::shared().reload();
            model = std::make_unique<AppModel>();
            break;
        case Screen::starting:
            onboard(AppMode::local);
            // The state is written straight into the engine manager, so the picture needs no
            // engine that is really starting.
            model->engine.state.set(EngineManager::Starting { "Starting the local engine…" });
            break;
        case Screen::stopped:
            onboard(AppMode::local);
            break;
        case Screen::failedWithDetails:
            onboard(AppMode::local);
            model->engine.state.set(EngineManager::Failed {
                "Vantrel Studio couldn't find its local engine (vantrel-studio-api). Set its path in Engine Settings, or set "
                "VANTREL_STUDIO_API_PATH.",
                { "/usr/lib/vantrel-studio/engine/vantrel-studio-api", "/home/user/.local/bin/vantrel-studio-api",
                    "/usr/local/bin/vantrel-studio-api" },
                "2024-05-01T10:00:00Z starting vantrel-studio-api on 127.0.0.1:41787\nlistening\nerror: the database folder "
                "is not writable\nexit 1\n(and a long line that goes on and on to show how the log area wraps what does not fit "
                "into its width)\nline\nline\nline\nline\nline\nline\nline" });
            break;
        }
    }

    // Needs the view on screen, because it finds its controls by their text; the other states pass
    // through untouched. A failed ASSERT leaves only this function, not the test that called it.
    void act(Screen screen)
    {
        if (screen == Screen::onboardingCloudError) {
            click(findButton(content(), "Cloud"));
            type(findField(content(), "Workspace address"), "http://team.example.com");
            type(findField(content(), "Access token"), "secret-token");
            click(findButton(content(), "Sign in"));
        }
        if (screen == Screen::failedWithDetails) {
            click(findButton(content(), "Details"));
            auto revealers = findAll(content(), [](GtkWidget* widget) { return GTK_IS_REVEALER(widget); });
            ASSERT_EQ(revealers.size(), 1u);
            // child-revealed turns true only when the reveal animation has ended, so the picture
            // does not catch it half open.
            ASSERT_TRUE(waitFor([&] { return gtk_revealer_get_child_revealed(GTK_REVEALER(revealers.front())); }));
        }
    }
};

// The point must lie inside the texture, as nothing checks it. Colours come premultiplied by
// alpha, which makes no difference for an opaque pixel.
GdkRGBA pixel(GdkTexture* texture, int x, int y)
{
    int width = gdk_texture_get_width(texture);
    int height = gdk_texture_get_height(texture);
    std::vector<std::uint8_t> data(std::size_t(width) * height * 4);
    gdk_texture_download(texture, data.data(), std::size_t(width) * 4);
    // Downloads are in the memory format of cairo's ARGB32, little endian: B, G, R, A.
    auto const* at = &data[(std::size_t(y) * width + x) * 4];
    // Bytes 51, 102, 255, 255 give red 1.0, green 0.4, blue 0.2 and alpha 1.0.
    return { at[2] / 255.f, at[1] / 255.f, at[0] / 255.f, at[3] / 255.f };
}

TEST_P(ScreenImage, IsSavedForAPersonToLookAt)
{
    Shot const& shot = GetParam();
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
        shot.appearance == Appearance::dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    prepare(shot.screen);
    showRootView();
    act(shot.screen);
    // Let transitions settle and the window draw its final frame.
    runMainLoopFor(std::chrono::milliseconds(400));

    std::string name = std::string(shot.name) + (shot.appearance == Appearance::dark ? "-dark" : "-light") + ".png";
    auto file = screenArtifactsDirectory() / name;
    ASSERT_TRUE(saveSnapshot(root, file));
    ASSERT_EQ(gtk_widget_get_width(root), 1320);
    ASSERT_EQ(gtk_widget_get_height(root), 860);

    g_autoptr(GdkTexture) texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    ASSERT_TRUE(texture);
    GdkRGBA corner = pixel(texture, 2, 858);
    GdkRGBA expected = Theme::color(ThemeColor::background, shot.appearance);
    // Colours are stored in 8 bits, so a channel one step off still passes and one two steps off
    // fails.
    EXPECT_NEAR(corner.red, expected.red, 1.5 / 255);
    EXPECT_NEAR(corner.green, expected.green, 1.5 / 255);
    EXPECT_NEAR(corner.blue, expected.blue, 1.5 / 255);
}

std::vector<Shot> everyShot()
{
    std::vector<Shot> shots;
    std::pair<Screen, char const*> const screens[] = {
        { Screen::missingWebApp, "missing-web-app" },
        { Screen::onboarding, "onboarding" },
        { Screen::onboardingCloudError, "onboarding-cloud-error" },
        { Screen::damagedSettings, "onboarding-damaged-settings" },
        { Screen::starting, "engine-starting" },
        { Screen::stopped, "engine-stopped" },
        { Screen::failedWithDetails, "engine-failed-details" },
    };
    for (auto const& [screen, name] : screens) {
        for (Appearance appearance : { Appearance::light, Appearance::dark })
            shots.push_back({ screen, name, appearance });
    }
    return shots;
}

// Test names may not hold dashes, so "engine-stopped" in dark becomes "enginestoppedDark". The
// names must stay distinct once the dashes are gone.
INSTANTIATE_TEST_SUITE_P(EveryScreen, ScreenImage, ::testing::ValuesIn(everyShot()), [](auto const& info) {
    std::string name = info.param.name;
    std::erase(name, '-');
    return name + (info.param.appearance == Appearance::dark ? "Dark" : "Light");
});

} // namespace
} // namespace vantrel::testing
