/*
 * Follows the web fonts from the app's assets folder to the text on screen: which files are
 * picked, how they are decoded into a cache named by content hash, what fontconfig then holds and
 * which font a label ends up drawing with. A test builds a temporary web root, may plant a decode
 * in the cache, calls registerBundledFonts and reads the result back through Pango and fontconfig.
 * Registration works once per process and its fonts stay in the process, so a test here needs a
 * process in which nothing has been registered yet.
 */
#include "Rendering.h"

#include "core/platform/BundleInfo.h"
#include "support/TestEnvironment.h"
#include "ui/theme/Fonts.h"
#include "ui/theme/Theme.h"
#include "ui/theme/ButtonStyle.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

namespace {

// Any TrueType font will do where a test only follows a file through the cache.
fs::path const systemTrueTypeFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Gives the lower-case hex digest that names a decoded font in the cache. GLib allocates the
// digest; it is copied into the returned string before g_autofree releases it.
std::string sha256Of(std::string const& content)
{
    g_autofree char* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
        reinterpret_cast<guchar const*>(content.data()), content.size());
    return digest;
}

// Builds the smallest web root the tests use: an index page beside an empty assets folder, which
// the test then fills.
fs::path makeWebRoot()
{
    auto root = makeTemporaryDirectory("web");
    writeFile(root / "index.html", "<!doctype html>");
    fs::create_directories(root / "assets");
    return root;
}

// A web font file whose decode an earlier launch already left in the cache (as a system font,
// since only its path through the cache matters); returns the cached file.
fs::path webFontWithCachedDecode(fs::path const& root, std::string const& name, std::string const& content)
{
    // The cache name comes from the content alone, so the file's name in assets plays no part in
    // finding the decode.
    writeFile(root / "assets" / name, content);
    auto cached = decodedFontsDirectory() / (sha256Of(content) + ".ttf");
    fs::create_directories(cached.parent_path());
    // Without an overwrite option copy_file throws when the target exists, so the content must be
    // one that has no decode in this cache yet.
    fs::copy_file(systemTrueTypeFont, cached);
    return cached;
}

std::set<std::string> pangoFamilies()
{
    // The list comes from the default font map, the same one GTK's text is looked up in, so it
    // shows what widgets could use.
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
    std::set<std::string> names;
    for (int index = 0; index < count; ++index)
        names.insert(pango_font_family_get_name(families[index]));
    // Only the array belongs to the caller. The families stay with the font map, and their names
    // have already been copied into the set.
    g_free(families);
    return names;
}

// The files fontconfig has taken for this process only.
std::set<fs::path> applicationFontFiles()
{
    // A single font file can give several patterns, for example one for each named instance of a
    // variable font. The set folds them into one path, so tests can compare it with a plain list
    // of files.
    std::set<fs::path> files;
    // A null configuration means the current one. The set itself may be null when the application
    // has added no fonts, which the loop condition allows for.
    FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int index = 0; fonts && index < fonts->nfont; ++index) {
        // The string stays owned by the pattern, so it is copied and not freed.
        FcChar8* file = nullptr;
        if (FcPatternGetString(fonts->fonts[index], FC_FILE, 0, &file) == FcResultMatch)
            files.insert(reinterpret_cast<char const*>(file));
    }
    return files;
}

// What a label actually draws with: the font Pango chose for its first run of text.
PangoFontDescription* labelFont(GtkWidget* label)
{
    // The layout and its runs belong to the label; only the iterator and the returned description
    // are new. The caller frees the description, and gets null when the first line has no run, as
    // with empty text. Because the size is absolute, dividing it by PANGO_SCALE gives pixels:
    // 13824 / 1024 is 13.5.
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    PangoFontDescription* description = run ? pango_font_describe_with_absolute_size(run->item->analysis.font) : nullptr;
    pango_layout_iter_free(iter);
    return description;
}

} // namespace

// Checks the choice by name and place. All the files hold the same dummy text, so content cannot
// decide. The refused names cover another extension, another script, another family, capital
// letters and a name that has the right words but not at its start.
TEST(BundledFonts, TakesOnlyTheLatinWebFontsDirectlyInAssets)
{
    auto root = makeWebRoot();
    struct Case {
        char const* name;
        bool taken;
    };
    std::vector<Case> const cases {
        { "geist-latin-wght-normal.woff2", true },
        { "geist-latin-ext-wght-italic.woff2", true },
        { "geist-mono-latin-wght-normal.woff2", true },
        { "source-serif-4-latin-opsz-normal.woff2", true },
        { "geist-latin-wght-normal.woff", false }, // the older web-font format
        { "geist-latin-wght-normal.ttf", false },
        { "geist-latin-wght-normal.woff2.map", false },
        { "geist-cyrillic-wght-normal.woff2", false },
        { "geist-mono-cyrillic-wght-normal.woff2", false },
        { "inter-latin-wght-normal.woff2", false },
        { "Geist-Latin-wght-normal.woff2", false },
        { "latin-geist-latin-.woff2", false },
    };
    for (auto const& item : cases)
        writeFile(root / "assets" / item.name, "font");
    // A matching file one level down and a folder with a matching name: the search must neither
    // descend nor take a directory for a font.
    fs::create_directories(root / "assets/fonts");
    writeFile(root / "assets/fonts/geist-latin-nested.woff2", "font");
    fs::create_directories(root / "assets/geist-latin-folder.woff2");

    auto taken = bundledFontFiles(root);
    std::set<std::string> names;
    for (auto const& file : taken) {
        EXPECT_EQ(file.parent_path(), root / "assets");
        names.insert(file.filename().string());
    }
    // The table settles the names it lists. The size check after it catches extras outside the
    // table, such as the nested file or the folder.
    for (auto const& item : cases)
        EXPECT_EQ(names.count(item.name), item.taken ? 1u : 0u) << item.name;
    EXPECT_EQ(names.size(), 4u);

    // A root without an assets folder and a root that does not exist both give an empty list, not
    // an exception.
    EXPECT_TRUE(bundledFontFiles(makeTemporaryDirectory("no-assets")).empty());
    EXPECT_TRUE(bundledFontFiles(root / "missing").empty());
}

