#include "core/ai/SecretStore.h"
#include "core/app/AppModel.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Keeps scripts and zoom factors in call order, so a test can check how many calls came as well as
// what they carried. Reloads leave no trace.
struct RecordingPage : Page {
    std::vector<std::string> scripts;
    std::vector<double> zooms;
    void evaluate(std::string const& script) override { scripts.push_back(script); }
    void setZoom(double zoom) override { zooms.push_back(zoom); }
    void reload() override { }
};

struct RecordingHost : AppHost {
    std::optional<Appearance> current;
    int appearanceChanges = 0;
    int presented = 0;
    std::optional<Appearance> appearance() const override { return current; }
    void setAppearance(std::optional<Appearance> appearance) override
    {
        current = appearance;
        ++appearanceChanges;
    }
    void present() override { ++presented; }
};

class AppModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host has to be in place before a model exists, because a stored theme is applied to
        // it during construction.
        AppModel::setHost(&host);
        // No engine program anywhere: a start fails at once instead of launching one.
        BundleInfo::setResourcesDirectory(makeTemporaryDirectory("resources"));
        // Deleting the file does not touch what the shared object already holds in memory; the
        // reload after it drops that too. Both are needed, in this order, for a test to begin
        // without stored values.
        std::filesystem::remove(Preferences::shared().file());
        Preferences::shared().reload();
    }
    // The host is a member of the fixture and dies with it, so the static pointer must not outlive
    // the test.
    void TearDown() override { AppModel::setHost(nullptr); }

    Preferences& preferences() { return Preferences::shared(); }

    RecordingHost host;
};

// The state is a variant and only its Stopped alternative counts here; starting, ready and failed
// engines all read as not stopped.
bool isStopped(AppModel const& model)
{
    return std::holds_alternative<EngineManager::Stopped>(model.engine.state.get());
}

} // namespace

TEST_F(AppModelTest, FirstLaunchIsLocalNotOnboardedAndStartsNoEngine)
{
    AppModel model;
    EXPECT_EQ(model.mode.get(), AppMode::local);
    EXPECT_FALSE(model.onboarded.get());
    EXPECT_EQ(model.zoom.get(), 1.0);
    EXPECT_EQ(model.webGeneration.get(), 0);
    EXPECT_EQ(model.lastPath, "/");
    EXPECT_TRUE(isStopped(model));
    EXPECT_EQ(host.current, std::nullopt);
    // A stored "local" counts as a finished first run, so writing the default here would make the
    // next launch look onboarded.
    EXPECT_EQ(preferences().string(PreferenceKey::mode), std::nullopt) << "initialisation writes no mode";
    // A reverse search from position 0 can match only at the very start, so a result of 0 means
    // the address has this prefix.
    EXPECT_EQ(model.cloudBase.get().rfind("https://", 0), 0u);
}

TEST_F(AppModelTest, InitialisationTable)
{
    struct Case {
        char const* name;
        char const* environmentMode;
        // Null removes the key, while "" stores an empty string; the table has a row for each.
        char const* storedMode;
        AppMode mode;
        bool onboarded;
    };
    // The environment wins over the stored mode, and either one marks the user as onboarded. Only
    // the exact words count: "Cloud" and "team" fall back to local with onboarded false, as if
    // nothing had been set.
    Case const cases[] = {
        { "nothing", nullptr, nullptr, AppMode::local, false },
        { "stored cloud", nullptr, "cloud", AppMode::cloud, true },
        { "stored local", nullptr, "local", AppMode::local, true },
        { "stored in another case", nullptr, "Cloud", AppMode::local, false },
        { "stored empty", nullptr, "", AppMode::local, false },
        { "forced cloud over stored local", "cloud", "local", AppMode::cloud, true },
        { "forced local", "local", nullptr, AppMode::local, true },
        { "unknown forced value", "team", nullptr, AppMode::local, false },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.name);
        ScopedEnvironment environment("VANTREL_MODE", entry.environmentMode);
        // Each row writes or removes the key, so the mode of the row before cannot leak into this
        // one.
        if (entry.storedMode)
            preferences().setString(PreferenceKey::mode, entry.storedMode);
        else
            preferences().remove(PreferenceKey::mode);
        AppModel model;
        EXPECT_EQ(model.mode.get(), entry.mode);
        EXPECT_EQ(model.onboarded.get(), entry.onboarded);
        if (entry.storedMode) {
            EXPECT_EQ(preferences().string(PreferenceKey::mode), entry.storedMode) << "the stored mode is never rewritten";
        }
        // A row that ends in local mode may have begun an engine start, which is brought to an end
        // before its model is destroyed.
        stopAndWait(model.engine);
    }
}

