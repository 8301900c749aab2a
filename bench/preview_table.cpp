// How long the preview window takes from a request to the first frame that shows a CSV file, against
// a plain GtkTextView window showing the same file, alternating in one run; and what a scrolling
// frame of the table costs to draw and render. Run it under the same display as the start-up
// benchmarks (Xvfb, GSK_RENDERER=cairo). Prints the phases of the preview: the background read and
// the main thread's work up to the frame.
#include "BenchSupport.h"

#include "core/runtime/Async.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/Signal.h"
#include "ui/services/PreviewWindow.h"
#include "ui/theme/Theme.h"

#include <adwaita.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void iterateUntil(std::function<bool()> const& done)
{
    auto start = Clock::now();
    while (!done()) {
        g_main_context_iteration(nullptr, TRUE);
        if (millisecondsSince(start) > 30000) {
            std::fprintf(stderr, "timed out\n");
            std::exit(1);
        }
    }
}

// Waits for the window's next painted frame once `ready` holds.
void waitForFrame(GtkWidget* window, std::function<bool()> const& ready)
{
    bool painted = false;
    SignalConnection connection;
    bool connected = false;
    iterateUntil([&] {
        if (!connected && gtk_widget_get_realized(window) && (connected = true))
            connection = connectSignal<void(GdkFrameClock*)>(gtk_widget_get_frame_clock(window), "after-paint", [&](GdkFrameClock*) {
                if (ready())
                    painted = true;
            });
        return painted;
    });
}

std::string csv(int columns, int rows)
{
    std::string text;
    for (int column = 0; column < columns; ++column)
        text += (column ? "," : "") + std::string("Column ") + std::to_string(column);
    text += "\n";
    char const* words[] = { "North", "Acme Corporation", "2024-03-01", "1200.50", "Widget", "\"Smith, J\"" };
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            text += (column ? "," : "") + std::string(words[(row + column) % 6]);
        text += "\n";
    }
    return text;
}

struct Figures {
    std::vector<double> preview, read, text, stall;
};

double textViewFrame(GtkWindow* window, std::filesystem::path const& file)
{
    auto start = Clock::now();
    g_autofree char* contents = nullptr;
    gsize length = 0;
    g_file_get_contents(file.c_str(), &contents, &length, nullptr);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), contents, static_cast<int>(length));
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    adw_window_set_content(ADW_WINDOW(window), scroller);
    gtk_window_present(window);
    waitForFrame(GTK_WIDGET(window), [] { return true; });
    double elapsed = millisecondsSince(start);
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    adw_window_set_content(ADW_WINDOW(window), nullptr);
    return elapsed;
}

// The longest the main loop went without running a 1 ms timer while it was watched: how long a
// person's input would have waited.
class StallWatch {
public:
    StallWatch()
        : m_last(Clock::now())
    {
        m_source = g_timeout_add_full(G_PRIORITY_HIGH, 1, +[](gpointer data) -> gboolean {
            auto* watch = static_cast<StallWatch*>(data);
            watch->m_longest = std::max(watch->m_longest, millisecondsSince(watch->m_last));
            watch->m_last = Clock::now();
            return G_SOURCE_CONTINUE;
        }, this, nullptr);
    }
    ~StallWatch() { g_source_remove(m_source); }
    double longest() const { return std::max(m_longest, millisecondsSince(m_last)); }

private:
    Clock::time_point m_last;
    double m_longest = 0;
    guint m_source = 0;
};

double previewFrame(std::filesystem::path const& file, double& read, double* stall = nullptr)
{
    auto& preview = PreviewWindow::shared();
    StallWatch watch;
    auto start = Clock::now();
    preview.show(file);
    iterateUntil([&] { return preview.loaded(); });
    read = millisecondsSince(start);
    waitForFrame(GTK_WIDGET(preview.window()), [&] { return preview.loaded(); });
    double elapsed = millisecondsSince(start);
    if (stall)
        *stall = watch.longest();
    preview.close();
    return elapsed;
}

GtkWidget* findScrollable(GtkWidget* widget)
{
    if (GTK_IS_SCROLLABLE(widget))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findScrollable(child))
            return found;
    }
    return nullptr;
}

