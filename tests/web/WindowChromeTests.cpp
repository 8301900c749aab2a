/*
 * Checks the window buttons drawn over a transparent web view, and a staged web app running inside
 * the container, in a real GTK window. Widget positions are measured relative to the container's
 * widget, while the page's side is read through scripts. Layout, page and bridge all settle on the
 * main loop, so the tests poll for a state before they measure it. The web root and the model's
 * start values are set before the window is opened. Two of the tests need the staged app and skip
 * themselves when its index.html is absent.
 */
#include "ChromeFixture.h"

#include "core/platform/BundleInfo.h"
#include "ui/theme/Theme.h"
#include "web/WindowChrome.h"

#include <adwaita.h>
#include <webkit/webkit.h>

using namespace vantrel;
using namespace vantrel::testing;
using nlohmann::json;

namespace {


} // namespace

// Looks for the first button in the controls, checks where it sits, and then checks that putting
// other content in the window does not create a second set.
TEST_F(WindowChromeTest, ButtonsSitAtTheirPlace)
{
    page("index.html", stripPage);
    openWithChrome();

    GtkWidget* controls = windowControls(window);
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(controls));
    GtkWidget* first = nullptr;
    // The buttons may be direct children of the controls or sit one level deeper in a wrapper.
    // Both loops stop as soon as `first` is set; a wrapper without a button leaves it null and the
    // search goes on.
    for (GtkWidget* child = gtk_widget_get_first_child(controls); child && !first; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_BUTTON(child))
            first = child;
        for (GtkWidget* inner = gtk_widget_get_first_child(child); inner && !first; inner = gtk_widget_get_next_sibling(inner))
            first = GTK_IS_BUTTON(inner) ? inner : nullptr;
    }
    ASSERT_NE(first, nullptr);
    // Bounds are right only after layout, so they are polled. The left edge belongs at 18 and the
    // vertical middle at 19: a button 12 high with its top at 13 gives 13 + 6 = 19.
    ASSERT_TRUE(runMainLoopUntil([&] {
        graphene_rect_t bounds;
        return gtk_widget_compute_bounds(first, container->widget(), &bounds) && std::abs(bounds.origin.x - 18) < 1
            && std::abs(bounds.origin.y + bounds.size.height / 2 - 19) < 1;
    }, std::chrono::seconds(5))) << [&] {
        // Runs only when the wait has failed, to put the real position, size and margins in the
        // message.
        graphene_rect_t bounds;
        (void)!gtk_widget_compute_bounds(first, container->widget(), &bounds);
        return std::to_string(bounds.origin.x) + "," + std::to_string(bounds.origin.y) + " " + std::to_string(bounds.size.width) + "x"
            + std::to_string(bounds.size.height) + " margins " + std::to_string(gtk_widget_get_margin_start(controls)) + ","
            + std::to_string(gtk_widget_get_margin_top(controls));
    }();

    // The page's own background shows nothing of its own: the view is transparent.
    GdkRGBA background;
    webkit_web_view_get_background_color(view(), &background);
    EXPECT_EQ(background.alpha, 0);

    // New content in the same window keeps one set of buttons.
    auto second = std::make_unique<WebContainer>(model->webHost(), webRoot, services);
    // The same controls widget must come back, compared by pointer, not just one that looks alike.
    applyWindowChrome(window, second->widget());
    EXPECT_EQ(windowControls(window), controls);
    // TearDown() dismantles only the fixture's own container, so this extra one is dismantled
    // here.
    second->dismantle();
}

