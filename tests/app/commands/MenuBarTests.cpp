#include "app/commands/CommandsFixture.h"

namespace vantrel::testing {
namespace {

// The menu bar over a page in a window of the main window's smallest size.
class MenuBarTest : public CommandsTest {
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        container = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
        slot = adw_bin_new();
        gtk_widget_set_size_request(slot, 880, 560);
        adw_bin_set_child(ADW_BIN(slot), container->widget());
        applyWindowChrome(window, slot);
        installMenuBar(window, commands->menuBar());
        gtk_window_set_default_size(window, 880, 560);
        gtk_window_present(window);
        ASSERT_TRUE(waitForDocument());
        focusPage();
    }

    // A new web view for each mode, as the root view makes one, a moment after the switch.
    void rebuildThePageOnModeChanges()
    {
        m_modeObserver = model->mode.observe([this](AppMode) {
            g_idle_add_once([](gpointer self) {
                auto* test = static_cast<MenuBarTest*>(self);
                test->container->dismantle();
                test->container = std::make_unique<WebContainer>(test->model->webHost(), test->webRoot, test->services);
                adw_bin_set_child(ADW_BIN(test->slot), test->container->widget());
                gtk_widget_grab_focus(GTK_WIDGET(test->view()));
            }, this);
        });
    }

    bool settled(bool shown)
    {
        return runMainLoopUntil([&] {
            return menuBarShown(window) == shown
                && gtk_revealer_get_child_revealed(GTK_REVEALER(gtk_widget_get_parent(menuBar(window)))) == shown;
        }, std::chrono::seconds(10));
    }

    bool pageHasTheKeyboard()
    {
        GtkWidget* focus = gtk_window_get_focus(window);
        return focus && (focus == GTK_WIDGET(view()) || gtk_widget_is_ancestor(focus, GTK_WIDGET(view())));
    }

    // The one open menu (that shows `text`, when given), once it is on screen.
    GtkWidget* openMenu(char const* text = nullptr)
    {
        GtkWidget* menu = nullptr;
        runMainLoopUntil([&] {
            auto open = findAll(menuBar(window), [](GtkWidget* widget) { return GTK_IS_POPOVER_MENU(widget) && gtk_widget_get_mapped(widget); });
            menu = open.size() == 1 ? open.front() : nullptr;
            return menu && (!text || showsText(menu, text));
        }, std::chrono::seconds(5));
        return menu && (!text || showsText(menu, text)) ? menu : nullptr;
    }

    // The menu item showing `text`, in the open menu.
    GtkWidget* item(GtkWidget* menu, char const* text)
    {
        GtkWidget* at = findLabel(menu, text);
        while (at && !gtk_widget_get_focusable(at))
            at = gtk_widget_get_parent(at);
        return at;
    }

    bool isFocus(GtkWidget* widget) { return gtk_window_get_focus(window) == widget; }

    std::string focusName()
    {
        GtkWidget* focus = gtk_window_get_focus(window);
        if (!focus)
            return "none";
        std::string name = G_OBJECT_TYPE_NAME(focus);
        for (GtkWidget* label : findAll(focus, [](GtkWidget* widget) { return GTK_IS_LABEL(widget); }))
            name += std::string(" ") + gtk_label_get_text(GTK_LABEL(label));
        return name;
    }

    GtkWidget* slot = nullptr;
    std::shared_ptr<void> m_modeObserver;

