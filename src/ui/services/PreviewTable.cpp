/*
 * Draws a table of text as a single scrollable GTK widget, without a child widget for each drawn
 * cell. previewTableNew attaches the data, measureColumns turns it into widths and offsets, and
 * drawing, hit testing, scrolling and tooltips all read those from the shared State. Row 0 of the
 * data is the header, while selections and hit tests count rows from the one below it, hence the
 * "row + 1" wherever a cell's text is fetched. Scrolling redraws at once and arms a timeout that
 * rebuilds a small set of invisible child widgets for assistive technology.
 */
#include "ui/services/PreviewTable.h"

#include "core/runtime/Signal.h"
#include "ui/theme/Theme.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vantrel {

namespace {

constexpr int cellPadding = 10;
constexpr int columnMinimum = 48;
// The values of a row are drawn from at most this many bytes: a column's width shows far fewer.
constexpr std::size_t drawnBytes = 512;
// Cells outside plain ASCII are measured by layout in the first rows only, and estimated after.
constexpr std::size_t measuredRows = 200;

// GObject reserves property number 0, so propertyNone takes that place and the real properties
// start at 1.
enum Property { propertyNone, propertyHadjustment, propertyVadjustment, propertyHscrollPolicy, propertyVscrollPolicy };

// The accessible cell of one table cell on screen. It draws nothing and takes no events: the table
// draws the cell, and it only gives assistive technology the text and where it is.
struct VantrelTableNode {
    // The parent instance has to be the first member, because GObject casts between the two struct
    // types.
    GtkWidget parent_instance;
};
struct VantrelTableNodeClass {
    GtkWidgetClass parent_class;
};
G_DEFINE_TYPE(VantrelTableNode, vantrel_table_node, GTK_TYPE_WIDGET)

void vantrel_table_node_dispose(GObject* object)
{
    // GTK expects a widget to have no children left when it is finalized, so a row node lets go of
    // its cell nodes here.
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(vantrel_table_node_parent_class)->dispose(object);
}

void vantrel_table_node_class_init(VantrelTableNodeClass* nodeClass)
{
    G_OBJECT_CLASS(nodeClass)->dispose = vantrel_table_node_dispose;
}
void vantrel_table_node_init(VantrelTableNode*) { }

// The role is passed at construction because GTK does not let a widget's accessible role change
// later. Nodes take neither the pointer nor the focus, so clicks and keys reach the table itself.
GtkWidget* newNode(GtkAccessibleRole role)
{
    GtkWidget* node = GTK_WIDGET(g_object_new(vantrel_table_node_get_type(), "accessible-role", role, nullptr));
    gtk_widget_set_can_target(node, FALSE);
    gtk_widget_set_can_focus(node, FALSE);
    return node;
}

// Everything one table widget knows. Index 0 of the paired arrays is horizontal and index 1
// vertical. `widths` has one entry for each column and `offsets` one more; both are empty until
// measureColumns has run.
struct State {
    std::shared_ptr<preview::Table const> table;
    GtkAdjustment* adjustments[2] = { nullptr, nullptr }; // horizontal, vertical
    SignalConnection scrolled[2];
    GtkScrollablePolicy policies[2] = { GTK_SCROLL_MINIMUM, GTK_SCROLL_MINIMUM };

    // Set once the columns were measured inside a window; until then each call of measureColumns
    // measures again.
    bool measured = false;
    std::vector<int> widths; // padding included
    std::vector<int> offsets; // the left edge of each column, and the right edge of the last
    int rowHeight = 0;
    int headerHeight = 0;
    // The advance of each printable ASCII character in the cells' font, in Pango units.
    std::array<int, 128> advances {};
    int averageAdvance = 0;

    // The row counts from the first one below the header, so {0, 2} is the third column of data
    // row 1.
    std::optional<std::pair<std::size_t, std::size_t>> selection;

    // The accessible rows now made, the header's first; and the range of cells they stand for.
    std::vector<GtkWidget*> rows;
    // The range the nodes in `rows` were made for. It can lag behind the scroll position until the
    // next update, and allocation uses it to know which cell each node stands for.
    std::size_t firstRow = 0, firstColumn = 0, lastColumn = 0;
    // The id of the pending timeout, 0 when there is none.
    guint accessibleUpdate = 0;

    std::size_t rowCount() const { return table->shownRows(); }
    std::size_t columnCount() const { return table->columns; }
    // `row` counts the header as 0 and must exist in the data. A row may be shorter than the table
    // is wide; its absent cells read as one shared empty string, which is why a reference can be
    // returned.
    std::string const& cell(std::size_t row, std::size_t column) const
    {
        static std::string const empty;
        auto const& cells = table->rows[row];
        return column < cells.size() ? cells[column] : empty;
    }
    // Without an adjustment the content counts as unscrolled.
    double value(int axis) const { return adjustments[axis] ? gtk_adjustment_get_value(adjustments[axis]) : 0; }
};

struct VantrelPreviewTable {
    GtkWidget parent_instance;
    // Owned by the widget: made in init and deleted in finalize. It is a pointer because GObject
    // allocates the instance as raw memory and runs no C++ constructors for it.
    State* state;
};
struct VantrelPreviewTableClass {
    GtkWidgetClass parent_class;
};

void vantrel_preview_table_scrollable_init(GtkScrollableInterface*) { }

G_DEFINE_TYPE_WITH_CODE(VantrelPreviewTable, vantrel_preview_table, GTK_TYPE_WIDGET,
    G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, vantrel_preview_table_scrollable_init))

