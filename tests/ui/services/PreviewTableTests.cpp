#include "core/services/Preview.h"
#include "ui/UiTesting.h"
#include "ui/services/PreviewTable.h"
#include "ui/services/PreviewWindow.h"

#include <adwaita.h>
#include <gio/gio.h>

#include <array>

#include <sys/resource.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

std::shared_ptr<preview::Table const> makeTable(std::size_t rows, std::size_t columns)
{
    auto table = std::make_shared<preview::Table>();
    table->columns = table->columnsRead = columns;
    table->rowsRead = rows;
    for (std::size_t row = 0; row <= rows; ++row) {
        std::vector<std::string> cells;
        for (std::size_t column = 0; column < columns; ++column)
            cells.push_back(row == 0 ? "column " + std::to_string(column) : std::to_string(row) + ":" + std::to_string(column));
        table->rows.push_back(std::move(cells));
    }
    return table;
}

gboolean sendKey(GtkWidget* widget, guint key, GdkModifierType modifiers = GdkModifierType(0))
{
    gboolean handled = FALSE;
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !handled; ++i) {
        g_autoptr(GObject) controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(controller))
            g_signal_emit_by_name(controller, "key-pressed", key, 0u, modifiers, &handled);
    }
    g_object_unref(controllers);
    return handled;
}

std::string clipboardText(GtkWidget* widget)
{
    struct Read {
        bool done = false;
        std::string text;
    } read;
    gdk_clipboard_read_text_async(gtk_widget_get_clipboard(widget), nullptr, +[](GObject* clipboard, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<Read*>(data);
        g_autofree char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
        read->text = text ? text : "";
        read->done = true;
    }, &read);
    waitFor([&] { return read.done; });
    return read.text;
}

class PreviewTableTest : public ::testing::Test {
protected:
    void show(std::shared_ptr<preview::Table const> data, int width = 600, int height = 400)
    {
        table = previewTableNew(std::move(data));
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), table);
        window = presentWindow(scroller, width, height);
        ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(table) && gtk_widget_get_first_child(table); }));
        runMainLoopFor(std::chrono::milliseconds(50));
    }
    void TearDown() override
    {
        if (window)
            destroyWindow(window);
    }
    double value(GtkAdjustment* (*get)(GtkScrollable*)) { return gtk_adjustment_get_value(get(GTK_SCROLLABLE(table))); }

    GtkWidget* table = nullptr;
    GtkWindow* window = nullptr;
};

} // namespace

TEST_F(PreviewTableTest, SizesColumnsToTheirContentUpToALimit)
{
    auto data = std::make_shared<preview::Table>();
    data->rows = { { "id", "company", "note" }, { "1", "Acme Corporation International", std::string(400, 'w') }, { "2", "Globex", "" } };
    data->columns = data->columnsRead = 3;
    data->rowsRead = 2;
    show(data);
    int id = previewTableColumnWidth(table, 0), company = previewTableColumnWidth(table, 1), note = previewTableColumnWidth(table, 2);
    EXPECT_LT(id, company);
    EXPECT_GT(company, 150) << "the company's name is not squeezed";
    EXPECT_LT(company, previewTableColumnLimit);
    EXPECT_EQ(note, previewTableColumnLimit) << "a long value ends in an ellipsis at the limit";
    // Only a value the column cuts short shows whole in a tooltip.
    EXPECT_EQ(previewTableTooltip(table, 0, 2), std::string(400, 'w'));
    EXPECT_EQ(previewTableTooltip(table, 0, 1), std::nullopt);
    EXPECT_EQ(previewTableTooltip(table, 1, 2), std::nullopt);

    // The natural width of the table is the sum of its columns, so the scrolled window scrolls
    // sideways when the window is narrower.
    int natural = 0;
    gtk_widget_measure(table, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &natural, nullptr, nullptr);
    EXPECT_EQ(natural, id + company + note);
}