// Runs the staged app from start to finish: injected shell parts, a request and its reply, dropped
// files, and a route change that reaches the model.
TEST_F(WindowChromeTest, TheReferenceWebAppRunsInTheContainer)
{
    auto bundled = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "web";
    if (!std::filesystem::exists(bundled / "index.html"))
        GTEST_SKIP() << "the reference web app is not staged in this build";
    webRoot = bundled;
    // Differs from the route pushed at the end, so the last check cannot pass on the starting
    // value.
    model->lastPath = "/files";
    openWithChrome();
    json facts = call(R"JS(
        return { shell: document.documentElement.classList.contains('shell-mac'),
                 reply: typeof window.__VANTREL_NATIVE_REPLY__,
                 style: !!document.getElementById('vantrel-shell-mac') };
    )JS");
    // If the script had failed, these keys would be missing from the result and read as null, so
    // the comparisons fail instead of crashing.
    EXPECT_EQ(facts["shell"], true);
    EXPECT_EQ(facts["reply"], "function");
    EXPECT_EQ(facts["style"], true);

    // Its own request goes through the bridge and its reply comes back: until the file service is
    // plugged in, as an action nobody knows.
    ASSERT_TRUE(waitFor("!!document.querySelector('[data-request=\"files:pickFolder\"]')"));
    // run() reports no script errors, so the wait above makes sure the element exists. A click on
    // null would be lost, and only the next wait would show it.
    run("document.querySelector('[data-request=\"files:pickFolder\"]').click();");
    EXPECT_TRUE(waitFor("document.body.textContent.includes('Unknown file action: pickFolder')"));

    // Dropped files reach it as the shell announces them.
    run(*BridgeScripts::filesDropped({ "/tmp/one.csv", "/tmp/two.csv" }));
    // The app's count comes from the two paths announced above.
    EXPECT_TRUE(waitFor("document.body.textContent.includes('2 files dropped')"));

    // The app routes on the client: a pushed route reaches the model.
    run("history.pushState({}, '', '/settings'); dispatchEvent(new PopStateEvent('popstate'));");
    // pushState fires no popstate by itself, which is why the script dispatches one for the app's
    // router to notice. The model is polled because the news crosses from the page to the app.
    EXPECT_TRUE(runMainLoopUntil([&] { return model->lastPath == "/settings"; }));
}

namespace {

// The window's buttons in their order: close, minimize, maximize.
std::vector<GtkWidget*> windowButtons(GtkWidget* controls)
{
    std::vector<GtkWidget*> buttons;
    for (GtkWidget* child = gtk_widget_get_first_child(controls); child; child = gtk_widget_get_next_sibling(child)) {
        // Hidden buttons are left out, so the size of the result is the number of buttons a person
        // can see.
        if (GTK_IS_BUTTON(child) && gtk_widget_get_visible(child))
            buttons.push_back(child);
        // Also looks one level down, for buttons inside a wrapper. Walking siblings in order is
        // what makes index 0 the first button in the row.
        for (GtkWidget* inner = gtk_widget_get_first_child(child); inner; inner = gtk_widget_get_next_sibling(inner)) {
            if (GTK_IS_BUTTON(inner) && gtk_widget_get_visible(inner))
                buttons.push_back(inner);
        }
    }
    return buttons;
}

// Renders the window and keeps its top left corner, four times enlarged.
void saveCorner(GtkWindow* window, std::filesystem::path const& file)
{
    // Takes the window's content as a paintable, so the picture comes from the widgets themselves
    // and not from the screen; other windows on top do not matter.
    GtkWidget* content = gtk_window_get_child(window);
    GdkPaintable* paintable = gtk_widget_paintable_new(content);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(content), gtk_widget_get_height(content));
    // This uses up the snapshot, so it needs no release of its own. The node is null when nothing
    // was drawn.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    ASSERT_TRUE(node);
    // The region handed to the renderer does the cropping: 220 by 44 from the top left. Four times
    // that is the 880 by 176 used below.
    graphene_rect_t corner = GRAPHENE_RECT_INIT(0, 0, 220, 44);
    GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &corner);
    // The unscaled picture goes to a hidden neighbour first, ".light.png" for "light.png", and is
    // removed once the enlarged one is saved.
    auto whole = file.parent_path() / ("." + file.filename().string());
    ASSERT_TRUE(gdk_texture_save_to_png(texture, whole.c_str()));
    g_object_unref(texture);
    gsk_render_node_unref(node);
    g_object_unref(paintable);
    g_autoptr(GdkPixbuf) small = gdk_pixbuf_new_from_file(whole.c_str(), nullptr);
    ASSERT_TRUE(small);
    // Nearest-neighbour scaling keeps pixel edges hard, so single pixels can be judged in the
    // enlarged picture.
    g_autoptr(GdkPixbuf) large = gdk_pixbuf_scale_simple(small, 880, 176, GDK_INTERP_NEAREST);
    ASSERT_TRUE(gdk_pixbuf_save(large, file.c_str(), "png", nullptr, nullptr));
    std::filesystem::remove(whole);
}

} // namespace