TEST_F(AppModelTest, StoredValuesThatAreEmptyOrOfAnotherType)
{
    preferences().setString(PreferenceKey::cloudBase, "");
    // Text under a key that is read as a number counts as absent, so the zoom falls back to 1.0.
    preferences().setString(PreferenceKey::webZoom, "big");
    AppModel model;
    EXPECT_EQ(model.cloudBase.get(), "") << "an empty stored address stays empty";
    EXPECT_EQ(model.zoom.get(), 1.0);

    preferences().setNumber(PreferenceKey::webZoom, 7.5);
    // A second model is needed because the first took its zoom at construction. The limits of 0.5
    // and 3.0 apply to the zoom steps, not to what is loaded.
    AppModel unbounded;
    EXPECT_EQ(unbounded.zoom.get(), 7.5) << "no bounds apply to a stored zoom";
}

TEST_F(AppModelTest, ModeChangesStartAndStopTheEngine)
{
    AppModel model;
    std::vector<AppMode> seen;
    // Observing does not replay the current value: the model is already local here, yet the list
    // checked at the end begins with cloud.
    auto token = model.mode.observe([&](AppMode mode) { seen.push_back(mode); });

    model.setMode(AppMode::cloud);
    EXPECT_TRUE(model.onboarded.get());
    EXPECT_EQ(model.webGeneration.get(), 1);
    EXPECT_TRUE(isStopped(model)) << "onboarding into the cloud leaves the engine alone";
    EXPECT_EQ(preferences().string(PreferenceKey::mode), "cloud");

    model.setMode(AppMode::cloud);
    EXPECT_EQ(model.webGeneration.get(), 1) << "the same mode changes nothing";

    model.setMode(AppMode::local);
    EXPECT_EQ(model.webGeneration.get(), 2);
    // No main loop runs between the call and this check, so the state has to leave Stopped within
    // setMode itself.
    EXPECT_FALSE(isStopped(model)) << "switching to local starts the engine";

    model.setMode(AppMode::cloud);
    EXPECT_TRUE(isStopped(model)) << "switching to the cloud stops the engine at once";
    EXPECT_EQ(model.webGeneration.get(), 3);
    // Four calls give three entries, because the repeated cloud notifies nobody.
    EXPECT_EQ(seen, (std::vector<AppMode> { AppMode::cloud, AppMode::local, AppMode::cloud }));
}

TEST_F(AppModelTest, CloudModeStartsNoEngineProcess)
{
    ScopedEnvironment forced("VANTREL_MODE", "cloud");
    AppModel model;
    // Gives a start that was merely queued by the constructor time to show itself before the
    // checks.
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(isStopped(model));
    EXPECT_FALSE(model.engine.ownsProcess.get());
}

TEST_F(AppModelTest, WebIdentityFollowsModeGenerationAndTheReadyEngine)
{
    AppModel model;
    EXPECT_EQ(model.webIdentity(), "local|0|-");
    // The last part of the identity is the port and the first six characters of the token, so
    // "abcdefghij" on 41787 gives "41787-abcdef". Without a ready engine it is "-".
    model.engine.state.set(EngineManager::Ready { { 41787, "abcdefghij", 12, {}, {}, {} } });
    EXPECT_EQ(model.webIdentity(), "local|0|41787-abcdef");
    model.engine.state.set(EngineManager::Ready { { 5000, "abc", {}, {}, {}, {} } });
    EXPECT_EQ(model.webIdentity(), "local|0|5000-abc") << "a short token is used whole";
    model.incrementWebGeneration();
    model.engine.state.set(EngineManager::Stopped {});
    EXPECT_EQ(model.webIdentity(), "local|1|-");
}