#define VANTREL_PREVIEW_TABLE(object) (G_TYPE_CHECK_INSTANCE_CAST((object), vantrel_preview_table_get_type(), VantrelPreviewTable))

State& stateOf(GtkWidget* widget)
{
    return *VANTREL_PREVIEW_TABLE(widget)->state;
}

// Returns a view into `text`, so the string must outlive the result.
std::string_view drawnText(std::string const& text)
{
    if (text.size() <= drawnBytes)
        return text;
    // The cut must not split a UTF-8 character. If a three-byte character starts at byte 511, byte
    // 512 is a continuation byte, so the end steps back to 511 and the whole character is left
    // out.
    std::size_t end = drawnBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string_view(text).substr(0, end);
}

// The caller owns the returned layout. Single paragraph mode keeps a value with line breaks on one
// line, as a row has height for one line only.
PangoLayout* cellLayout(GtkWidget* widget, bool bold)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (bold) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        pango_layout_set_attributes(layout, attributes);
        // The layout holds its own reference to the list, so this one is given back.
        pango_attr_list_unref(attributes);
    }
    return layout;
}

// The width of a value in Pango units: by the advances of its characters when it is plain ASCII
// (a layout per value would cost more than all the rest of opening a table), else by a layout in
// the first rows and by an average advance after them.
int textWidth(State& state, PangoLayout* layout, std::string const& text, std::size_t row, int limit)
{
    auto drawn = drawnText(text);
    int width = 0;
    bool ascii = true;
    for (unsigned char character : drawn) {
        // Control characters such as a tab also leave the fast path, because the advance table is
        // filled from 32 to 126 only.
        if (character >= 128 || character < 32) {
            ascii = false;
            break;
        }
        width += state.advances[character];
        // Past the limit the exact width no longer matters, since measureColumns cuts it to the
        // limit; stopping here keeps long values cheap.
        if (width > limit)
            return width;
    }
    if (ascii)
        return width;
    if (row < measuredRows) {
        pango_layout_set_text(layout, drawn.data(), static_cast<int>(drawn.size()));
        int measuredWidth = 0;
        pango_layout_get_size(layout, &measuredWidth, nullptr);
        return measuredWidth;
    }
    return static_cast<int>(g_utf8_strlen(drawn.data(), static_cast<gssize>(drawn.size()))) * state.averageAdvance;
}

// Fills widths, offsets, heights and the advance table from the data. Everything that reads them
// has to run after this; snapshot, measure and size_allocate therefore call it themselves, and
// after the first measurement in a window it returns at once.
void measureColumns(GtkWidget* widget)
{
    auto& state = stateOf(widget);
    if (state.measured)
        return;
    // Until the table is in a window its style, and so its font, is not the one it will draw with.
    state.measured = gtk_widget_get_root(widget) != nullptr;

    g_autoptr(PangoLayout) plain = cellLayout(widget, false);
    g_autoptr(PangoLayout) bold = cellLayout(widget, true);
    // The layouts are made for drawing, with an ellipsis; for measuring, the text's full width is
    // wanted.
    pango_layout_set_ellipsize(plain, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_ellipsize(bold, PANGO_ELLIPSIZE_NONE);
    std::array<int, 128> boldAdvances {};
    int total = 0;
    for (int character = 32; character < 127; ++character) {
        char text[2] = { static_cast<char>(character), 0 };
        pango_layout_set_text(plain, text, 1);
        pango_layout_get_size(plain, &state.advances[character], nullptr);
        pango_layout_set_text(bold, text, 1);
        pango_layout_get_size(bold, &boldAdvances[character], nullptr);
        total += state.advances[character];
    }
    // The loop above covers the characters 32 to 126, which are 95.
    state.averageAdvance = total / 95;

    int textHeight = 0;
    pango_layout_set_text(bold, "Xg", 2);
    pango_layout_get_pixel_size(bold, nullptr, &textHeight);
    // Row and header heights come from the same bold text height: with 20 pixels of text, rows are
    // 32 high and the header is 36.
    state.rowHeight = textHeight + 12;
    state.headerHeight = textHeight + 16;

    // Kerning may make a string a little wider than the sum of its advances; the slack keeps such a
    // value from ending in an ellipsis it does not need.
    int const limit = (previewTableColumnLimit - 2 * cellPadding) * PANGO_SCALE;
    auto const& rows = state.table->rows;
    std::vector<int> widths(state.columnCount(), 0);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // The header is drawn bold, so row 0 is measured with the bold advances, put in place of
        // the plain ones for that row and taken back after it.
        auto saved = state.advances;
        if (row == 0)
            state.advances = boldAdvances;
        for (std::size_t column = 0; column < std::min(rows[row].size(), widths.size()); ++column) {
            // A column that has reached the limit cannot grow further, so its remaining values
            // need no measuring.
            if (widths[column] >= limit)
                continue;
            widths[column] = std::max(widths[column], textWidth(state, row == 0 ? bold : plain, rows[row][column], row, limit));
        }
        state.advances = saved;
    }
    state.widths.clear();
    state.offsets = { 0 };
    for (int width : widths) {
        // Rounds Pango units up to whole pixels, then adds 2 pixels of slack and the padding on
        // both sides. A text width of 51,201 units (1,024 to the pixel) becomes 51, and the column
        // 51 + 2 + 20 = 73 pixels. An empty column gives 22 and is raised to columnMinimum, 48.
        int pixels = (std::min(width, limit) + PANGO_SCALE - 1) / PANGO_SCALE + 2 + 2 * cellPadding;
        state.widths.push_back(std::clamp(pixels, columnMinimum, previewTableColumnLimit));
        // Each offset is the sum of the widths before it: widths 73 and 48 give offsets 0, 73 and
        // 121.
        state.offsets.push_back(state.offsets.back() + state.widths.back());
    }
}

