#pragma once

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Result.h"
#include "core/runtime/TaskScope.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>

namespace vantrel {

// The app's one preview window: an image as a picture, a CSV or TSV file as a table (the first
// 1,000 rows, the header row bold), text read-only in a monospace font (the first megabyte), and
// anything else its name, type and size with a button that opens it in the default app. The file is
// read and decoded on a background thread, within limits, so no file holds up the app; a footer says
// what a preview leaves out, and anything that is not a regular file is refused with the reason.
// Space, Escape or Ctrl+W closes it; showing another file replaces the one shown (and a preview still
// being read) and brings the window forward once the new one is ready.
class PreviewWindow {
public:
    static PreviewWindow& shared();

    void show(std::filesystem::path const& file);
    void close();

    // The window, once it has been made; it is hidden, not destroyed, when closed.
    GtkWindow* window() const { return m_window; }
    std::filesystem::path const& file() const { return m_file; }
    // Whether the file shown has been read and its preview is in the window.
    bool loaded() const { return m_loaded; }

private:
    PreviewWindow() = default;
    void build();
    Task<void> load(std::filesystem::path file);
    Task<void> showPlaceholderSoon();
    void showTitle();

    GtkWindow* m_window = nullptr;
    GtkWidget* m_header = nullptr;
    GtkWidget* m_body = nullptr;
    std::filesystem::path m_file;
    bool m_loaded = false;
    TaskScope m_loading;
};

struct ImageLimits {
    // Images with more pixels are refused before they are decoded: a small file can describe a
    // huge image, and the decoder would hold all of it.
    std::uint64_t pixels = 50'000'000;
    // Larger images are scaled down to fit this square while they are decoded.
    int side = 4096;
    std::size_t bytes = 256 << 20;
};

// Decodes an image file for the preview, within the limits. Runs on any thread.
Result<GObjectPtr<GdkPixbuf>> decodePreviewImage(std::filesystem::path const& file, ImageLimits const& limits = {});

} // namespace vantrel