// Runs the whole path with real web fonts, from files in assets to the glyphs of three widgets. It
// is skipped when no web fonts can be found on the machine.
TEST(BundledFonts, RegisteringMakesGeistAndGeistMonoKnownAndUsed)
{
    auto fonts = webFontFiles();
    if (fonts.empty())
        GTEST_SKIP() << "no web build with the Geist fonts: build the web app or install its font packages";
    auto root = makeWebRoot();
    for (auto const& font : fonts)
        fs::copy_file(font, root / "assets" / font.filename());
    // A file that is not a font at all is passed over; the others still register.
    writeFile(root / "assets/geist-latin-broken.woff2", "not a font");

    // Pango reads its font list first, as a window built before registration would.
    auto before = pangoFamilies();
    // With the family already installed, the checks after registration would pass even if
    // registration did nothing.
    ASSERT_EQ(before.count("Geist"), 0u) << "Geist is installed on this machine, so registration shows nothing";
    setAppearance(Appearance::light);
    GtkWidget* early = gtk_label_new("Registered late");
    useSansFont(early, 13.5, FontWeight::medium);
    GtkWindow* window = showInWindow(early);

    registerBundledFonts(root);

    auto after = pangoFamilies();
    EXPECT_EQ(after.count("Geist"), 1u);
    EXPECT_EQ(after.count("Geist Mono"), 1u);
    EXPECT_TRUE(fontFamilyIsKnown("Geist"));
    EXPECT_TRUE(fontFamilyIsKnown("Geist Mono"));

    // Each file was decoded into the cache under the hash of its content, and that file is what
    // fontconfig holds.
    std::set<fs::path> expected;
    // The broken file is not in the expected set, so the equality below also shows that it was not
    // registered.
    for (auto const& font : fonts)
        expected.insert(decodedFontsDirectory() / (sha256Of(readFile(font)) + ".ttf"));
    EXPECT_EQ(applicationFontFiles(), expected);
    // A size above 1000 bytes rules out an empty or barely started output file.
    for (auto const& file : expected)
        EXPECT_GT(fs::file_size(file), 1000u) << file;

    g_autoptr(PangoFontDescription) sans = sansFont(13.5, FontWeight::medium);
    EXPECT_STREQ(pango_font_description_get_family(sans), "Geist");
    g_autoptr(PangoFontDescription) mono = monoFont(12.5);
    EXPECT_STREQ(pango_font_description_get_family(mono), "Geist Mono");

    // Text drawn from now on uses them: a label, a monospaced label and a button's label.
    GtkWidget* label = gtk_label_new("Welcome to Vantrel Studio");
    useSansFont(label, 22, FontWeight::semibold);
    GtkWidget* code = gtk_label_new("vantrel-studio-api");
    useMonoFont(code, 12);
    GtkWidget* button = styledButton("Retry", { .kind = ButtonStyle::Kind::primary });
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_append(GTK_BOX(column), label);
    gtk_box_append(GTK_BOX(column), code);
    gtk_box_append(GTK_BOX(column), button);
    GtkWindow* second = showInWindow(column);
    render(column, "fonts-registered-light");

    struct Case {
        GtkWidget* label;
        char const* family;
        double size;
        PangoWeight weight;
    };
    // The descriptions above say what is asked for; this loop reads what Pango really picked once
    // the widgets were laid out. The button sets no font here, so its 13.5 and 500 come from
    // styledButton.
    for (auto const& [widget, family, size, weight] : {
             Case { label, "Geist", 22, PangoWeight(600) },
             Case { code, "Geist Mono", 12, PANGO_WEIGHT_NORMAL },
             Case { gtk_button_get_child(GTK_BUTTON(button)), "Geist", 13.5, PangoWeight(500) },
         }) {
        g_autoptr(PangoFontDescription) used = labelFont(widget);
        ASSERT_NE(used, nullptr);
        EXPECT_STREQ(pango_font_description_get_family(used), family);
        EXPECT_NEAR(double(pango_font_description_get_size(used)) / PANGO_SCALE, size, 0.05) << family;
        EXPECT_EQ(pango_font_description_get_weight(used), weight) << family;
    }
    gtk_window_destroy(second);
    gtk_window_destroy(window);
}