int contentWidth(State const& state)
{
    return state.offsets.empty() ? 0 : state.offsets.back();
}

int contentHeight(State const& state)
{
    // Includes the header, which takes up room in the widget although it does not scroll.
    return state.headerHeight + static_cast<int>(state.rowCount()) * state.rowHeight;
}

// The column under a horizontal position in the content, if any.
std::optional<std::size_t> columnAt(State const& state, double x)
{
    // The right edge is exclusive, so a position beyond the last column has no column even where
    // the widget is wider than its content.
    if (x < 0 || x >= contentWidth(state))
        return std::nullopt;
    // Finds the first left edge beyond x and steps one back. With offsets 0, 73 and 121, x = 73
    // finds 121 at index 2 and gives column 1, while x = 72 gives column 0.
    auto after = std::upper_bound(state.offsets.begin(), state.offsets.end(), static_cast<int>(x));
    return static_cast<std::size_t>(after - state.offsets.begin() - 1);
}

// The cell under a point of the widget, as (row below the header, column).
std::optional<std::pair<std::size_t, std::size_t>> cellAt(GtkWidget* widget, double x, double y)
{
    auto& state = stateOf(widget);
    if (y < state.headerHeight)
        return std::nullopt;
    // With a header of 36, rows of 32 and a scroll position of 10, y = 100 is 74 in the rows' own
    // space, which is row 2. A point on the header was turned away above, so the value cannot be
    // negative.
    double contentY = y - state.headerHeight + state.value(1);
    auto row = static_cast<std::size_t>(contentY / state.rowHeight);
    auto column = columnAt(state, x + state.value(0));
    if (row >= state.rowCount() || !column)
        return std::nullopt;
    return std::pair { row, *column };
}

void scheduleAccessibleUpdate(GtkWidget* widget);

// Gives both adjustments their range for the widget's new size. It needs the measured columns, so
// size_allocate measures first.
void configureAdjustments(GtkWidget* widget, int width, int height)
{
    auto& state = stateOf(widget);
    int const sizes[2] = { width, height };
    int const contents[2] = { contentWidth(state), contentHeight(state) };
    double const steps[2] = { 40, static_cast<double>(state.rowHeight) };
    for (int axis : { 0, 1 }) {
        GtkAdjustment* adjustment = state.adjustments[axis];
        if (!adjustment)
            continue;
        // The range is at least as long as the page, so the clamp below has valid bounds when the
        // content is smaller than the widget.
        double upper = std::max(contents[axis], sizes[axis]);
        double page = sizes[axis];
        // Keeps the position within the new range: for content of 500 in a widget of 300 the
        // largest value is 200, so a position of 350 moves back to 200.
        double value = std::clamp(gtk_adjustment_get_value(adjustment), 0.0, upper - page);
        gtk_adjustment_configure(adjustment, value, 0, upper, steps[axis], page * 0.9, page);
    }
}

// Scrolls by the least amount that brings the cell into view and leaves the position alone when
// the cell already shows. `offsets` must be filled, and `column` must be a real one, as its right
// edge is read from the next entry.
void scrollTo(GtkWidget* widget, std::size_t row, std::size_t column)
{
    auto& state = stateOf(widget);
    if (auto* horizontal = state.adjustments[0]) {
        double left = state.offsets[column], right = state.offsets[column + 1];
        double value = gtk_adjustment_get_value(horizontal), page = gtk_adjustment_get_page_size(horizontal);
        // A column wider than the page cannot show whole; the smaller of the two positions below
        // then puts its left edge at the left of the view.
        if (left < value)
            gtk_adjustment_set_value(horizontal, left);
        else if (right > value + page)
            gtk_adjustment_set_value(horizontal, std::min(left, right - page));
    }
    if (auto* vertical = state.adjustments[1]) {
        // The header covers the top of the page.
        double top = static_cast<double>(row) * state.rowHeight, bottom = top + state.rowHeight;
        double value = gtk_adjustment_get_value(vertical);
        // For a widget 236 high with a header of 36, 200 pixels are left for rows. Row 10 of
        // 32-pixel rows ends at 352, so from position 0 the view moves to 152.
        double page = gtk_adjustment_get_page_size(vertical) - state.headerHeight;
        if (top < value)
            gtk_adjustment_set_value(vertical, top);
        else if (bottom > value + page)
            gtk_adjustment_set_value(vertical, bottom - page);
    }
}

