#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

enum class FontWeight {
    regular = 400,
    medium = 500,
    semibold = 600,
    bold = 700,
};

// Sizes are in logical pixels, the web app's points.

// "Geist" at `size` and `weight` when a font of that family is known (registered or installed),
// else the system's sans-serif at the same size and weight. Free with pango_font_description_free
// (or hold it in g_autoptr(PangoFontDescription)).
PangoFontDescription* sansFont(double size, FontWeight weight);
// "Geist Mono" at `size` in its regular weight when known, else the system's monospace.
PangoFontDescription* monoFont(double size);

// The same choices as CSS declarations (family with its fallback, size and weight), for style
// sheets of other screens.
std::string sansFontCss(double size, FontWeight weight);
std::string monoFontCss(double size);

// Sets the font of a widget and everything inside it (a label, a field, a box of labels).
// `letterSpacing` is in logical pixels, negative to tighten.
void useSansFont(GtkWidget* widget, double size, FontWeight weight, double letterSpacing = 0);
void useMonoFont(GtkWidget* widget, double size);

// Whether fontconfig knows a font whose family is exactly `family`.
bool fontFamilyIsKnown(char const* family);

// Registers the web app's fonts for this process: the .woff2 files directly in `<web root>/assets`
// whose names start with "geist-latin-", "geist-mono-latin-" or "source-serif-4-latin-". Each is
// decoded once to a .ttf in the cache folder (named by its content, so a later launch reuses it)
// and added to fontconfig for this process only. Only the first call in a process does anything,
// whichever overload it is and whatever it found. Call it before the first window.
void registerBundledFonts();
void registerBundledFonts(std::filesystem::path const& webRoot);

// The files registerBundledFonts takes from `<web root>/assets`, in listing order.
std::vector<std::filesystem::path> bundledFontFiles(std::filesystem::path const& webRoot);

// Where decoded fonts are kept: $XDG_CACHE_HOME/vantrel-studio/fonts.
std::filesystem::path decodedFontsDirectory();

} // namespace vantrel