TEST(BundledFonts, ReusesAnEarlierDecodeOfTheSameContent)
{
    auto root = makeWebRoot();
    // This content would not decode: only the cached decode can be registered.
    auto cached = webFontWithCachedDecode(root, "geist-latin-wght-normal.woff2", "the bytes of a web font");
    // An unchanged write time shows that the cached file was used as it stood. Decoding again, or
    // copying over it, would have moved the time on.
    auto before = fs::last_write_time(cached);

    registerBundledFonts(root);

    EXPECT_EQ(applicationFontFiles(), std::set<fs::path> { cached });
    EXPECT_EQ(fs::last_write_time(cached), before);
    EXPECT_EQ(readFile(cached), readFile(systemTrueTypeFont));
}

// The first call gets a folder with no fonts and still uses up the one registration. The second
// root has a ready decode that would register on a first call, so the empty result can only come
// from the once-only rule.
TEST(BundledFonts, OnlyTheFirstCallDoesAnythingEvenWhenItFoundNothing)
{
    auto empty = makeTemporaryDirectory("empty");
    auto root = makeWebRoot();
    webFontWithCachedDecode(root, "geist-latin-wght-normal.woff2", "web font");

    registerBundledFonts(empty);
    registerBundledFonts(root);
    {
        // The call without an argument is held to the same rule, with the environment pointing it
        // at the root that does have a font.
        ScopedEnvironment web("VANTREL_WEB_DIR", root.c_str());
        registerBundledFonts();
    }
    EXPECT_TRUE(applicationFontFiles().empty());
}

TEST(BundledFonts, TheDefaultUsesTheWebAppsFolder)
{
    auto root = makeWebRoot();
    auto cached = webFontWithCachedDecode(root, "geist-mono-latin-wght-normal.woff2", "web font");

    // The variable has to be set before the call, which looks up the web folder itself when it is
    // given none.
    ScopedEnvironment web("VANTREL_WEB_DIR", root.c_str());
    registerBundledFonts();
    EXPECT_EQ(applicationFontFiles(), std::set<fs::path> { cached });
}

// Covers a process without the web fonts: the family falls back to the generic one, while size and
// weight stay as asked.
TEST(Fonts, WithoutTheWebFontsTextUsesTheSystemFontsAtTheSameSizeAndWeight)
{
    ASSERT_FALSE(fontFamilyIsKnown("Geist"));
    g_autoptr(PangoFontDescription) sans = sansFont(13.5, FontWeight::semibold);
    EXPECT_STREQ(pango_font_description_get_family(sans), "sans-serif");
    // Pango counts sizes in units of 1/1024, so 13.5 becomes 13824. Being absolute, it does not
    // change with the screen's resolution.
    EXPECT_EQ(pango_font_description_get_size(sans), int(13.5 * PANGO_SCALE));
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(sans));
    EXPECT_EQ(pango_font_description_get_weight(sans), PangoWeight(600));
    g_autoptr(PangoFontDescription) mono = monoFont(12.5);
    EXPECT_STREQ(pango_font_description_get_family(mono), "monospace");
    EXPECT_EQ(pango_font_description_get_weight(mono), PANGO_WEIGHT_NORMAL);

    setAppearance(Appearance::light);
    GtkWidget* label = gtk_label_new("Welcome");
    useSansFont(label, 22, FontWeight::semibold);
    Theme::useTextColor(label, ThemeColor::textPrimary);
    GtkWindow* window = showInWindow(label);
    auto image = render(label, "fonts-fallback-light");
    // Glyph edges blend into the background, so few pixels have the exact text colour. A tolerance
    // of 60 per channel lets the nearly solid ones count too.
    EXPECT_GT(image.count(rgbOf(ThemeColor::textPrimary, Appearance::light), 60), 20) << "the text is drawn";
    g_autoptr(PangoFontDescription) used = labelFont(label);
    ASSERT_NE(used, nullptr);
    // Which font stands behind sans-serif depends on the machine, so the test only rules out
    // Geist.
    EXPECT_STRNE(pango_font_description_get_family(used), "Geist");
    EXPECT_NEAR(double(pango_font_description_get_size(used)) / PANGO_SCALE, 22, 0.05);
    gtk_window_destroy(window);
}

// The CSS names the web font whether or not it is registered and leaves the fallback to the family
// list. Sizes keep only the digits they need, 13.5px but 12px, and monospaced text gets weight 400
// when none is given.
TEST(Fonts, CssNamesTheWebFontWithItsSystemFallback)
{
    EXPECT_EQ(sansFontCss(13.5, FontWeight::medium), "font-family: \"Geist\", sans-serif; font-size: 13.5px; font-weight: 500;");
    EXPECT_EQ(monoFontCss(12), "font-family: \"Geist Mono\", monospace; font-size: 12px; font-weight: 400;");
}
