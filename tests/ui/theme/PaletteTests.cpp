/*
 * Checks the theme's colours at two levels: the numbers Theme returns, and the pixels GTK paints
 * with them. The expected table is written out here and not taken from Theme, so a changed value
 * on either side fails the comparison. The pixel tests set the appearance, show widgets in a
 * window, render them to an image and sample it, then destroy the window. The colour scheme
 * belongs to the process-wide style manager, so tests set the one they need first.
 */
#include "Rendering.h"

#include "ui/theme/Theme.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

struct Expected {
    ThemeColor color;
    std::uint32_t light;
    std::uint32_t dark;
};

// The web app's palette, value for value.
std::vector<Expected> const webPalette {
    { ThemeColor::background, 0xFFFFFF, 0x0C0D10 },
    { ThemeColor::surface, 0xF8F8F9, 0x111317 },
    { ThemeColor::raised, 0xFFFFFF, 0x14161A },
    { ThemeColor::fillMuted, 0xF1F2F4, 0x1A1D22 },
    { ThemeColor::fillPressed, 0xEBEDF0, 0x22262C },
    { ThemeColor::border, 0xE7E8EB, 0x25282F },
    { ThemeColor::borderStrong, 0xD7D9DE, 0x323640 },
    { ThemeColor::textPrimary, 0x0F1115, 0xECEDF0 },
    { ThemeColor::textSecondary, 0x4A505B, 0xB0B5BF },
    { ThemeColor::textFaint, 0x676D79, 0x8C929D },
    { ThemeColor::accent, 0x0F766E, 0x2BB3A5 },
    { ThemeColor::accentPressed, 0x0B5F58, 0x3CC6B8 },
    { ThemeColor::accentTint, 0xE8F5F3, 0x12302D },
    { ThemeColor::accentInk, 0x0D6B64, 0x5FD3C6 },
    { ThemeColor::onAccent, 0xFFFFFF, 0x04201D },
    { ThemeColor::success, 0x157A3E, 0x4CCB7F },
    { ThemeColor::warning, 0xA85107, 0xF0A85A },
    { ThemeColor::danger, 0xB42318, 0xF2776B },
};

// Turns a colour into six hex digits so that a failed comparison prints 0C0D10 and not a decimal
// number. The buffer holds six digits and the terminator, which is enough for 24-bit values.
std::string hex(std::uint32_t rgb)
{
    char text[8];
    snprintf(text, sizeof text, "%06X", rgb);
    return text;
}

} // namespace

TEST(Palette, HoldsTheWebAppsEighteenColoursInLightAndDark)
{
    // A colour added to Theme without a row in the table stops the test here.
    ASSERT_EQ(webPalette.size(), Theme::allColors.size());
    for (auto const& expected : webPalette) {
        SCOPED_TRACE(std::string(Theme::name(expected.color)));
        EXPECT_EQ(hex(Theme::rgb(expected.color, Appearance::light)), hex(expected.light));
        EXPECT_EQ(hex(Theme::rgb(expected.color, Appearance::dark)), hex(expected.dark));
        // The float form is each byte divided by 255: dark accent 0x2BB3A5 has red 0x2B = 43, so
        // about 0.169.
        GdkRGBA dark = Theme::color(expected.color, Appearance::dark);
        EXPECT_FLOAT_EQ(dark.red, float((expected.dark >> 16) & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(dark.blue, float(expected.dark & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(dark.alpha, 1.0f);
    }
}

TEST(Palette, FollowsTheStyleManagersDarkState)
{
    Theme::install();
    AdwStyleManager* manager = adw_style_manager_get_default();
    struct Case {
        AdwColorScheme scheme;
        Appearance expected;
    };
    // With no desktop preference, "prefer" resolves to what it prefers and "default" to light.
    for (auto [scheme, expected] : std::vector<Case> {
             { ADW_COLOR_SCHEME_FORCE_DARK, Appearance::dark },
             { ADW_COLOR_SCHEME_FORCE_LIGHT, Appearance::light },
             { ADW_COLOR_SCHEME_PREFER_DARK, Appearance::dark },
             { ADW_COLOR_SCHEME_DEFAULT, Appearance::light },
         }) {
        // Each case expects the opposite of the one before, so a stale appearance cannot pass.
        // Nothing runs the main loop between this call and the check, so the theme has to follow
        // at once.
        adw_style_manager_set_color_scheme(manager, scheme);
        EXPECT_EQ(Theme::appearance(), expected) << "scheme " << int(scheme);
        GdkRGBA accent = Theme::color(ThemeColor::accent);
        GdkRGBA wanted = Theme::color(ThemeColor::accent, expected);
        EXPECT_TRUE(gdk_rgba_equal(&accent, &wanted));
    }
}

// Every colour's fill class, drawn in a window that stays open while the appearance changes
// under it: each swatch takes its other value in place.
TEST(Palette, EverySwatchRedrawsWithItsOtherValueWhenTheAppearanceChanges)
{
    setAppearance(Appearance::light);
    GtkWidget* grid = gtk_grid_new();
    std::vector<GtkWidget*> swatches;
    for (std::size_t index = 0; index < Theme::allColors.size(); ++index) {
        GtkWidget* swatch = gtk_label_new(nullptr);
        gtk_widget_set_size_request(swatch, 24, 24);
        Theme::useFill(swatch, Theme::allColors[index]);
        // Six swatches to a row: index 7 goes to column 1, row 1.
        gtk_grid_attach(GTK_GRID(grid), swatch, int(index % 6), int(index / 6), 1, 1);
        swatches.push_back(swatch);
    }
    GtkWindow* window = showInWindow(grid);

    // Light comes twice so that the change is tested in both directions. The second light picture
    // replaces the first, as both have the same file name.
    for (auto appearance : { Appearance::light, Appearance::dark, Appearance::light }) {
        setAppearance(appearance);
        auto image = render(grid, std::string("palette-") + appearanceName(appearance));
        for (std::size_t index = 0; index < swatches.size(); ++index) {
            auto color = Theme::allColors[index];
            // The middle of the 24 by 24 request, away from the edges. It is converted to the
            // grid's coordinates because the image starts at the grid's corner.
            graphene_point_t inside = GRAPHENE_POINT_INIT(12, 12);
            graphene_point_t centre;
            ASSERT_TRUE(gtk_widget_compute_point(swatches[index], grid, &inside, &centre));
            auto pixel = image.at(int(centre.x), int(centre.y));
            EXPECT_TRUE(hasColor(pixel, rgbOf(color, appearance)))
                << Theme::name(color) << " in " << appearanceName(appearance) << ": " << describe(pixel);
        }
    }
    gtk_window_destroy(window);
}

TEST(Palette, TextColourClassesColourTheText)
{
    setAppearance(Appearance::dark);
    // Full blocks give solid areas of the text colour, where ordinary letters would be mostly
    // blended edges.
    GtkWidget* label = gtk_label_new("████");
    Theme::useTextColor(label, ThemeColor::danger);
    GtkWindow* window = showInWindow(label);
    auto image = render(label, "text-colour-dark");
    EXPECT_GT(image.count(rgbOf(ThemeColor::danger, Appearance::dark), 3), 20);
    gtk_window_destroy(window);
}