// Draws and renders the table at successive scroll positions, as each frame of a scroll does.
std::vector<double> scrollFrames(std::filesystem::path const& file)
{
    auto& preview = PreviewWindow::shared();
    preview.show(file);
    iterateUntil([&] { return preview.loaded(); });
    waitForFrame(GTK_WIDGET(preview.window()), [] { return true; });
    GtkWidget* table = findScrollable(GTK_WIDGET(preview.window()));
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(table));
    GtkAdjustment* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(table));
    GtkAdjustment* horizontal = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(table));
    std::vector<double> frames;
    for (int step = 0; step < 60; ++step) {
        gtk_adjustment_set_value(vertical, step * 97.0);
        gtk_adjustment_set_value(horizontal, step * 31.0);
        // The table's own drawing, as the frame after the scroll runs it, then rendered.
        auto start = Clock::now();
        int width = gtk_widget_get_width(table), height = gtk_widget_get_height(table);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        GTK_WIDGET_GET_CLASS(table)->snapshot(table, snapshot);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        frames.push_back(millisecondsSince(start));
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    preview.close();
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 12;
    gtk_init();
    adw_init();
    adoptMainThread();
    Theme::install();

    auto folder = std::filesystem::temp_directory_path() / ("vantrel-preview-bench-" + std::to_string(getpid()));
    struct Shape {
        int columns, rows;
    };
    Shape const shapes[] = { { 12, 1000 }, { 40, 1000 }, { 200, 1000 } };

    GtkWindow* plain = GTK_WINDOW(adw_window_new());
    gtk_window_set_default_size(plain, 760, 560);
    g_object_ref_sink(plain);

    // "read" is the background read and parse; the rest of "preview" is the main thread building the
    // table and the wait for the frame that shows it.
    std::printf("%-16s %10s %10s %10s %8s\n", "file", "preview", "(read)", "text view", "ratio");
    for (auto shape : shapes) {
        auto file = folder / (std::to_string(shape.columns) + "x" + std::to_string(shape.rows) + ".csv");
        bench::writeText(file, csv(shape.columns, shape.rows));
        double read = 0;
        // One of each first, so that fonts, the style sheet and the windows are ready for both.
        previewFrame(file, read);
        textViewFrame(plain, file);
        Figures figures;
        for (int run = 0; run < runs; ++run) {
            double stall = 0;
            figures.preview.push_back(previewFrame(file, read, &stall));
            figures.stall.push_back(stall);
            figures.read.push_back(read);
            figures.text.push_back(textViewFrame(plain, file));
        }
        double preview = bench::median(figures.preview), text = bench::median(figures.text);
        std::printf("%-16s %8.1fms %8.1fms %8.1fms %8.2f   longest main-loop stall %.1f ms\n", file.filename().c_str(), preview,
            bench::median(figures.read), text, preview / text, bench::median(figures.stall));
        auto frames = scrollFrames(file);
        std::sort(frames.begin(), frames.end());
        std::printf("%-16s scroll frame median %.1f ms, slowest %.1f ms\n", "", bench::median(frames), frames.back());
    }
    // Text previews: the main loop's longest stall while each opens.
    struct TextFile {
        char const* name;
        std::string content;
    };
    std::string lines;
    while (lines.size() < (1 << 20))
        lines += "A line of an ordinary log file, about eighty characters long, and then another.\n";
    TextFile const texts[] = { { "one-line.js", std::string(1 << 20, 'x') }, { "lines.log", lines } };
    for (auto const& text : texts) {
        auto file = folder / text.name;
        bench::writeText(file, text.content);
        double read = 0;
        std::vector<double> frames, stalls;
        for (int run = 0; run < runs; ++run) {
            double stall = 0;
            frames.push_back(previewFrame(file, read, &stall));
            stalls.push_back(stall);
        }
        std::printf("%-16s %8.1fms first frame, longest main-loop stall %.1f ms\n", text.name, bench::median(frames), bench::median(stalls));
    }
    std::filesystem::remove_all(folder);
    gtk_window_destroy(plain);
    g_object_unref(plain);
    background::drain();
    return 0;
}
