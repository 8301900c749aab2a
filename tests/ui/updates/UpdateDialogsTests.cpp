/*
 * Drives the update dialogs and the About window as a user would: a test opens one through
 * UpdateDialogs or showAboutWindow, reads its texts and child widgets, clicks a button and checks
 * which callback ran. The fixture gives every test a fresh parent window and closes leftover
 * dialogs afterwards. Many of the tests also save light and dark pictures for people to look at,
 * which forces the process-wide colour scheme until the fixture resets it.
 */
#include "core/platform/BundleInfo.h"
#include "ui/AboutWindow.h"
#include "ui/AppIcon.h"
#include "ui/UpdateDialogs.h"
#include "ui/theme/Theme.h"
#include "ui/UiTesting.h"
#include "web/WebFixture.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace vantrel::testing {
namespace {

// The dialog's response button with that text, once the dialog is on screen. The dialog keeps its
// buttons twice, in a row and in a column, and maps the one that fits.
GtkWidget* buttonNamed(GtkWidget* root, std::string const& text)
{
    // Each poll fills the list anew, so the result is from the last look. Anything but exactly one
    // match by the time waitFor gives up returns null, since a button picked from several could be
    // the wrong one.
    std::vector<GtkWidget*> found;
    waitFor([&] {
        found = findAll(root, [&](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) && buttonText(widget) == text; });
        return found.size() == 1;
    });
    return found.size() == 1 ? found.front() : nullptr;
}

// Holds the parent window and the dialogs under test. The helpers look up the current dialog on
// each call, so they follow whichever dialog is open; heading() and body() need one to be open.
class UpdateDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        parent = presentWindow(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), 900, 640);
    }
    void TearDown() override
    {
        // The list is the caller's to free but the windows in it are not, so each step deletes the
        // head link and moves to the next. Only message dialogs and About windows are closed,
        // which covers those left open by a test that stopped early. The parent is destroyed after
        // them.
        for (GList* each = gtk_window_list_toplevels(); each; each = g_list_delete_link(each, each)) {
            if (each->data != parent && (ADW_IS_MESSAGE_DIALOG(each->data) || ADW_IS_ABOUT_WINDOW(each->data)))
                gtk_window_destroy(GTK_WINDOW(each->data));
        }
        destroyWindow(parent);
        // Let a notes page's web view wind down while the display is still there.
        runMainLoopFor(std::chrono::milliseconds(300));
        // savePictures ends with dark forced, so the default is restored here for whatever runs
        // next in the process.
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }

    GtkWidget* dialog() const { return GTK_WIDGET(dialogs.currentDialog()); }
    std::string heading() const { return adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog())); }
    std::string body() const { return adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(dialog())); }

    // Pictures of the dialog in both appearances, for a person to look at.
    void savePictures(GtkWidget* window, std::string const& name)
    {
        // Light comes first and dark last, and the window stays dark afterwards. The name "about"
        // gives about-light.png and about-dark.png.
        for (auto scheme : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
            adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
            ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(window); }));
            // Gives the new colours time to reach the screen before the picture is taken.
            runMainLoopFor(std::chrono::milliseconds(400));
            auto file = screenArtifactsDirectory() / (name + (scheme == ADW_COLOR_SCHEME_FORCE_DARK ? "-dark" : "-light") + ".png");
            EXPECT_TRUE(saveSnapshot(window, file)) << file;
        }
    }

    GtkWindow* parent = nullptr;
    // The callback reads `parent` when it is called, not when it is made, so it can be set up here
    // before SetUp has presented the window.
    UpdateDialogs dialogs { [this] { return parent; } };
};