TEST_F(PreviewTableTest, KeysMoveTheSelectedCellTheViewFollowsAndCtrlCCopiesIt)
{
    show(makeTable(1000, 40));
    auto* horizontal = gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(table));
    auto* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(table));
    EXPECT_GT(gtk_adjustment_get_upper(horizontal), gtk_adjustment_get_page_size(horizontal));
    EXPECT_GT(gtk_adjustment_get_upper(vertical), 1000.0 * 10);

    EXPECT_EQ(previewTableSelection(table), std::nullopt);
    EXPECT_FALSE(sendKey(table, GDK_KEY_c, GDK_CONTROL_MASK)) << "nothing to copy before a cell is selected";
    using Cell = std::pair<std::size_t, std::size_t>;
    struct Step {
        guint key;
        GdkModifierType modifiers;
        Cell selected;
    };
    Step const steps[] = {
        { GDK_KEY_Down, GdkModifierType(0), { 0, 0 } }, // the first key shows where the selection is
        { GDK_KEY_Down, GdkModifierType(0), { 1, 0 } },
        { GDK_KEY_Right, GdkModifierType(0), { 1, 1 } },
        { GDK_KEY_Up, GdkModifierType(0), { 0, 1 } },
        { GDK_KEY_Up, GdkModifierType(0), { 0, 1 } },
        { GDK_KEY_End, GdkModifierType(0), { 0, 39 } },
        { GDK_KEY_End, GDK_CONTROL_MASK, { 999, 39 } },
        { GDK_KEY_Home, GdkModifierType(0), { 999, 0 } },
        { GDK_KEY_Home, GDK_CONTROL_MASK, { 0, 0 } },
    };
    for (auto const& step : steps) {
        EXPECT_TRUE(sendKey(table, step.key, step.modifiers));
        EXPECT_EQ(previewTableSelection(table), std::optional<Cell>(step.selected)) << gdk_keyval_name(step.key);
    }
    EXPECT_EQ(gtk_adjustment_get_value(horizontal), 0);
    EXPECT_EQ(gtk_adjustment_get_value(vertical), 0);

    sendKey(table, GDK_KEY_End, GDK_CONTROL_MASK);
    double page = gtk_adjustment_get_page_size(vertical);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(vertical), gtk_adjustment_get_upper(vertical) - page) << "the last row is in view";
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(horizontal), gtk_adjustment_get_upper(horizontal) - gtk_adjustment_get_page_size(horizontal));
    sendKey(table, GDK_KEY_Page_Up);
    auto afterPage = previewTableSelection(table);
    ASSERT_TRUE(afterPage);
    EXPECT_LT(afterPage->first, 999u - 5);

    // A click selects the cell under it; one on the header row selects nothing new.
    sendKey(table, GDK_KEY_Home, GDK_CONTROL_MASK);
    GListModel* controllers = gtk_widget_observe_controllers(table);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        g_autoptr(GObject) controller = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(controller)) {
            g_signal_emit_by_name(controller, "pressed", 1, previewTableColumnWidth(table, 0) + 5.0, 2.0);
            EXPECT_EQ(previewTableSelection(table), std::optional<Cell>(Cell { 0, 0 }));
            g_signal_emit_by_name(controller, "pressed", 1, previewTableColumnWidth(table, 0) + 5.0, 200.0);
        }
    }
    g_object_unref(controllers);
    auto clicked = previewTableSelection(table);
    ASSERT_TRUE(clicked);
    EXPECT_GT(clicked->first, 2u);
    EXPECT_EQ(clicked->second, 1u);
    EXPECT_TRUE(gtk_widget_has_focus(table));

    sendKey(table, GDK_KEY_Home, GDK_CONTROL_MASK);
    sendKey(table, GDK_KEY_Right);
    sendKey(table, GDK_KEY_Down);
    EXPECT_TRUE(sendKey(table, GDK_KEY_c, GDK_CONTROL_MASK));
    EXPECT_EQ(clipboardText(table), "2:1");

    // The selected cell with the keyboard on the table, in both appearances.
    gtk_widget_grab_focus(table);
    auto artifacts = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "services";
    std::filesystem::create_directories(artifacts);
    for (auto appearance : { ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK }) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), appearance);
        runMainLoopFor(std::chrono::milliseconds(60));
        auto image = artifacts / (std::string("preview-table-selected-") + (appearance == ADW_COLOR_SCHEME_FORCE_DARK ? "dark" : "light") + ".png");
        EXPECT_TRUE(waitFor([&] { return saveSnapshot(GTK_WIDGET(window), image); })) << image;
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
}