// The buttons are as small and as far apart as the room the web app keeps for them, and leave
// its sidebar toggle free when the sidebar is folded away.
TEST_F(WindowChromeTest, TheButtonsAreSmallRoundAndLeaveThePagesControlsFree)
{
    auto bundled = std::filesystem::path(VANTREL_STAGE_DIR) / "lib" / "vantrel-studio" / "web";
    if (!std::filesystem::exists(bundled / "index.html"))
        GTEST_SKIP() << "the reference web app is not staged in this build";
    Theme::install();
    webRoot = bundled;
    openWithChrome();
    // Folds the sidebar with the app's own shortcut, Ctrl+B. The wait for the collapsed class
    // matters, because the toggle is measured in that state further down.
    run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true, bubbles: true, cancelable: true }));");
    ASSERT_TRUE(waitFor("!!document.querySelector('.app.sb-collapsed')"));

    auto buttons = windowButtons(windowControls(window));
    // Must hold before going on: the code below indexes buttons 0 and 2 and pairs each button with
    // one of three names.
    ASSERT_EQ(buttons.size(), 3u);
    ASSERT_TRUE(runMainLoopUntil([&] {
        graphene_rect_t first;
        return gtk_widget_compute_bounds(buttons[0], container->widget(), &first) && std::abs(first.origin.x - 18) < 1;
    }, std::chrono::seconds(5)));
    // In the order windowButtons() returns them; used both as the expected accessible label and to
    // mark failures.
    char const* const names[] = { "Close", "Minimize", "Maximize" };
    for (size_t i = 0; i < buttons.size(); ++i) {
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(buttons[i], container->widget(), &bounds));
        EXPECT_NEAR(bounds.size.width, 12, 0.5) << names[i];
        EXPECT_NEAR(bounds.size.height, 12, 0.5) << names[i];
        // The left edges are 18, 38 and 58. With a width of 12 that leaves gaps of 8.
        EXPECT_NEAR(bounds.origin.x, 18 + 20 * i, 0.5) << names[i];
        EXPECT_NEAR(bounds.origin.y + bounds.size.height / 2, 19, 0.5) << names[i];
        // The check returns null when the label matches and a description of the mismatch
        // otherwise, so false means success.
        EXPECT_FALSE(gtk_test_accessible_check_property(GTK_ACCESSIBLE(buttons[i]), GTK_ACCESSIBLE_PROPERTY_LABEL, names[i]))
            << names[i];
    }
    graphene_rect_t last;
    ASSERT_TRUE(gtk_widget_compute_bounds(buttons[2], container->widget(), &last));
    json toggle = call("const r = document.querySelector('[aria-label=\"Toggle Sidebar\"]').getBoundingClientRect();"
                       "return { left: r.left, top: r.top, bottom: r.bottom };");
    // The last button ends at 58 + 12 = 70, so the toggle has to start beyond 78. Page and widget
    // coordinates are compared directly, which relies on the page filling the container's widget
    // at normal zoom. Top and bottom serve only the failure message.
    EXPECT_GT(toggle["left"].get<double>(), last.origin.x + last.size.width + 8) << toggle.dump();

    // Pictures for a person to look at: light and dark, at rest and under the pointer.
    auto folder = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "window-controls";
    std::filesystem::create_directories(folder);
    GtkWidget* controls = windowControls(window);
    // Writes light.png, light-hover.png, dark.png and dark-hover.png. Nothing compares them; the
    // test fails here only if a picture cannot be made.
    for (auto scheme : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        std::string const appearance = scheme == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light";
        // The page is switched separately from the GTK style, so that both sides of the picture
        // show the same scheme.
        run(std::string("document.documentElement.setAttribute('data-theme', '") + appearance + "');");
        // Nothing signals that both sides have repainted, so this waits a fixed time before the
        // picture is taken.
        runMainLoopFor(std::chrono::milliseconds(400));
        saveCorner(window, folder / (appearance + ".png"));
        // Plays the pointer by setting the hover state on the group and on the first button. FALSE
        // keeps their other state flags.
        gtk_widget_set_state_flags(controls, GTK_STATE_FLAG_PRELIGHT, FALSE);
        gtk_widget_set_state_flags(buttons[0], GTK_STATE_FLAG_PRELIGHT, FALSE);
        runMainLoopFor(std::chrono::milliseconds(300));
        saveCorner(window, folder / (appearance + "-hover.png"));
        // Cleared before the next round, or the dark picture at rest would show the hover look.
        gtk_widget_unset_state_flags(controls, GTK_STATE_FLAG_PRELIGHT);
        gtk_widget_unset_state_flags(buttons[0], GTK_STATE_FLAG_PRELIGHT);
    }
    // The style manager is shared by the whole process, so the default goes back for tests that
    // run later.
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}