void select(GtkWidget* widget, std::size_t row, std::size_t column)
{
    auto& state = stateOf(widget);
    state.selection = std::pair { row, column };
    scrollTo(widget, row, column);
    // Needed even after scrollTo, because a cell that is already in view changes no adjustment and
    // so would cause no redraw.
    gtk_widget_queue_draw(widget);
}

void appendRectangle(GtkSnapshot* snapshot, GdkRGBA const& color, float x, float y, float width, float height)
{
    graphene_rect_t area = GRAPHENE_RECT_INIT(x, y, width, height);
    gtk_snapshot_append_color(snapshot, &color, &area);
}

// Draws one value, cut to drawnBytes, centred vertically and ended with an ellipsis if it is too
// wide. The layout is reused from cell to cell, so text and width are set anew each time.
void appendCellText(GtkSnapshot* snapshot, PangoLayout* layout, GdkRGBA const& color, std::string const& text, float x, float y,
    int width, int height)
{
    auto drawn = drawnText(text);
    pango_layout_set_text(layout, drawn.data(), static_cast<int>(drawn.size()));
    // The lower bound of 1 keeps the width positive, as Pango reads -1 as no width at all and
    // would then not shorten the text.
    pango_layout_set_width(layout, std::max(1, width - 2 * cellPadding) * PANGO_SCALE);
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, nullptr, &textHeight);
    // The translation must not reach the next cell, so the snapshot's state is saved before it and
    // restored after.
    gtk_snapshot_save(snapshot);
    graphene_point_t at = GRAPHENE_POINT_INIT(x + cellPadding, y + static_cast<float>(height - textHeight) / 2);
    gtk_snapshot_translate(snapshot, &at);
    gtk_snapshot_append_layout(snapshot, layout, &color);
    gtk_snapshot_restore(snapshot);
}

// Draws only the cells in view, in layers: background, rows, selected cell, header, column lines.
// The order matters, because each layer covers part of the ones before it.
void vantrel_preview_table_snapshot(GtkWidget* widget, GtkSnapshot* snapshot)
{
    auto& state = stateOf(widget);
    measureColumns(widget);
    float const width = static_cast<float>(gtk_widget_get_width(widget));
    float const height = static_cast<float>(gtk_widget_get_height(widget));
    double const left = state.value(0), top = state.value(1);
    GdkRGBA const text = Theme::color(ThemeColor::textPrimary);
    GdkRGBA const line = Theme::color(ThemeColor::border);

    appendRectangle(snapshot, Theme::color(ThemeColor::raised), 0, 0, width, height);
    if (state.columnCount() == 0)
        return;
    auto firstColumn = columnAt(state, left).value_or(0);
    // When the content is narrower than the widget, no column lies under the right edge and the
    // last column is used.
    auto lastColumn = columnAt(state, left + width - 1).value_or(state.columnCount() - 1);
    auto firstRow = static_cast<std::size_t>(std::max(0.0, top / state.rowHeight));
    // One past the last row to draw. With a body of 200, rows of 32 and position 10, 210 / 32
    // gives 6, so the end is 7 and row 6, partly visible, is included.
    auto lastRow = std::min(state.rowCount(), static_cast<std::size_t>((top + height - state.headerHeight) / state.rowHeight) + 1);

    // Lines and fills end with the last column.
    float const right = std::min(width, static_cast<float>(contentWidth(state) - left));
    g_autoptr(PangoLayout) plain = cellLayout(widget, false);
    graphene_rect_t body = GRAPHENE_RECT_INIT(0, static_cast<float>(state.headerHeight), width, height - static_cast<float>(state.headerHeight));
    // Keeps a row that is scrolled halfway out of view from showing behind or above the header.
    gtk_snapshot_push_clip(snapshot, &body);
    for (std::size_t row = firstRow; row < lastRow; ++row) {
        // Worked out in double and narrowed last: far down a long table the product can pass the
        // range in which a float still holds whole pixels, while the difference from `top` is
        // small.
        float y = static_cast<float>(state.headerHeight + static_cast<double>(row) * state.rowHeight - top);
        // The stripe follows the row's place in the data and not on the screen, so the stripes
        // move along with the text when scrolling.
        if (row % 2 == 1)
            appendRectangle(snapshot, Theme::color(ThemeColor::surface), 0, y, right, static_cast<float>(state.rowHeight));
        for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
            float x = static_cast<float>(state.offsets[column] - left);
            appendCellText(snapshot, plain, text, state.cell(row + 1, column), x, y, state.widths[column], state.rowHeight);
        }
        appendRectangle(snapshot, line, 0, y + static_cast<float>(state.rowHeight) - 1, right, 1);
    }
    // A selection outside the drawn rows is skipped; one outside the drawn columns falls outside
    // the widget's width.
    if (state.selection && state.selection->first >= firstRow && state.selection->first < lastRow) {
        auto [row, column] = *state.selection;
        float x = static_cast<float>(state.offsets[column] - left);
        float y = static_cast<float>(state.headerHeight + static_cast<double>(row) * state.rowHeight - top);
        float cellWidth = static_cast<float>(state.widths[column]), cellHeight = static_cast<float>(state.rowHeight);
        appendRectangle(snapshot, Theme::color(ThemeColor::accentTint), x, y, cellWidth, cellHeight);
        // The tint was laid over the text already drawn for this cell, so the text is drawn once
        // more on top.
        appendCellText(snapshot, plain, text, state.cell(row + 1, column), x, y, state.widths[column], state.rowHeight);
        if (gtk_widget_has_focus(widget)) {
            GskRoundedRect outline;
            graphene_rect_t edge = GRAPHENE_RECT_INIT(x + 1, y + 1, cellWidth - 2, cellHeight - 2);
            gsk_rounded_rect_init_from_rect(&outline, &edge, 0);
            GdkRGBA accent = Theme::color(ThemeColor::accent);
            float const borders[4] = { 2, 2, 2, 2 };
            GdkRGBA const colors[4] = { accent, accent, accent, accent };
            gtk_snapshot_append_border(snapshot, &outline, borders, colors);
        }
    }
    gtk_snapshot_pop(snapshot);

    // The header row stays on top whatever the vertical position.
    g_autoptr(PangoLayout) bold = cellLayout(widget, true);
    appendRectangle(snapshot, Theme::color(ThemeColor::fillMuted), 0, 0, right, static_cast<float>(state.headerHeight));
    for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
        float x = static_cast<float>(state.offsets[column] - left);
        appendCellText(snapshot, bold, text, state.cell(0, column), x, 0, state.widths[column], state.headerHeight);
    }
    appendRectangle(snapshot, Theme::color(ThemeColor::borderStrong), 0, static_cast<float>(state.headerHeight) - 1, right, 1);
    // Column lines stop below the last row when the table is shorter than the widget: with 356
    // pixels of content at position 0 in a height of 500, they end at 356.
    float bottom = std::min(height, static_cast<float>(contentHeight(state) - top));
    for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
        // The entry after a column is its right edge, and the line takes the last pixel inside it.
        float x = static_cast<float>(state.offsets[column + 1] - left) - 1;
        appendRectangle(snapshot, line, x, 0, 1, bottom);
    }
}

