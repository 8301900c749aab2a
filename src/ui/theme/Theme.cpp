/*
 * Installs the app's style sheet, keeps its colours matched to the light or dark appearance, and
 * gives drawing code the same colours as numbers. The sheet defines a light and a dark value per
 * colour; readPalette() parses them once for rgb() and color(), while a second provider points the
 * unsuffixed names at one of the two sets. When the style manager's dark setting changes, only
 * that second provider is reloaded. install() has to succeed before the aliases exist, and the
 * helpers that add classes call it themselves.
 */
#include "ui/theme/Theme.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"
#include "core/runtime/Log.h"

#include <adwaita.h>

#include <charconv>
#include <optional>
#include <string>

extern "C" GResource* vantrel_get_resource();

namespace vantrel {

namespace {

constexpr char const* styleSheetPath = "/app/vantrel/Studio/style.css";

// A side stays empty when the sheet lacks it or its value cannot be parsed.
struct PaletteEntry {
    std::optional<std::uint32_t> light;
    std::optional<std::uint32_t> dark;
};

// Accepts exactly a '#' and six hexadecimal digits: "#102030" gives 0x102030. The parser stops
// quietly at the first character that is no digit, so the test of the end pointer is what rejects
// "#10203G".
std::optional<std::uint32_t> parseHex(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The style sheet is the one place the palette is written down; the colours for drawing code are
// read from its `@define-color vantrel_<name>_light|_dark #RRGGBB;` lines.
std::array<PaletteEntry, Theme::allColors.size()> readPalette()
{
    std::array<PaletteEntry, Theme::allColors.size()> palette {};
    // Referencing the bundle keeps its registration in a static link.
    (void)vantrel_get_resource();
    g_autoptr(GBytes) bytes = g_resources_lookup_data(styleSheetPath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
        log::warning("The style sheet is missing from the app's resources.");
        return palette;
    }
    gsize size = 0;
    auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
    std::string_view css(data, size);
    constexpr std::string_view define = "@define-color vantrel_";
    // For "@define-color vantrel_accent_light #102030;" the line is cut after the prefix and
    // before the semicolon, which leaves the key "accent_light" and the value "#102030".
    for (std::size_t at = css.find(define); at != std::string_view::npos; at = css.find(define, at + 1)) {
        auto lineEnd = css.find(';', at);
        if (lineEnd == std::string_view::npos)
            break;
        auto line = css.substr(at + define.size(), lineEnd - at - define.size());
        auto nameEnd = line.find(' ');
        if (nameEnd == std::string_view::npos)
            continue;
        auto key = line.substr(0, nameEnd);
        auto value = line.substr(line.find_first_not_of(' ', nameEnd));
        // Keys are compared whole, so "accentTint_light" is not taken for "accent". A key that
        // matches no colour is ignored.
        for (std::size_t index = 0; index < Theme::allColors.size(); ++index) {
            auto name = std::string(Theme::name(Theme::allColors[index]));
            if (key == name + "_light")
                palette[index].light = parseHex(value);
            else if (key == name + "_dark")
                palette[index].dark = parseHex(value);
        }
    }
    // A gap is only logged, and rgb() then returns 0, which is black.
    for (std::size_t index = 0; index < Theme::allColors.size(); ++index) {
        if (!palette[index].light || !palette[index].dark)
            log::warning("The style sheet lacks a value of the colour " + std::string(Theme::name(Theme::allColors[index])) + ".");
    }
    return palette;
}

std::array<PaletteEntry, Theme::allColors.size()> const& palette()
{
    // Parsed on first use and kept for the life of the process, so the warnings appear once.
    static auto const entries = readPalette();
    return entries;
}

// The unsuffixed names the style sheet's rules use, pointed at one of its two sets.
std::string aliasesFor(Appearance appearance)
{
    // For the accent colour in the dark appearance this adds "@define-color vantrel_accent
    // @vantrel_accent_dark;".
    std::string css;
    char const* suffix = appearance == Appearance::dark ? "_dark" : "_light";
    for (auto color : Theme::allColors) {
        auto name = std::string(Theme::name(color));
        css += "@define-color vantrel_" + name + " @vantrel_" + name + suffix + ";\n";
    }
    return css;
}

// Null until install() has found a display, so it also marks whether the theme is installed.
// applyAppearance() loads into it and must not run before it is set.
GtkCssProvider* s_aliases = nullptr;

void applyAppearance()
{
    auto css = aliasesFor(Theme::appearance());
    gtk_css_provider_load_from_data(s_aliases, css.data(), gssize(css.size()));
}

} // namespace

// These names are part of the sheet's colour definitions and of the CSS class names, so a change
// here has to be made in the sheet as well.
std::string_view Theme::name(ThemeColor color)
{
    switch (color) {
    case ThemeColor::background: return "background";
    case ThemeColor::surface: return "surface";
    case ThemeColor::raised: return "raised";
    case ThemeColor::fillMuted: return "fillMuted";
    case ThemeColor::fillPressed: return "fillPressed";
    case ThemeColor::border: return "border";
    case ThemeColor::borderStrong: return "borderStrong";
    case ThemeColor::textPrimary: return "textPrimary";
    case ThemeColor::textSecondary: return "textSecondary";
    case ThemeColor::textFaint: return "textFaint";
    case ThemeColor::accent: return "accent";
    case ThemeColor::accentPressed: return "accentPressed";
    case ThemeColor::accentTint: return "accentTint";
    case ThemeColor::accentInk: return "accentInk";
    case ThemeColor::onAccent: return "onAccent";
    case ThemeColor::success: return "success";
    case ThemeColor::warning: return "warning";
    case ThemeColor::danger: return "danger";
    }
    return "";
}

std::uint32_t Theme::rgb(ThemeColor color, Appearance appearance)
{
    // Indexed by the enumerator's value, while readPalette() fills the array by position in
    // allColors. The two agree only if allColors lists the colours in the order of the
    // enumeration, without gaps.
    auto const& entry = palette()[std::size_t(color)];
    auto value = appearance == Appearance::dark ? entry.dark : entry.light;
    return value.value_or(0);
}

// Splits 0xRRGGBB into bytes and scales each to the range 0 to 1: 0xFF8000 gives red 1, green 128
// / 255 or about 0.5, and blue 0. The result is opaque.
GdkRGBA Theme::color(ThemeColor color, Appearance appearance)
{
    auto value = rgb(color, appearance);
    return GdkRGBA {
        float((value >> 16) & 0xFF) / 255.0f,
        float((value >> 8) & 0xFF) / 255.0f,
        float(value & 0xFF) / 255.0f,
        1.0f,
    };
}

GdkRGBA Theme::color(ThemeColor color)
{
    return Theme::color(color, appearance());
}

Appearance Theme::appearance()
{
    return adw_style_manager_get_dark(adw_style_manager_get_default()) ? Appearance::dark : Appearance::light;
}

void Theme::install()
{
    if (s_aliases)
        return;
    GdkDisplay* display = gdk_display_get_default();
    // Returns before s_aliases is set, so a later call can still install the theme.
    if (!display) {
        log::warning("The theme needs a display.");
        return;
    }
    (void)palette();

    auto sheet = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_resource(sheet.get(), styleSheetPath);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(sheet.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The display keeps its own reference; this one lives with the process so that the aliases
    // can be reloaded. Reloading a provider restyles every widget at once, in place.
    s_aliases = gtk_css_provider_new();
    applyAppearance();
    // Colour names are resolved across the display's providers, so the aliases can refer to the
    // suffixed colours defined in the sheet's own provider.
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(s_aliases), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    connectForInstanceLifetime<void(AdwStyleManager*, GParamSpec*)>(adw_style_manager_get_default(), "notify::dark",
        [](AdwStyleManager*, GParamSpec*) { applyAppearance(); });
}

// For widgets that paint with colours from Theme::color(): a reloaded style sheet does not change
// what such code has drawn. The style manager outlives the widget and the handler holds a bare
// pointer to it, so the connection is tied to the widget's life.
void Theme::redrawOnAppearanceChange(GtkWidget* widget)
{
    holdUntilFinalized(widget, connectSignal<void(AdwStyleManager*, GParamSpec*)>(adw_style_manager_get_default(), "notify::dark",
        [widget](AdwStyleManager*, GParamSpec*) { gtk_widget_queue_draw(widget); }));
}

// Only the class is added here, "vantrel-color-accent" for the accent colour; the matching rule
// must be in the style sheet.
void Theme::useTextColor(GtkWidget* widget, ThemeColor color)
{
    install();
    gtk_widget_add_css_class(widget, ("vantrel-color-" + std::string(name(color))).c_str());
}

// The status dot builds the same "vantrel-fill-" names on its own, so the prefix has to change in
// both places.
void Theme::useFill(GtkWidget* widget, ThemeColor color)
{
    install();
    gtk_widget_add_css_class(widget, ("vantrel-fill-" + std::string(name(color))).c_str());
}

} // namespace vantrel