// Assistive technology sees a table whose rows are the header and the rows on screen, each with a
// cell per column on screen that is named by its text; scrolling brings the new rows.
TEST_F(PreviewTableTest, ExposesTheCellsOnScreenAsATable)
{
    show(makeTable(1000, 200));
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(table)), GTK_ACCESSIBLE_ROLE_TABLE);
    auto rows = [&] {
        std::vector<GtkWidget*> found;
        for (GtkWidget* row = gtk_widget_get_first_child(table); row; row = gtk_widget_get_next_sibling(row))
            found.push_back(row);
        return found;
    };
    auto shown = rows();
    ASSERT_GT(shown.size(), 5u);
    ASSERT_LT(shown.size(), 40u) << "only the rows on screen";
    for (GtkWidget* row : shown)
        EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(row)), GTK_ACCESSIBLE_ROLE_ROW);
    GtkWidget* header = gtk_widget_get_first_child(shown[0]);
    ASSERT_TRUE(header);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(header)), GTK_ACCESSIBLE_ROLE_COLUMN_HEADER);
    EXPECT_TRUE(hasAccessibleLabel(header, "column 0"));
    GtkWidget* first = gtk_widget_get_first_child(shown[1]);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(first)), GTK_ACCESSIBLE_ROLE_CELL);
    EXPECT_TRUE(hasAccessibleLabel(first, "1:0"));
    EXPECT_TRUE(hasAccessibleLabel(gtk_widget_get_next_sibling(first), "1:1"));
    std::size_t cells = 0;
    for (GtkWidget* cell = first; cell; cell = gtk_widget_get_next_sibling(cell))
        ++cells;
    EXPECT_LT(cells, 40u) << "only the columns on screen";

    auto* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(table));
    gtk_adjustment_set_value(vertical, gtk_adjustment_get_upper(vertical));
    ASSERT_TRUE(waitFor([&] {
        auto now = rows();
        return now.size() > 1 && gtk_widget_get_first_child(now.back()) && hasAccessibleLabel(gtk_widget_get_first_child(now.back()), "1000:0");
    }));
    EXPECT_TRUE(hasAccessibleLabel(gtk_widget_get_first_child(rows()[0]), "column 0")) << "the header stays first";
}

namespace {

std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value) };
}

std::string chunk(std::string const& type, std::string const& data)
{
    return bigEndian(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG whose header says 30,000 × 30,000 pixels, in a file of a few hundred bytes: the first rows'
// data follows, which is all a decoder needs to start allocating the whole image.
std::string hugePng()
{
    std::string header = bigEndian(30000) + bigEndian(30000) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string rows(3 * 30000 + 1, '\0');
    g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    std::string compressed(rows.size(), '\0');
    gsize read = 0, written = 0;
    g_converter_convert(G_CONVERTER(compressor), rows.data(), rows.size(), compressed.data(), compressed.size(), G_CONVERTER_FLUSH,
        &read, &written, nullptr);
    compressed.resize(written);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed);
}

long peakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(PreviewImage, RefusesAnImageOverThePixelBudgetBeforeDecodingAndScalesALargeOne)
{
    auto folder = makeTemporaryDirectory("images");
    writeFile(folder / "huge.png", hugePng());
    // Decoded whole, this image takes 2.5 GB.
    long before = peakKilobytes();
    auto huge = decodePreviewImage(folder / "huge.png");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "This image is 30000 × 30000 pixels, more than a preview can show.");
    EXPECT_LT(peakKilobytes() - before, 100 * 1024) << "no memory for the image's pixels";

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 200);
    cairo_surface_write_to_png(surface, (folder / "wide.png").c_str());
    cairo_surface_destroy(surface);
    struct Case {
        ImageLimits limits;
        std::optional<std::array<int, 2>> size;
    };
    Case const cases[] = {
        { {}, std::array { 400, 200 } },
        { { .side = 100 }, std::array { 100, 50 } },
        { { .pixels = 79'999 }, std::nullopt },
    };
    for (auto const& entry : cases) {
        auto image = decodePreviewImage(folder / "wide.png", entry.limits);
        ASSERT_EQ(image.ok(), entry.size.has_value()) << (image ? "" : image.error());
        if (image) {
            EXPECT_EQ((std::array { gdk_pixbuf_get_width(image->get()), gdk_pixbuf_get_height(image->get()) }), *entry.size);
        }
    }

    writeFile(folder / "broken.png", "\x89PNG not really");
    auto broken = decodePreviewImage(folder / "broken.png");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("The image could not be read")) << broken.error();
}