// The minimum is one narrow column by the header and one row, since the rest can be scrolled to;
// the natural size is the whole content.
void vantrel_preview_table_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural, int*, int*)
{
    auto& state = stateOf(widget);
    measureColumns(widget);
    *minimum = orientation == GTK_ORIENTATION_HORIZONTAL ? columnMinimum : state.headerHeight + state.rowHeight;
    *natural = std::max(*minimum, orientation == GTK_ORIENTATION_HORIZONTAL ? contentWidth(state) : contentHeight(state));
}

// Places the accessible nodes over the cells they stand for, using the range stored when they were
// made and the present scroll position. The drawn table does not depend on it.
void allocateAccessibleRows(GtkWidget* widget)
{
    auto& state = stateOf(widget);
    double const left = state.value(0), top = state.value(1);
    int const width = gtk_widget_get_width(widget);
    for (std::size_t index = 0; index < state.rows.size(); ++index) {
        GtkWidget* row = state.rows[index];
        int height = index == 0 ? state.headerHeight : state.rowHeight;
        // Node 0 is the header and stays at the top; node 1 stands for firstRow, hence the "index
        // - 1".
        int y = index == 0 ? 0 : static_cast<int>(state.headerHeight + static_cast<double>(state.firstRow + index - 1) * state.rowHeight - top);
        int ignored = 0;
        // GTK wants a widget measured before it is allocated and warns otherwise; the result
        // itself is not used.
        gtk_widget_measure(row, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
        graphene_point_t rowAt = GRAPHENE_POINT_INIT(0, static_cast<float>(y));
        gtk_widget_allocate(row, width, height, -1, gsk_transform_translate(nullptr, &rowAt));
        std::size_t column = state.firstColumn;
        for (GtkWidget* cell = gtk_widget_get_first_child(row); cell; cell = gtk_widget_get_next_sibling(cell), ++column) {
            gtk_widget_measure(cell, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr, nullptr);
            graphene_point_t cellAt = GRAPHENE_POINT_INIT(static_cast<float>(state.offsets[column] - left), 0);
            gtk_widget_allocate(cell, state.widths[column], height, -1, gsk_transform_translate(nullptr, &cellAt));
        }
    }
}

// The steps depend on each other: the measured columns give the adjustments their range, and the
// clamped positions then place the nodes. The update scheduled last picks up cells that the new
// size brought into view.
void vantrel_preview_table_size_allocate(GtkWidget* widget, int width, int height, int)
{
    measureColumns(widget);
    configureAdjustments(widget, width, height);
    allocateAccessibleRows(widget);
    scheduleAccessibleUpdate(widget);
}

// Rebuilds the accessible rows for the cells now on screen. It runs once scrolling has paused, so
// that a scrolling frame only draws.
void updateAccessibleRows(GtkWidget* widget)
{
    auto& state = stateOf(widget);
    if (state.columnCount() == 0)
        return;
    int const width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    double const left = state.value(0), top = state.value(1);
    auto firstColumn = columnAt(state, left).value_or(0);
    auto lastColumn = columnAt(state, left + width - 1).value_or(state.columnCount() - 1);
    // Bounded by the row count, so that a position beyond the end gives an empty range instead of
    // an index past the data.
    auto firstRow = std::min(state.rowCount(), static_cast<std::size_t>(std::max(0.0, top / state.rowHeight)));
    auto lastRow = std::min(state.rowCount(), static_cast<std::size_t>((top + std::max(height - state.headerHeight, 0)) / state.rowHeight) + 1);
    // Besides saving work, this ends a cycle: a rebuild queues an allocation, the allocation
    // schedules another update, and that update stops here because the range is unchanged. The "+
    // 1" is the header's node.
    if (!state.rows.empty() && firstRow == state.firstRow && state.rows.size() == lastRow - firstRow + 1
        && firstColumn == state.firstColumn && lastColumn == state.lastColumn)
        return;

    // The table holds the nodes through their parent link, so unparenting releases them, and their
    // cell nodes go with them.
    for (GtkWidget* row : state.rows)
        gtk_widget_unparent(row);
    state.rows.clear();
    state.firstRow = firstRow;
    state.firstColumn = firstColumn;
    state.lastColumn = lastColumn;
    // The header's row first, then the rows on screen.
    std::vector<std::size_t> tableRows { 0 };
    for (std::size_t row = firstRow; row < lastRow; ++row)
        tableRows.push_back(row + 1);
    for (std::size_t tableRow : tableRows) {
        GtkWidget* node = newNode(GTK_ACCESSIBLE_ROLE_ROW);
        // Positions are counted from 1 with the header as row 1, so assistive technology learns a
        // row's place in the whole table although only the rows in view have nodes. The final -1
        // ends the argument list.
        gtk_accessible_update_relation(GTK_ACCESSIBLE(node), GTK_ACCESSIBLE_RELATION_ROW_INDEX, static_cast<int>(tableRow) + 1, -1);
        for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
            GtkWidget* cell = newNode(tableRow == 0 ? GTK_ACCESSIBLE_ROLE_COLUMN_HEADER : GTK_ACCESSIBLE_ROLE_CELL);
            // The label carries the complete value, even where the drawing cuts it short.
            gtk_accessible_update_property(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_PROPERTY_LABEL, state.cell(tableRow, column).c_str(), -1);
            gtk_accessible_update_relation(GTK_ACCESSIBLE(cell), GTK_ACCESSIBLE_RELATION_COL_INDEX, static_cast<int>(column) + 1, -1);
            gtk_widget_set_parent(cell, node);
        }
        gtk_widget_set_parent(node, widget);
        state.rows.push_back(node);
    }
    // New nodes have no position yet; the allocation this asks for gives them one through
    // allocateAccessibleRows.
    gtk_widget_queue_allocate(widget);
}