// Offers the same update once for each button and checks that the button's own answer arrives. It
// then covers the two ways a dialog can go away without a button: closed by the user, or
// destroyed.
TEST_F(UpdateDialogsTest, TheOfferShowsTheVersionsAndNotesAndTakesEachAnswer)
{
    // The fields are the new version and build, the installed version and build, the notes as
    // text, and the address of a notes page. Here there is text and no page, so the dialog is
    // expected to show a text view.
    UpdateOffer offer { "0.2.0", "2", "0.1.0", "1", "Faster start.\nThe engine log opens in the file manager.", std::nullopt };
    struct Case {
        char const* button;
        UpdateChoice choice;
    };
    for (auto const& [button, expected] : std::vector<Case> {
             { "Install Update", UpdateChoice::install }, { "Skip This Version", UpdateChoice::skip }, { "Remind Me Later", UpdateChoice::remindLater } }) {
        // A list made anew for each round shows a missing answer and a repeated one alike: it must
        // end up holding exactly the expected choice.
        std::vector<UpdateChoice> chosen;
        dialogs.offerUpdate(offer, [&](UpdateChoice choice) { chosen.push_back(choice); });
        ASSERT_TRUE(dialog());
        EXPECT_EQ(heading(), "A new version of Vantrel Studio is available");
        EXPECT_EQ(body(), "Vantrel Studio 0.2.0 (2) is available. You have 0.1.0 (1).");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog())), parent);
        GtkWidget* notes = adw_message_dialog_get_extra_child(ADW_MESSAGE_DIALOG(dialog()));
        ASSERT_TRUE(notes);
        auto views = findAll(notes, [](GtkWidget* widget) { return GTK_IS_TEXT_VIEW(widget); });
        ASSERT_EQ(views.size(), 1u);
        g_autofree char* text = nullptr;
        GtkTextIter start, end;
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(views[0]));
        // The buffer is read from start to end to compare the whole text, line break included; the
        // copy it returns is freed by g_autofree.
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        EXPECT_EQ(std::string(text), *offer.releaseNotes);
        EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(views[0])));
        // The dialog looks the same in every round, so one set of pictures is enough.
        if (expected == UpdateChoice::install)
            savePictures(dialog(), "update-offer");
        click(buttonNamed(dialog(), button));
        EXPECT_EQ(chosen, std::vector { expected }) << button;
    }

    // Closing the dialog is "later".
    std::vector<UpdateChoice> chosen;
    dialogs.offerUpdate(offer, [&](UpdateChoice choice) { chosen.push_back(choice); });
    gtk_window_close(GTK_WINDOW(dialog()));
    EXPECT_EQ(chosen, std::vector { UpdateChoice::remindLater });

    // A dialog destroyed unanswered (the app quitting) lets go of the answer it was given, which the
    // updater takes as "later"; it does not keep it for ever.
    auto held = std::make_shared<int>(0);
    dialogs.offerUpdate(offer, [held](UpdateChoice) { });
    EXPECT_GT(held.use_count(), 1);
    gtk_window_destroy(GTK_WINDOW(dialog()));
    EXPECT_TRUE(waitFor([&] { return held.use_count() == 1; }));
}

// The page's script would change its title from "Notes" to "script ran", so the title shows
// whether any script was run.
TEST_F(UpdateDialogsTest, TheNotesPageRunsNoScript)
{
    LoopbackServer server;
    server.serve("/notes", { "text/html", "<html><head><title>Notes</title></head><body><h1>Version 0.2.0</h1>"
                                          "<script>document.title = 'script ran';</script></body></html>", {} });
    // With no text and a page address, the dialog's extra child is a web view instead of a text
    // view.
    UpdateOffer offer { "0.2.0", "2", "0.1.0", "1", std::nullopt, server.url("/notes") };
    dialogs.offerUpdate(offer, [](UpdateChoice) { });
    GtkWidget* extra = adw_message_dialog_get_extra_child(ADW_MESSAGE_DIALOG(dialog()));
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(extra));
    auto* view = WEBKIT_WEB_VIEW(extra);
    // The title can arrive while the page is still loading, so both conditions are awaited.
    ASSERT_TRUE(waitFor([&] { return webkit_web_view_get_title(view) && !webkit_web_view_is_loading(view); }));
    // Allows extra time after loading, so that a script that did run would have changed the title
    // before it is read.
    runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_STREQ(webkit_web_view_get_title(view), "Notes");
    EXPECT_EQ(server.requests("/notes"), 1);
    EXPECT_FALSE(webkit_settings_get_enable_javascript(webkit_web_view_get_settings(view)));
    savePictures(dialog(), "update-offer-notes-page");
}