TEST_F(AppModelTest, ZoomStepsOnTheGridOfTenthsWithinTheLimits)
{
    struct Step {
        double from;
        bool in;
        double to;
    };
    // The results fit rounding to the nearest tenth before stepping: 1.04 becomes 1.0 and then
    // 1.1, and 0.94 becomes 0.9 and then 0.8 rather than 0.84. The limits come last, so 2.95 ends
    // at 3.0 and not at 3.1.
    Step const steps[] = {
        { 1.0, true, 1.1 }, { 2.95, true, 3.0 }, { 3.0, true, 3.0 }, { 0.55, false, 0.5 },
        { 0.5, false, 0.5 }, { 1.0, false, 0.9 }, { 1.04, true, 1.1 }, { 0.94, false, 0.8 },
    };
    AppModel model;
    auto page = std::make_shared<RecordingPage>();
    model.webView = page;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.from);
        model.setZoom(step.from);
        // Drops anything setZoom sent to the page, so the count below covers the step alone.
        page->zooms.clear();
        step.in ? model.zoomIn() : model.zoomOut();
        EXPECT_DOUBLE_EQ(model.zoom.get(), step.to);
        ASSERT_EQ(page->zooms.size(), 1u) << "the result is applied even at a limit";
        EXPECT_DOUBLE_EQ(page->zooms.front(), step.to);
        // The fallback of -1 lies outside the range of zooms, so a missing preference fails the
        // comparison instead of passing by chance.
        EXPECT_DOUBLE_EQ(preferences().number(PreferenceKey::webZoom).value_or(-1), step.to);
    }
    model.webView.reset();
}

TEST_F(AppModelTest, CloudBaseAlwaysPersistsButNotifiesOnlyOnChange)
{
    AppModel model;
    int notified = 0;
    auto token = model.cloudBase.observe([&](std::string const&) { ++notified; });
    model.setCloudBase("https://team.example");
    model.setCloudBase("https://team.example");
    EXPECT_EQ(notified, 1);
    // Removes the stored address behind the model's back. The next call passes the value the model
    // already has, and the key must still come back.
    preferences().remove(PreferenceKey::cloudBase);
    model.setCloudBase("https://team.example");
    EXPECT_EQ(preferences().string(PreferenceKey::cloudBase), "https://team.example");
}

TEST_F(AppModelTest, ApplyThemeStoresTheStringAndSetsTheAppearanceOnlyWhenItDiffers)
{
    AppModel model;
    // Only changes made by applyTheme are to be counted, not any made during construction.
    host.appearanceChanges = 0;
    model.applyTheme("dark");
    EXPECT_EQ(host.current, Appearance::dark);
    model.applyTheme("dark");
    EXPECT_EQ(host.appearanceChanges, 1);
    model.applyTheme("sepia");
    EXPECT_EQ(host.current, std::nullopt) << "an unknown theme follows the system";
    // The unknown name is stored as given, although the host's appearance was cleared for it.
    EXPECT_EQ(preferences().string(PreferenceKey::webTheme), "sepia");
    model.applyTheme("light");
    EXPECT_EQ(host.current, Appearance::light);
}

TEST_F(AppModelTest, TheStoredThemeIsAppliedAtCreation)
{
    preferences().setString(PreferenceKey::webTheme, "dark");
    AppModel model;
    EXPECT_EQ(host.current, Appearance::dark);
}

// A file the app cannot read stays untouched until the user changes something: creating the model
// applies the theme, and the default theme is no reason to write.
TEST_F(AppModelTest, CreatingTheModelOverAnUnreadableFileWritesNothing)
{
    auto file = preferences().file();
    std::filesystem::create_directories(file.parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    preferences().reload();
    {
        AppModel model;
        EXPECT_FALSE(model.onboarded.get());
        model.applyTheme("system");
    }
    EXPECT_TRUE(std::filesystem::is_fifo(file));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".bad.1"));
    std::filesystem::remove(file);
    preferences().reload();
}

namespace {

Task<> keepOutcome(Task<std::optional<std::string>> operation, std::optional<std::optional<std::string>>& outcome)
{
    outcome = co_await std::move(operation);
}

// What a token operation of the model ends with: nothing on success, else the sentence to show.
std::optional<std::string> finish(Task<std::optional<std::string>> operation)
{
    std::optional<std::optional<std::string>> outcome;
    testTasks().spawn(keepOutcome(std::move(operation), outcome));
    EXPECT_TRUE(runMainLoopUntil([&] { return outcome.has_value(); }));
    return outcome.value_or("no answer");
}

} // namespace