void scheduleAccessibleUpdate(GtkWidget* widget)
{
    auto& state = stateOf(widget);
    // A pending timeout is kept and not restarted, so a burst of scroll events leads to one
    // update.
    if (state.accessibleUpdate)
        return;
    // The idle priority lets drawing go first. The callback holds the bare widget pointer, so
    // dispose has to remove the timeout.
    state.accessibleUpdate = g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, 80, +[](gpointer data) -> gboolean {
        auto* table = GTK_WIDGET(data);
        // Cleared before the update, because the source ends with this call: a later request must
        // be able to arm a new one, and dispose must not remove an id that is gone.
        stateOf(table).accessibleUpdate = 0;
        updateAccessibleRows(table);
        return G_SOURCE_REMOVE;
    }, widget, nullptr);
}

// Replaces the adjustment of one axis. Null stands for a fresh, empty adjustment, so after this
// call the axis has one.
void setAdjustment(GtkWidget* widget, int axis, GtkAdjustment* adjustment)
{
    auto& state = stateOf(widget);
    if (adjustment == state.adjustments[axis] && adjustment)
        return;
    // Disconnects while the old adjustment is still referenced, so that it can no longer call back
    // into this table.
    state.scrolled[axis].disconnect();
    g_clear_object(&state.adjustments[axis]);
    if (!adjustment)
        adjustment = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
    // Takes over the floating reference of a new adjustment, or adds a reference to one that
    // somebody else owns.
    state.adjustments[axis] = GTK_ADJUSTMENT(g_object_ref_sink(adjustment));
    state.scrolled[axis] = connectSignal<void(GtkAdjustment*)>(adjustment, "value-changed", [widget](GtkAdjustment*) {
        gtk_widget_queue_draw(widget);
        scheduleAccessibleUpdate(widget);
    });
    // The allocation gives the new adjustment its range, through configureAdjustments.
    gtk_widget_queue_allocate(widget);
}

