#pragma once

#include "core/services/Preview.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

// A table of a CSV or TSV file as one scrollable widget (put it in a GtkScrolledWindow): it draws
// only the cells on screen, so a thousand rows of two hundred columns open as fast as a few. Each
// column is as wide as its content up to a limit; longer values end in an ellipsis and show whole
// in a tooltip. The header row stays on top. The arrow keys, Page Up/Down, Home and End move the
// selected cell and the view follows it; Ctrl+C copies the selected cell. The cells on screen are
// exposed to assistive technology as a table of rows and cells.
GtkWidget* previewTableNew(std::shared_ptr<preview::Table const> table);

// The selected cell, as (row below the header, column); none before a click or a key.
std::optional<std::pair<std::size_t, std::size_t>> previewTableSelection(GtkWidget* table);
// The whole value of a cell whose text does not fit its column (or holds a line break), for its
// tooltip; none when the cell shows all of it.
std::optional<std::string> previewTableTooltip(GtkWidget* table, std::size_t row, std::size_t column);
// The drawn width of a column, its padding included.
int previewTableColumnWidth(GtkWidget* table, std::size_t column);

// The widest a column grows for its content.
inline constexpr int previewTableColumnLimit = 320;

} // namespace vantrel