// The first-run screen and the settings both keep the token through the model, so a token reads
// the same wherever it was typed, and the page gets what the keyring holds.
TEST_F(AppModelTest, TheCloudTokenIsSavedAndRemovedThroughTheModel)
{
    struct Case {
        AppMode mode;
        bool onboarded;
        char const* typed;
        std::optional<std::string> kept;
        int reloads;
    };
    Case const cases[] = {
        { AppMode::cloud, true, "  tok-123\n", "tok-123", 1 },
        { AppMode::local, true, "tok-456", "tok-456", 0 },
        // Onboarding: finishing it rebuilds the page.
        { AppMode::local, false, "tok-789", "tok-789", 0 },
        { AppMode::cloud, true, " \t \n", std::nullopt, 1 },
    };
    AppModel model;
    for (auto const& test : cases) {
        SCOPED_TRACE(test.typed);
        model.mode.set(test.mode);
        model.onboarded.set(test.onboarded);
        auto generation = model.webGeneration.get();

        EXPECT_EQ(finish(model.saveCloudToken(test.typed)), std::nullopt);
        EXPECT_EQ(model.cloudToken, test.kept);
        EXPECT_TRUE(model.cloudTokenKnown);
        EXPECT_TRUE(SecretStore::exists(SecretItem::cloudToken()));
        EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), test.kept);
        EXPECT_EQ(model.webGeneration.get(), generation + test.reloads);

        EXPECT_EQ(finish(model.removeCloudToken()), std::nullopt);
        EXPECT_EQ(model.cloudToken, std::nullopt);
        EXPECT_FALSE(SecretStore::exists(SecretItem::cloudToken()));
        EXPECT_EQ(model.webGeneration.get(), generation + 2 * test.reloads);
    }

    // A refused token changes nothing: not the keyring, not the page's token, not the page.
    model.mode.set(AppMode::cloud);
    model.onboarded.set(true);
    ASSERT_EQ(finish(model.saveCloudToken("kept")), std::nullopt);
    auto generation = model.webGeneration.get();
    auto refused = finish(model.saveCloudToken(std::string(200000, 't')));
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "This token is too long to keep: it has 200000 characters, and a token can have at most 16384.");
    EXPECT_EQ(model.cloudToken, "kept");
    EXPECT_EQ(SecretStore::read(SecretItem::cloudToken()), "kept");
    EXPECT_EQ(model.webGeneration.get(), generation);
    EXPECT_EQ(finish(model.removeCloudToken()), std::nullopt);
}

TEST_F(AppModelTest, ShortcutsReachTheLinkedPageWithControlHeld)
{
    AppModel model;
    // No page is linked yet. The shortcut is dropped rather than kept for later, which is why the
    // page receives one script below and not two.
    model.dispatchShortcut("b");
    auto page = std::make_shared<RecordingPage>();
    model.webView = page;
    model.dispatchShortcut("b");
    ASSERT_EQ(page->scripts.size(), 1u);
    EXPECT_EQ(page->scripts.front(),
        "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true, "
        "cancelable: true }));");
    model.webView.reset();
}

TEST_F(AppModelTest, OpenSettingsUsesTheApplicationsOpenerAndBringsTheAppForward)
{
    AppModel model;
    int opened = 0;
    model.openSettingsAction = [&] { ++opened; };
    model.openSettings();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(host.presented, 1);
}

TEST_F(AppModelTest, ConfigurationScriptByModeAndEngineState)
{
    AppModel model;
    // The whole text is compared, so the order of the keys matters: they are sorted by name. The
    // base and the token are left out while the engine is not ready.
    EXPECT_EQ(model.configurationScript(),
        R"(window.__VANTREL__ = {"capabilities":["files","agents"],"mode":"local","platform":"linux","shell":"mac","titlebarInset":28};)");
    model.engine.state.set(EngineManager::Ready { { 41787, "secret-token", {}, {}, {}, {} } });
    EXPECT_EQ(model.configurationScript(),
        R"(window.__VANTREL__ = {"base":"http://127.0.0.1:41787","capabilities":["files","agents"],"mode":"local","platform":"linux","shell":"mac","titlebarInset":28,"token":"secret-token"};)");

    model.engine.state.set(EngineManager::Stopped {});
    model.setMode(AppMode::cloud);
    model.setCloudBase("https://team.example");
    EXPECT_EQ(model.configurationScript(),
        R"(window.__VANTREL__ = {"base":"https://team.example","capabilities":["files","agents"],"mode":"cloud","platform":"linux","shell":"mac","titlebarInset":28};)");
    model.cloudToken = "cloud-token";
    // Looks for the token alone, since the rest of the cloud script was compared just above.
    EXPECT_NE(model.configurationScript().find(R"("token":"cloud-token")"), std::string::npos);

    // The byte 0xff cannot occur in UTF-8, so the address cannot be written as JSON. The script
    // then falls back to an empty object and loses the mode and the token as well.
    model.setCloudBase("https://bad\xff");
    EXPECT_EQ(model.configurationScript(), "window.__VANTREL__ = {};");
}