// Follows one download that the user cancels and one that runs to its end.
TEST_F(UpdateDialogsTest, TheDownloadShowsBytesAndPercentAndCancels)
{
    int cancels = 0;
    // Sizes are decimal, so 2'000'000 bytes read as 2.0 MB, with a no-break space before the unit.
    // Before any progress the text stands at 0 bytes and 0 %.
    dialogs.downloadStarted(2'000'000, [&] { ++cancels; });
    GtkWindow* progress = dialogs.currentDialog();
    ASSERT_TRUE(progress);
    EXPECT_EQ(heading(), "Downloading Update");
    EXPECT_EQ(body(), "0 bytes of 2.0\u00a0MB (0 %)");
    // 500'000 of 2'000'000 is a quarter, which must show as 25 % in the text and as 0.25 on the
    // bar.
    dialogs.downloadProgressed(500'000, 2'000'000);
    EXPECT_EQ(body(), "500.0\u00a0kB of 2.0\u00a0MB (25 %)");
    auto bars = findAll(dialog(), [](GtkWidget* widget) { return GTK_IS_PROGRESS_BAR(widget); });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bars[0])), 0.25);
    savePictures(dialog(), "update-download");
    click(buttonNamed(dialog(), "Cancel"));
    EXPECT_EQ(cancels, 1);
    // Cancel only calls the callback. The end of the download is reported separately, as it is for
    // one that finishes, and then this dialog must no longer be the current one.
    dialogs.downloadEnded();
    EXPECT_TRUE(waitFor([&] { return dialogs.currentDialog() != progress; }));

    // The download ending closes the dialog on its own.
    dialogs.downloadStarted(10, [&] { ++cancels; });
    dialogs.downloadProgressed(10, 10);
    EXPECT_EQ(body(), "10 bytes of 10 bytes (100 %)");
    dialogs.downloadEnded();
    EXPECT_FALSE(dialogs.currentDialog());
    // Still 1 from the first download: ending the second one must not count as a cancel.
    EXPECT_EQ(cancels, 1);
}

// Goes through the dialogs that only inform and then the offer to restart. Each one is answered
// before the next is opened, so heading() and body() read the right dialog.
TEST_F(UpdateDialogsTest, AnswersFailuresAndTheRestart)
{
    dialogs.showUpToDate("0.1.0", "1");
    EXPECT_EQ(heading(), "You're up to date");
    EXPECT_EQ(body(), "Vantrel Studio 0.1.0 (1) is the newest version available.");
    savePictures(dialog(), "update-up-to-date");
    click(buttonNamed(dialog(), "OK"));

    // The version comes ready with its build number, and the reason is a clause without a full
    // stop, because it is set into the sentence after "because".
    dialogs.showUpdateNotOffered("0.3.0 (3)", "its download is not at an https address");
    EXPECT_EQ(heading(), "An update could not be offered safely");
    EXPECT_EQ(body(), "Vantrel Studio 0.3.0 (3) is available, but it was not offered because its download is not at an https address. "
                      "Try again later, or get it from Vantrel Studio's website.");
    savePictures(dialog(), "update-not-offered");
    click(buttonNamed(dialog(), "OK"));

    // The message is shown word for word, with nothing added around it.
    dialogs.showFailure("The update feed could not be fetched (Could not resolve host).");
    EXPECT_EQ(body(), "The update feed could not be fetched (Could not resolve host).");
    click(buttonNamed(dialog(), "OK"));

    // "Later" must leave the callback alone. The answer uses up that dialog, so the offer is made
    // again before "Restart Now" is tried, and the count must then be exactly 1.
    int restarts = 0;
    dialogs.offerRestart("0.2.0", [&] { ++restarts; });
    EXPECT_EQ(heading(), "Vantrel Studio has been updated");
    click(buttonNamed(dialog(), "Later"));
    EXPECT_EQ(restarts, 0);
    dialogs.offerRestart("0.2.0", [&] { ++restarts; });
    click(buttonNamed(dialog(), "Restart Now"));
    EXPECT_EQ(restarts, 1);
}

