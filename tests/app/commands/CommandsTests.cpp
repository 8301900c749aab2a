#include "app/commands/CommandsFixture.h"

namespace vantrel::testing {
namespace {

TEST_F(CommandsTest, EveryAcceleratorReachesItsActionWhileThePageHasTheFocus)
{
    model->lastPath = "/chats/7";
    open();
    if (!onWayland()) {
        Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        XSetInputFocus(xdisplay(), xid, RevertToParent, CurrentTime);
        XSync(xdisplay(), False);
    }
    focusPage();

    struct Case {
        std::vector<KeySym> modifiers;
        KeySym key;
        char const* action;
    };
    std::vector<Case> const cases = {
        { { XK_Control_L }, XK_n, "app.new-chat" },
        { { XK_Control_L }, XK_k, "app.command-palette" },
        { { XK_Control_L }, XK_b, "app.toggle-sidebar" },
        { { XK_Control_L }, XK_0, "app.actual-size" },
        { { XK_Control_L }, XK_equal, "app.zoom-in" },
        { { XK_Control_L, XK_Shift_L }, XK_equal, "app.zoom-in" }, // Control and plus
        { { XK_Control_L }, XK_KP_Add, "app.zoom-in" },
        { { XK_Control_L }, XK_minus, "app.zoom-out" },
        { { XK_Control_L }, XK_KP_Subtract, "app.zoom-out" },
        { { XK_Control_L, XK_Alt_L }, XK_1, "app.mode::local" },
        { { XK_Control_L, XK_Alt_L }, XK_2, "app.mode::cloud" },
        { { XK_Control_L }, XK_comma, "app.preferences" },
        { { XK_Control_L }, XK_q, "app.quit" },
        { { XK_Control_L }, XK_r, "app.reload" },
        { { XK_Control_L, XK_Shift_L }, XK_r, "app.restart-web-view" },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.action);
        focusPage();
        if (std::string(testCase.action) == "app.reload")
            expectThePageSawOnlyTheCommandsKeys();
        activated.clear();
        press(testCase.modifiers, testCase.key);
        EXPECT_TRUE(runMainLoopUntil([&] { return !activated.empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(activated, std::vector<std::string> { testCase.action });
        // A reload brings a new document; wait for it before the next key.
        if (std::string(testCase.action) == "app.reload") {
            ASSERT_TRUE(waitForDocument());
        }
    }
}

TEST_F(CommandsTest, TheMenuBarShowsWithAltOrF10AboveThePage)
{
    container = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
    applyWindowChrome(window, container->widget());
    installMenuBar(window, commands->menuBar());
    gtk_window_present(window);
    ASSERT_TRUE(waitForDocument());
    focusPage();
    EXPECT_FALSE(menuBarShown(window)) << "hidden at first";

    auto settled = [&](bool shown) {
        return runMainLoopUntil([&] {
            return menuBarShown(window) == shown && gtk_revealer_get_child_revealed(GTK_REVEALER(gtk_widget_get_parent(menuBar(window)))) == shown;
        }, std::chrono::seconds(10));
    };
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    // The bar sits above the page and pushes it down: the page's top bar and the window buttons
    // stay uncovered.
    graphene_rect_t bar, page, buttons;
    ASSERT_TRUE(gtk_widget_compute_bounds(menuBar(window), GTK_WIDGET(window), &bar));
    ASSERT_TRUE(gtk_widget_compute_bounds(container->widget(), GTK_WIDGET(window), &page));
    ASSERT_TRUE(gtk_widget_compute_bounds(windowControls(window), GTK_WIDGET(window), &buttons));
    EXPECT_GT(bar.size.height, 10);
    EXPECT_GE(page.origin.y, bar.origin.y + bar.size.height - 0.5);
    EXPECT_GE(buttons.origin.y, bar.origin.y + bar.size.height - 0.5);
    saveSnapshot(GTK_WIDGET(window), screenArtifactsDirectory() / "menu-bar.png");

    press({}, XK_Escape);
    EXPECT_TRUE(settled(false));

    // A lone tap of Alt keeps the bar; another puts it away. Alt as part of a shortcut leaves none.
    press({}, XK_Alt_L);
    EXPECT_TRUE(settled(true));
    press({}, XK_Alt_L);
    EXPECT_TRUE(settled(false));
    activated.clear();
    press({ XK_Control_L, XK_Alt_L }, XK_2);
    ASSERT_TRUE(runMainLoopUntil([&] { return !activated.empty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(settled(false));

    // Chosen from the bar, a command runs and the bar goes away once the focus is back on the page.
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    EXPECT_TRUE(runMainLoopUntil([&] {
        GtkWidget* focus = gtk_window_get_focus(window);
        return focus && gtk_widget_is_ancestor(focus, menuBar(window));
    }, std::chrono::seconds(10))) << "F10 gives the bar the keyboard";
    // The first menu opens from the keyboard and shows its items with their keys.
    press({}, XK_Return);
    GtkWidget* menu = nullptr;
    EXPECT_TRUE(runMainLoopUntil([&] {
        auto open = findAll(menuBar(window), [](GtkWidget* widget) { return GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_mapped(widget); });
        menu = open.size() == 1 ? open.front() : nullptr;
        return menu != nullptr;
    }, std::chrono::seconds(10)));
    if (menu) {
        runMainLoopFor(std::chrono::milliseconds(300));
        EXPECT_TRUE(showsText(menu, "About Vantrel Studio"));
        EXPECT_TRUE(showsText(menu, "Ctrl+Q"));
        saveSnapshot(menu, screenArtifactsDirectory() / "menu-application.png");
        press({}, XK_Escape);
    }
    focusPage();
    EXPECT_TRUE(settled(false));
}

// Checks both directions: setMode on the model must show in the action's state, and activating the
// action must change the model. The fixture starts in cloud mode.
TEST_F(CommandsTest, TheModeItemsFollowTheModelBothWays)
{
    EXPECT_EQ(modeState(), "cloud");
    EXPECT_FALSE(enabled("restart-engine")) << "no local engine to restart in cloud mode";

    model->setMode(AppMode::local);
    EXPECT_EQ(modeState(), "local");
    EXPECT_TRUE(enabled("restart-engine"));

    // Alt-Control-2 from local mode switches to cloud and stops the engine; again, nothing changes.
    activate("mode", g_variant_new_string("cloud"));
    EXPECT_EQ(model->mode.get(), AppMode::cloud);
    EXPECT_EQ(modeState(), "cloud");
    EXPECT_FALSE(enabled("restart-engine"));
    EXPECT_TRUE(std::holds_alternative<EngineManager::Stopped>(model->engine.state.get()));
    // The generation is what a web view restart counts up. If choosing the current mode raised it,
    // the page would be rebuilt for nothing.
    auto generation = model->webGeneration.get();
    activate("mode", g_variant_new_string("cloud"));
    EXPECT_EQ(model->webGeneration.get(), generation);
    EXPECT_EQ(model->mode.get(), AppMode::cloud);

    // The other commands are always there; "Check for Updates…" only when updates are on.
    for (char const* name : { "about", "new-chat", "command-palette", "toggle-sidebar", "reload", "restart-web-view", "actual-size",
             "zoom-in", "zoom-out", "engine-settings", "install-command-line-tool", "website", "show-engine-log" })
        EXPECT_TRUE(enabled(name)) << name;
    EXPECT_FALSE(enabled("check-for-updates"));
    activate("about");
    EXPECT_EQ(abouts, 1);

    UpdateConfiguration on;
    on.feedURL = "https://updates.example.com/appcast.xml";
    on.configured = true;
    Updater configured(on, "bWFkZSB1cCBrZXkgZm9yIHRlc3RzIDMyIGJ5dGVzISE=", {});
    // Assignment alone would construct the new object while the old one still served the same
    // application, so the old one goes first.
    commands.reset();
    commands = std::make_unique<AppCommands>(application, *model, configured, [] { });
    EXPECT_TRUE(enabled("check-for-updates"));
    // The local updater ends with this test body, before TearDown runs, so the commands that refer
    // to it must be gone by then.
    commands.reset();
}

TEST_F(CommandsTest, ZoomStepsAndTheCommandsScripts)
{
    open();
    // Control-= five times from 1.0 gives 1.5, also on the page; Control-minus at 0.5 stays there.
    for (int step = 0; step < 5; ++step)
        activate("zoom-in");
    // Five steps of 0.1 can leave a rounding error in binary, which EXPECT_DOUBLE_EQ tolerates
    // within a few units in the last place.
    EXPECT_DOUBLE_EQ(model->zoom.get(), 1.5);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(view()), 1.5);
    model->setZoom(0.5);
    activate("zoom-out");
    EXPECT_DOUBLE_EQ(model->zoom.get(), 0.5);
    activate("actual-size");
    EXPECT_DOUBLE_EQ(model->zoom.get(), 1.0);
    EXPECT_EQ(Preferences::shared().number(PreferenceKey::webZoom), 1.0);

    // "New Chat" goes to the root route through the page's router.
    run("history.replaceState(null, '', '/chats/7');");
    // Calling replaceState fires no popstate, so the count of 1 awaited here comes from this
    // command alone.
    activate("new-chat");
    EXPECT_TRUE(waitFor("location.pathname === '/' && popstates === 1"));

    // Without the palette hook the palette opens by Control-K; "Toggle Sidebar" is Control-B.
    activate("command-palette");
    activate("toggle-sidebar");
    EXPECT_TRUE(waitFor("keys.length === 2"));
    EXPECT_EQ(call("return keys;"), nlohmann::json::parse(R"([{"key":"k","ctrl":true,"meta":false,"trusted":false},
        {"key":"b","ctrl":true,"meta":false,"trusted":false}])"));

    // With the hook, only the hook runs.
    run("location.replace('vantrel-app://app/?hook');");
    // The old document still answers scripts until the new one replaces it. Waiting for the query,
    // the complete state and the hook keeps the command from reaching the old page, and the
    // counters start again at zero.
    ASSERT_TRUE(waitFor("location.search === '?hook' && document.readyState === 'complete' && !!window.__VANTREL_HOOKS__"));
    activate("command-palette");
    EXPECT_TRUE(waitFor("palettes === 1"));
    // A stray Control-K cannot be waited for, so the page gets 200 ms in which one could arrive
    // before the counts are read.
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(call("return [palettes, keys.length];"), nlohmann::json::parse("[1, 0]"));
}

TEST_F(CommandsTest, ReloadKeepsTheWebViewAndRestartKeepsTheRoute)
{
    model->lastPath = "/files";
    open();
    // A property set on window lives as long as its document. Its disappearance below shows that a
    // new document was loaded, even though the address is unchanged.
    run("window.marker = 1;");
    ASSERT_TRUE(waitFor("window.marker === 1"));
    WebKitWebView* before = view();
    activate("reload");
    EXPECT_TRUE(waitFor("document.readyState === 'complete' && window.marker === undefined"));
    EXPECT_EQ(view(), before) << "the same web view reloads in place";

    // "Restart Web View" asks for a new web view; the new one opens the same route.
    auto generation = model->webGeneration.get();
    activate("restart-web-view");
    // The command only raises the generation. The test then does the replacing itself by
    // dismantling the container and opening another, which takes its route from lastPath.
    EXPECT_EQ(model->webGeneration.get(), generation + 1);
    EXPECT_EQ(model->lastPath, "/files");
    container->dismantle();
    open();
    EXPECT_NE(view(), before);
    EXPECT_EQ(call("return location.pathname;"), "/files");

    // Without a web view the page commands do nothing and zoom still persists.
    container->dismantle();
    container.reset();
    activate("reload");
    activate("new-chat");
    activate("zoom-in");
    EXPECT_DOUBLE_EQ(model->zoom.get(), 1.1);
}

TEST_F(CommandsTest, WebsiteSettingsAndTheCommandLineToolHook)
{
    installRecordingHandler({ "x-scheme-handler/https" });
    auto resources = makeTemporaryDirectory("resources");
    writeFile(resources / "info.json", R"({"VantrelWebsiteURL": "https://vantrel.app"})");
    BundleInfo::setResourcesDirectory(resources);
    activate("website");
    EXPECT_TRUE(runMainLoopUntil([] { return !handledAddresses().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(handledAddresses(), std::vector<std::string> { "https://vantrel.app" });

    // An address that does not parse opens nothing.
    writeFile(resources / "info.json", R"({"VantrelWebsiteURL": "not an address"})");
    BundleInfo::setResourcesDirectory(resources);
    activate("website");
    // There is no event for an address that was not opened, so the test waits half a second and
    // checks that the count still stands at the one from before.
    runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(handledAddresses().size(), 1u);

    int settings = 0;
    model->openSettingsAction = [&] { ++settings; };
    activate("engine-settings");
    EXPECT_EQ(settings, 1);

    activate("install-command-line-tool"); // without the agent bridge's hook: nothing
    int installs = 0;
    model->installCommandLineToolAction = [&] { ++installs; };
    activate("install-command-line-tool");
    EXPECT_EQ(installs, 1);
}

TEST_F(CommandsTest, ShowEngineLogSelectsTheLogOrTheDataFolder)
{
    // Runs the test below by its full name in a child process with a bus of its own, so the name
    // here must follow any renaming of that test.
    auto outcome = runOnABareBus("CommandsTest.ChildShowsTheEngineLog");
    EXPECT_TRUE(outcome.passed) << outcome.output;
}

TEST_F(CommandsTest, ChildShowsTheEngineLog)
{
    VANTREL_SKIP_UNLESS_CHILD_PROCESS();
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    FileManagerPeer fileManager(bus);
    ASSERT_TRUE(runMainLoopUntil([&] { return fileManager.owned; }));

    // Before the engine ever ran: the data folder, created for the occasion.
    std::filesystem::remove_all(engine::dataDirectory());
    activate("show-engine-log");
    ASSERT_TRUE(runMainLoopUntil([&] { return fileManager.shown.size() == 1; }));
    EXPECT_TRUE(std::filesystem::is_directory(engine::dataDirectory()));
    g_autofree char* folder = g_filename_to_uri(engine::dataDirectory().c_str(), nullptr, nullptr);
    EXPECT_EQ(fileManager.shown[0], std::string("ShowItems ") + folder);

    // With a log: the log itself.
    std::filesystem::create_directories(engine::logFilePath().parent_path());
    writeFile(engine::logFilePath(), "started\n");
    activate("show-engine-log");
    ASSERT_TRUE(runMainLoopUntil([&] { return fileManager.shown.size() == 2; }));
    g_autofree char* log = g_filename_to_uri(engine::logFilePath().c_str(), nullptr, nullptr);
    EXPECT_EQ(fileManager.shown[1], std::string("ShowItems ") + log);
}

} // namespace
} // namespace vantrel::testing