void vantrel_preview_table_set_property(GObject* object, guint id, GValue const* value, GParamSpec* pspec)
{
    auto* widget = GTK_WIDGET(object);
    auto& state = stateOf(widget);
    switch (id) {
    case propertyHadjustment:
    case propertyVadjustment:
        setAdjustment(widget, id == propertyHadjustment ? 0 : 1, GTK_ADJUSTMENT(g_value_get_object(value)));
        break;
    case propertyHscrollPolicy:
    case propertyVscrollPolicy:
        state.policies[id == propertyHscrollPolicy ? 0 : 1] = static_cast<GtkScrollablePolicy>(g_value_get_enum(value));
        gtk_widget_queue_resize(widget);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void vantrel_preview_table_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    auto& state = stateOf(GTK_WIDGET(object));
    switch (id) {
    case propertyHadjustment:
    case propertyVadjustment:
        g_value_set_object(value, state.adjustments[id == propertyHadjustment ? 0 : 1]);
        break;
    case propertyHscrollPolicy:
    case propertyVscrollPolicy:
        g_value_set_enum(value, state.policies[id == propertyHscrollPolicy ? 0 : 1]);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// GObject may run dispose more than once, so each step leaves a state in which repeating it does
// nothing: the id becomes 0, the list empty and the adjustments null.
void vantrel_preview_table_dispose(GObject* object)
{
    auto& state = stateOf(GTK_WIDGET(object));
    if (state.accessibleUpdate)
        g_source_remove(std::exchange(state.accessibleUpdate, 0));
    for (GtkWidget* row : state.rows)
        gtk_widget_unparent(row);
    state.rows.clear();
    for (int axis : { 0, 1 }) {
        state.scrolled[axis].disconnect();
        g_clear_object(&state.adjustments[axis]);
    }
    G_OBJECT_CLASS(vantrel_preview_table_parent_class)->dispose(object);
}

void vantrel_preview_table_finalize(GObject* object)
{
    // Freed here and not in dispose, because the widget can still be asked for its state between
    // the two.
    delete VANTREL_PREVIEW_TABLE(object)->state;
    G_OBJECT_CLASS(vantrel_preview_table_parent_class)->finalize(object);
}

void vantrel_preview_table_class_init(VantrelPreviewTableClass* tableClass)
{
    auto* objectClass = G_OBJECT_CLASS(tableClass);
    objectClass->dispose = vantrel_preview_table_dispose;
    objectClass->finalize = vantrel_preview_table_finalize;
    objectClass->set_property = vantrel_preview_table_set_property;
    objectClass->get_property = vantrel_preview_table_get_property;
    // GtkScrollable declares these four properties, and a class implementing it has to provide
    // them. They are how a scrolled window hands over its adjustments.
    g_object_class_override_property(objectClass, propertyHadjustment, "hadjustment");
    g_object_class_override_property(objectClass, propertyVadjustment, "vadjustment");
    g_object_class_override_property(objectClass, propertyHscrollPolicy, "hscroll-policy");
    g_object_class_override_property(objectClass, propertyVscrollPolicy, "vscroll-policy");
    auto* widgetClass = GTK_WIDGET_CLASS(tableClass);
    widgetClass->snapshot = vantrel_preview_table_snapshot;
    widgetClass->measure = vantrel_preview_table_measure;
    widgetClass->size_allocate = vantrel_preview_table_size_allocate;
    gtk_widget_class_set_css_name(widgetClass, "vantreltable");
    gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_TABLE);
}

void vantrel_preview_table_init(VantrelPreviewTable* table)
{
    // Instance init runs before properties are set, so setAdjustment already finds a State.
    // `table` in it stays null until previewTableNew fills it.
    table->state = new State();
}

// Moves the selected cell by a key; true when the key was one of the table's.
bool moveSelection(GtkWidget* widget, guint key, GdkModifierType modifiers)
{
    auto& state = stateOf(widget);
    if (state.rowCount() == 0 || state.columnCount() == 0)
        return false;
    auto [row, column] = state.selection.value_or(std::pair<std::size_t, std::size_t> { 0, 0 });
    // Signed numbers, so that a step up from row 0 gives -1 and is clamped, where an unsigned
    // value would wrap around to a huge row.
    long const lastRow = static_cast<long>(state.rowCount()) - 1, lastColumn = static_cast<long>(state.columnCount()) - 1;
    long newRow = static_cast<long>(row), newColumn = static_cast<long>(column);
    // One row less than fits, so a row of the old page stays in view: 200 pixels of 32-pixel rows
    // hold 6, and the step is 5. It is at least 1, so the keys still move in a very low widget.
    long const page = std::max(1L, static_cast<long>((gtk_widget_get_height(widget) - state.headerHeight) / state.rowHeight) - 1);
    bool const control = modifiers & GDK_CONTROL_MASK;
    switch (key) {
    case GDK_KEY_Up: case GDK_KEY_KP_Up: newRow -= 1; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: newRow += 1; break;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: newColumn -= 1; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: newColumn += 1; break;
    case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: newRow -= page; break;
    case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: newRow += page; break;
    // Home and End move within the row; with Ctrl they also go to the first or last row.
    case GDK_KEY_Home: case GDK_KEY_KP_Home: newColumn = 0; if (control) newRow = 0; break;
    case GDK_KEY_End: case GDK_KEY_KP_End: newColumn = lastColumn; if (control) newRow = lastRow; break;
    default: return false;
    }
    // The first key only shows where the selection starts.
    if (!state.selection)
        newRow = newColumn = 0;
    // At an edge the clamped cell is the old one, yet the key still counts as used and does not
    // travel on to other widgets.
    select(widget, static_cast<std::size_t>(std::clamp(newRow, 0L, lastRow)), static_cast<std::size_t>(std::clamp(newColumn, 0L, lastColumn)));
    return true;
}

// Connects pointer, keyboard, focus and tooltip handling. The widget owns the controllers added
// here, which is why the handlers can capture it as a bare pointer.
void attachControllers(GtkWidget* widget)
{
    GtkGesture* click = gtk_gesture_click_new();
    connectForInstanceLifetime<void(GtkGestureClick*, int, double, double)>(click, "pressed",
        [widget](GtkGestureClick*, int, double x, double y) {
            gtk_widget_grab_focus(widget);
            // A press on the header or beside the columns hits no cell: it takes the focus and
            // leaves the selection as it was.
            if (auto cell = cellAt(widget, x, y))
                select(widget, cell->first, cell->second);
        });
    gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));

    GtkEventController* keys = gtk_event_controller_key_new();
    connectForInstanceLifetime<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        [widget](GtkEventControllerKey*, guint key, guint, GdkModifierType modifiers) -> gboolean {
            auto& state = stateOf(widget);
            // Copies the whole value, not the shortened text on screen. With nothing selected the
            // key is passed on, so another widget can handle it.
            if ((modifiers & GDK_CONTROL_MASK) && (key == GDK_KEY_c || key == GDK_KEY_C || key == GDK_KEY_Insert)) {
                if (!state.selection)
                    return GDK_EVENT_PROPAGATE;
                auto const& text = state.cell(state.selection->first + 1, state.selection->second);
                gdk_clipboard_set_text(gtk_widget_get_clipboard(widget), text.c_str());
                return GDK_EVENT_STOP;
            }
            return moveSelection(widget, key, modifiers) ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
        });
    gtk_widget_add_controller(widget, keys);

    GtkEventController* focus = gtk_event_controller_focus_new();
    // The outline of the selected cell is drawn only with the focus, so gaining or losing it needs
    // a redraw.
    for (char const* signal : { "enter", "leave" })
        connectForInstanceLifetime<void(GtkEventControllerFocus*)>(focus, signal, [widget](GtkEventControllerFocus*) { gtk_widget_queue_draw(widget); });
    gtk_widget_add_controller(widget, focus);

    // A value that does not fit its column shows whole in a tooltip.
    gtk_widget_set_has_tooltip(widget, TRUE);
    connectForInstanceLifetime<gboolean(GtkWidget*, int, int, gboolean, GtkTooltip*)>(widget, "query-tooltip",
        [](GtkWidget* table, int x, int y, gboolean keyboard, GtkTooltip* tooltip) -> gboolean {
            // A tooltip asked for by keyboard has no pointer position, so it describes the
            // selected cell.
            auto cell = keyboard ? stateOf(table).selection : cellAt(table, x, y);
            if (!cell)
                return FALSE;
            auto whole = previewTableTooltip(table, cell->first, cell->second);
            if (!whole)
                return FALSE;
            gtk_tooltip_set_text(tooltip, whole->c_str());
            return TRUE;
        });
}

} // namespace

