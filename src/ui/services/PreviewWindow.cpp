#include "ui/services/PreviewWindow.h"

#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/services/Preview.h"
#include "core/web/Desktop.h"
#include "ui/WindowKeys.h"

#include <adwaita.h>

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

GtkWidget* scrolled(GtkWidget* child)
{
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_widget_set_hexpand(scroller, TRUE);
    return scroller;
}

GtkWidget* imageView(std::filesystem::path const& file)
{
    GtkWidget* picture = gtk_picture_new_for_filename(file.c_str());
    // Shrunk to fit a small window, never blown up beyond its own size.
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_SCALE_DOWN);
    gtk_widget_set_vexpand(picture, TRUE);
    gtk_widget_set_hexpand(picture, TRUE);
    gtk_widget_add_css_class(picture, "vantrel-preview-image");
    return picture;
}

GtkWidget* textView(std::string const& text)
{
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    for (auto setMargin : { gtk_text_view_set_left_margin, gtk_text_view_set_right_margin, gtk_text_view_set_top_margin,
             gtk_text_view_set_bottom_margin })
        setMargin(GTK_TEXT_VIEW(view), 12);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), static_cast<int>(text.size()));
    gtk_widget_add_css_class(view, "vantrel-preview-text");
    return scrolled(view);
}

// A column view draws only the rows on screen, so a thousand rows of many columns open at once. The
// header row gives the column titles, which the column view shows bold.
GtkWidget* tableView(preview::Table const& table)
{
    // The model holds only the rows' numbers; the cells are read from the table as rows are drawn.
    auto shared = std::make_shared<preview::Table>(table);
    size_t columns = 0;
    for (auto const& row : shared->rows)
        columns = std::max(columns, row.size());
    GtkStringList* rows = gtk_string_list_new(nullptr);
    for (size_t row = 1; row < shared->rows.size(); ++row)
        gtk_string_list_append(rows, std::to_string(row).c_str());

    GtkWidget* view = gtk_column_view_new(GTK_SELECTION_MODEL(gtk_no_selection_new(G_LIST_MODEL(rows))));
    gtk_column_view_set_show_column_separators(GTK_COLUMN_VIEW(view), TRUE);
    gtk_widget_add_css_class(view, "data-table");
    gtk_widget_add_css_class(view, "vantrel-preview-table");
    for (size_t column = 0; column < columns; ++column) {
        GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
        connectForInstanceLifetime<void(GtkSignalListItemFactory*, GtkListItem*)>(factory, "setup",
            [](GtkSignalListItemFactory*, GtkListItem* item) {
                GtkWidget* label = gtk_label_new(nullptr);
                gtk_label_set_xalign(GTK_LABEL(label), 0);
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
                gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
                gtk_list_item_set_child(item, label);
            });
        connectForInstanceLifetime<void(GtkSignalListItemFactory*, GtkListItem*)>(factory, "bind",
            [column, shared](GtkSignalListItemFactory*, GtkListItem* item) {
                auto row = std::stoul(gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item))));
                auto const& cells = shared->rows[row];
                gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), column < cells.size() ? cells[column].c_str() : "");
            });
        std::string title = !shared->rows.empty() && column < shared->rows[0].size() ? shared->rows[0][column] : "";
        g_autoptr(GtkColumnViewColumn) entry = gtk_column_view_column_new(title.c_str(), factory);
        gtk_column_view_column_set_resizable(entry, TRUE);
        gtk_column_view_append_column(GTK_COLUMN_VIEW(view), entry);
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), scrolled(view));
    if (table.truncated) {
        GtkWidget* note = gtk_label_new(("The first " + std::to_string(preview::tableRowLimit) + " rows.").c_str());
        gtk_widget_add_css_class(note, "dim-label");
        gtk_widget_set_margin_top(note, 6);
        gtk_widget_set_margin_bottom(note, 6);
        gtk_box_append(GTK_BOX(box), note);
    }
    return box;
}

GtkWidget* detailsView(std::filesystem::path const& file)
{
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    g_autofree char* shownSize = g_format_size(error ? 0 : size);
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);

    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), "text-x-generic-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(page), file.filename().c_str());
    std::string description = preview::typeDescription(file) + "\n" + (error ? std::string("Size unknown") : std::string(shownSize));
    adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());

    GtkWidget* open = gtk_button_new_with_label("Open With Default App");
    gtk_widget_set_halign(open, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(open, "pill");
    gtk_widget_add_css_class(open, "suggested-action");
    connectForInstanceLifetime<void(GtkButton*)>(open, "clicked", [address = std::string(uri ? uri : "")](GtkButton*) {
        if (auto opened = desktop::openUri(address); !opened)
            log::warning("Could not open a previewed file: " + opened.error());
    });
    adw_status_page_set_child(ADW_STATUS_PAGE(page), open);
    return page;
}

} // namespace

PreviewWindow& PreviewWindow::shared()
{
    static PreviewWindow* window = new PreviewWindow();
    return *window;
}

void PreviewWindow::build()
{
    m_window = GTK_WINDOW(adw_window_new());
    g_object_ref_sink(m_window);
    gtk_window_set_default_size(m_window, 760, 560);
    gtk_window_set_hide_on_close(m_window, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(m_window), "vantrel-preview");

    m_header = adw_window_title_new("", "");
    GtkWidget* bar = adw_header_bar_new();
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), m_header);
    m_body = adw_bin_new();
    gtk_widget_set_vexpand(m_body, TRUE);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(column), bar);
    gtk_box_append(GTK_BOX(column), m_body);
    adw_window_set_content(ADW_WINDOW(m_window), column);

    // A preview is dismissed with one key, Space or Escape. The keys are caught before the content
    // sees them, so a table or a text view cannot keep them.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        [this](GtkEventControllerKey*, guint key, guint, GdkModifierType state) -> gboolean {
            bool plain = (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK)) == 0;
            if (plain && (key == GDK_KEY_Escape || key == GDK_KEY_space)) {
                close();
                return GDK_EVENT_STOP;
            }
            return GDK_EVENT_PROPAGATE;
        });
    gtk_widget_add_controller(GTK_WIDGET(m_window), keys);
    closeWithEscapeAndCtrlW(m_window);
}

void PreviewWindow::show(std::filesystem::path const& file)
{
    if (!m_window)
        build();
    m_file = file;
    gtk_window_set_title(m_window, file.filename().c_str());
    adw_window_title_set_title(ADW_WINDOW_TITLE(m_header), file.filename().c_str());
    adw_window_title_set_subtitle(ADW_WINDOW_TITLE(m_header), file.parent_path().c_str());

    GtkWidget* content = nullptr;
    switch (preview::kindOf(file)) {
    case preview::Kind::image:
        content = imageView(file);
        break;
    case preview::Kind::table:
        content = tableView(preview::readTable(file));
        break;
    case preview::Kind::text:
        content = textView(preview::readText(file).value_or(""));
        break;
    case preview::Kind::details:
        content = detailsView(file);
        break;
    }
    adw_bin_set_child(ADW_BIN(m_body), content);
    gtk_window_present(m_window);
}

void PreviewWindow::close()
{
    if (m_window)
        gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
}

} // namespace vantrel
