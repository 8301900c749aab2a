#pragma once

#include <gtk/gtk.h>

#include <filesystem>

namespace vantrel {

// The app's one preview window: an image as a picture, a CSV or TSV file as a table (the first
// 1,000 rows, the header row bold), text read-only in a monospace font (the first megabyte), and
// anything else its name, type and size with a button that opens it in the default app. Space or
// Escape closes it; showing another file replaces the one shown and brings the window forward.
class PreviewWindow {
public:
    static PreviewWindow& shared();

    void show(std::filesystem::path const& file);
    void close();

    // The window, once it has been made; it is hidden, not destroyed, when closed.
    GtkWindow* window() const { return m_window; }
    std::filesystem::path const& file() const { return m_file; }

private:
    PreviewWindow() = default;
    void build();

    GtkWindow* m_window = nullptr;
    GtkWidget* m_header = nullptr;
    GtkWidget* m_body = nullptr;
    std::filesystem::path m_file;
};

} // namespace vantrel