GtkWidget* previewTableNew(std::shared_ptr<preview::Table const> table)
{
    Theme::install();
    GtkWidget* widget = GTK_WIDGET(g_object_new(vantrel_preview_table_get_type(), nullptr));
    auto& state = stateOf(widget);
    // Null is accepted and shown as a default-made table, so the rest of the code can use `table`
    // without checking it.
    state.table = table ? std::move(table) : std::make_shared<preview::Table const>();
    gtk_widget_set_focusable(widget, TRUE);
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    gtk_widget_add_css_class(widget, "vantrel-preview-table");
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, "Table", -1);
    // The row count includes the header, in line with the row indices given to the nodes, where
    // the header is 1.
    gtk_accessible_update_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_ROW_COUNT,
        static_cast<int>(state.table->rows.size()), GTK_ACCESSIBLE_RELATION_COL_COUNT, static_cast<int>(state.table->columns), -1);
    Theme::redrawOnAppearanceChange(widget);
    attachControllers(widget);
    return widget;
}

std::optional<std::pair<std::size_t, std::size_t>> previewTableSelection(GtkWidget* table)
{
    return stateOf(table).selection;
}

int previewTableColumnWidth(GtkWidget* table, std::size_t column)
{
    // Makes the widths available before the table was ever drawn; outside a window they may still
    // change. A column that does not exist has width 0.
    measureColumns(table);
    auto const& widths = stateOf(table).widths;
    return column < widths.size() ? widths[column] : 0;
}

} // namespace vantrel

namespace vantrel {

// Gives the complete value of a cell that is not shown whole, and nothing when it is. `row` counts
// from below the header, so header texts have no tooltip here.
std::optional<std::string> previewTableTooltip(GtkWidget* table, std::size_t row, std::size_t column)
{
    auto& state = stateOf(table);
    measureColumns(table);
    if (row >= state.rowCount() || column >= state.columnCount())
        return std::nullopt;
    auto const& text = state.cell(row + 1, column);
    auto drawn = drawnText(text);
    // A value cut to drawnBytes or containing a line break counts as not fitting without being
    // measured, since the drawn line cannot show it as it is.
    bool fits = drawn.size() == text.size() && text.find_first_of("\r\n") == std::string::npos;
    if (fits) {
        g_autoptr(PangoLayout) layout = cellLayout(table, false);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        pango_layout_set_text(layout, drawn.data(), static_cast<int>(drawn.size()));
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, nullptr);
        // Compares with the room between the paddings, the same width appendCellText gives the
        // text: a column of 73 pixels has 53.
        fits = width <= state.widths[column] - 2 * cellPadding;
    }
    if (fits)
        return std::nullopt;
    return text;
}

} // namespace vantrel