    // Waits for the first command the actions recorded.
    bool ran(char const* action)
    {
        return runMainLoopUntil([&] { return !activated.empty(); }, std::chrono::seconds(10)) && activated.front() == action;
    }
};

TEST_F(MenuBarTest, DownOpensTheFocusedMenuAndTheBarNeverGrowsTheWindow)
{
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(window)), 560);
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(window)), 560) << "the bar pushes the page down inside the window";
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window)), 880);
    for (auto scheme : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        runMainLoopFor(std::chrono::milliseconds(300));
        auto file = screenArtifactsDirectory() / (std::string("menu-bar-smallest-") + (scheme == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light") + ".png");
        EXPECT_TRUE(saveSnapshot(GTK_WIDGET(window), file)) << file;
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);

    press({}, XK_Down);
    GtkWidget* menu = openMenu();
    ASSERT_TRUE(menu) << "Down opens the focused menu";
    EXPECT_TRUE(menuBarShown(window));
    runMainLoopFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(showsText(menu, "About Vantrel Studio"));
    press({}, XK_Escape);
    EXPECT_TRUE(settled(false));
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(window)), 560);

    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    press({}, XK_Up);
    EXPECT_TRUE(openMenu()) << "and so does Up";
    press({}, XK_Escape);
    EXPECT_TRUE(settled(false));
}

// After a command, by keyboard or by mouse, the bar goes away and the keyboard is the page's again.
TEST_F(MenuBarTest, ACommandPutsTheBarAwayAndGivesThePageTheKeyboard)
{
    // F10, Return for the first menu, Right to the File menu, Return on its first item.
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    press({}, XK_Return);
    ASSERT_TRUE(openMenu("About Vantrel Studio"));
    press({}, XK_Right);
    GtkWidget* menu = openMenu("New Chat");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(runMainLoopUntil([&] { return isFocus(item(menu, "New Chat")); }, std::chrono::seconds(5))) << focusName();
    activated.clear();
    press({}, XK_Return);
    EXPECT_TRUE(ran("app.new-chat"));
    EXPECT_TRUE(settled(false));
    EXPECT_TRUE(runMainLoopUntil([&] { return pageHasTheKeyboard(); }, std::chrono::seconds(5))) << focusName();

    // By mouse: View, then Zoom In. Clicking a menu item where it is needs its place on the
    // screen, which only the X server tells a client.
    if (onWayland())
        return;
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    GtkWidget* titles = menuBar(window);
    GtkWidget* view = findLabel(titles, "View");
    ASSERT_TRUE(view);
    clickOn(view);
    menu = openMenu("Zoom In");
    ASSERT_TRUE(menu);
    runMainLoopFor(std::chrono::milliseconds(300));
    activated.clear();
    clickOn(item(menu, "Zoom In"));
    EXPECT_TRUE(ran("app.zoom-in"));
    EXPECT_TRUE(settled(false));
    EXPECT_TRUE(runMainLoopUntil([&] { return pageHasTheKeyboard(); }, std::chrono::seconds(5)));

    // A shortcut while the bar is up is a command too.
    press({}, XK_F10);
    ASSERT_TRUE(settled(true));
    activated.clear();
    press({ XK_Control_L }, XK_0);
    EXPECT_TRUE(ran("app.actual-size"));
    EXPECT_TRUE(settled(false));
    EXPECT_TRUE(runMainLoopUntil([&] { return pageHasTheKeyboard(); }, std::chrono::seconds(5)));
}

// Alt held with another key was a shortcut: the bar it showed goes, and Escape hides a bar that Alt
// alone brought up.
TEST_F(MenuBarTest, TheModeKeysLeaveNoBarBehind)
{
    rebuildThePageOnModeChanges();
    activated.clear();
    press({ XK_Alt_L, XK_Control_L }, XK_2);
    EXPECT_TRUE(ran("app.mode::cloud"));
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(settled(false));
    activated.clear();
    press({ XK_Control_L, XK_Alt_L }, XK_1);
    EXPECT_TRUE(ran("app.mode::local"));
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(settled(false));
    ASSERT_TRUE(waitForDocument());
    EXPECT_TRUE(pageHasTheKeyboard());

    // Alt with Control and nothing else was no tap of Alt.
    press({ XK_Alt_L }, XK_Control_L);
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(settled(false));

    press({}, XK_Alt_L);
    ASSERT_TRUE(settled(true));
    press({}, XK_Escape);
    EXPECT_TRUE(settled(false));
    EXPECT_TRUE(pageHasTheKeyboard());
}

} // namespace
} // namespace vantrel::testing