// Checks the About window's details, its legal notes, and that it takes the app's accent colour
// and font in both appearances.
TEST_F(UpdateDialogsTest, TheAboutWindowNamesTheAppItsVersionAndCredits)
{
    // The staged install becomes the resources directory before the icon is registered and the
    // window is built, so that whatever they look up there comes from the stage.
    BundleInfo::setResourcesDirectory(std::filesystem::path(VANTREL_STAGE_DIR) / "lib/vantrel-studio");
    registerAppIcon();
    GtkWindow* about = showAboutWindow(parent);
    ASSERT_TRUE(ADW_IS_ABOUT_WINDOW(about));
    auto* window = ADW_ABOUT_WINDOW(about);
    EXPECT_STREQ(adw_about_window_get_application_name(window), "Vantrel Studio");
    EXPECT_STREQ(adw_about_window_get_application_icon(window), "app.vantrel.Studio");
    // The version and build are joined as in the update dialogs, for example "0.1.0 (1)".
    EXPECT_EQ(std::string(adw_about_window_get_version(window)), BundleInfo::version() + " (" + BundleInfo::buildNumber() + ")");
    EXPECT_STREQ(adw_about_window_get_website(window), "https://vantrel.app");
    std::string comments = adw_about_window_get_comments(window);
    EXPECT_TRUE(comments.starts_with("The chat-first data studio, native on Linux. Local (your data stays on this computer) or Cloud.\n\n"));
    EXPECT_NE(comments.find("libsodium"), std::string::npos);
    EXPECT_EQ(gtk_window_get_transient_for(about), parent);
    EXPECT_TRUE(gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()), appIconName));
    // Each library's legal note names its licence in a sentence that reads right.
    std::vector<std::string> legal;
    // Collects the plain text of every label found in the window, so the legal notes are read
    // without knowing which label holds which.
    for (GtkWidget* label : findAll(GTK_WIDGET(about), [](GtkWidget* widget) { return GTK_IS_LABEL(widget); }))
        legal.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
    // A licence name that brings its own article would give "See the The" when put after "See
    // the".
    for (auto const& text : legal)
        EXPECT_EQ(text.find("See the The"), std::string::npos) << text;
    for (char const* licence : { "the curl licence", "the MIT licence", "the ISC licence" }) {
        EXPECT_TRUE(std::any_of(legal.begin(), legal.end(), [&](std::string const& text) { return text.find(licence) != std::string::npos; }))
            << licence;
    }
    // The palette's accent and the web app's type, as in every other window of the app.
    GtkWidget* name = findLabel(GTK_WIDGET(about), "Vantrel Studio");
    ASSERT_TRUE(name);
    for (auto [scheme, appearance] : { std::pair { ADW_COLOR_SCHEME_FORCE_LIGHT, Appearance::light }, std::pair { ADW_COLOR_SCHEME_FORCE_DARK, Appearance::dark } }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        // The new scheme has to reach the widgets' styles before they are read.
        runMainLoopFor(std::chrono::milliseconds(200));
        for (char const* accentName : { "accent_color", "accent_bg_color" }) {
            GdkRGBA accent {};
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(name), accentName, &accent));
            G_GNUC_END_IGNORE_DEPRECATIONS
            GdkRGBA palette = Theme::color(ThemeColor::accent, appearance);
            // The colours must be equal exactly, with no tolerance, since both should come from
            // the same palette entry.
            EXPECT_TRUE(gdk_rgba_equal(&accent, &palette)) << accentName << " " << gdk_rgba_to_string(&accent);
        }
        // The description belongs to the Pango context and must not be freed. Its family is the
        // list that was asked for, not the font finally drawn, so the check holds on machines
        // without Geist. The comma shows that a fallback follows.
        PangoFontDescription const* font = pango_context_get_font_description(gtk_widget_get_pango_context(name));
        EXPECT_TRUE(std::string(pango_font_description_get_family(font)).starts_with("Geist,")) << pango_font_description_get_family(font);
    }
    savePictures(GTK_WIDGET(about), "about");
    gtk_window_destroy(about);
}

} // namespace
} // namespace vantrel::testing
