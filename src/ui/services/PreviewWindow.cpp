/*
 * Previews one file at a time in a single window that is built on first use and then reused. A
 * request starts two tasks: one reads and decodes the file on a background thread, the other waits
 * briefly and puts up a spinner if the first has not finished. The reading side returns a plain
 * Loaded value, and only after that are widgets made from it, so GTK widgets stay out of the
 * background work. The two tasks share m_loaded, which tells the spinner task that the content is
 * already in place. A failed read travels in the same value as a refusal text and ends up as a
 * status page.
 */
#include "ui/services/PreviewWindow.h"

#include "core/runtime/Async.h"
#include "core/runtime/Signal.h"
#include "core/services/Preview.h"
#include "core/platform/Desktop.h"
#include "ui/services/DesktopNotice.h"
#include "ui/services/PreviewTable.h"
#include "ui/theme/Theme.h"
#include "ui/theme/ButtonStyle.h"

#include <adwaita.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

namespace vantrel {

namespace {

// What the background thread hands the window: everything read and decoded, nothing of GTK's.
struct Loaded {
    // Empty when the kind could not be told or reading threw; contentFor then shows the refusal
    // page.
    std::optional<preview::Kind> kind;
    // A text here wins over the content, even when kind is set.
    std::string refusal;
    std::shared_ptr<preview::Table const> table;
    std::string text;
    std::string footer;
    GObjectPtr<GdkPixbuf> image;
    // Filled for the details kind alone; without it the page says "Size unknown".
    std::optional<std::uintmax_t> size;
};

Loaded readPreview(std::filesystem::path const& file);

// Whatever goes wrong while reading, the window gets an answer to show.
Loaded loadPreview(std::filesystem::path const& file)
{
    try {
        return readPreview(file);
    } catch (std::exception const& error) {
        // A fresh value, so kind stays empty and nothing half read reaches the window.
        Loaded failed;
        failed.refusal = std::string("The file could not be read: ") + error.what() + ".";
        return failed;
    }
}

// Expected failures come back in refusal, while exceptions pass through to loadPreview. Each kind
// fills its own fields and leaves the others empty.
Loaded readPreview(std::filesystem::path const& file)
{
    Loaded loaded;
    auto kind = preview::kindOf(file);
    if (!kind) {
        loaded.refusal = kind.error();
        return loaded;
    }
    loaded.kind = *kind;
    switch (*kind) {
    case preview::Kind::table:
        if (auto table = preview::readTable(file)) {
            // The footer is taken first, because the next line moves the table's contents away.
            loaded.footer = preview::tableFooter(*table);
            loaded.table = std::make_shared<preview::Table const>(std::move(*table));
        } else {
            loaded.refusal = table.error();
        }
        break;
    case preview::Kind::text:
        if (auto text = preview::readText(file)) {
            loaded.footer = preview::textFooter(*text);
            loaded.text = std::move(text->text);
        } else {
            loaded.refusal = text.error();
        }
        break;
    case preview::Kind::image:
        if (auto image = decodePreviewImage(file))
            loaded.image = std::move(*image);
        else
            loaded.refusal = image.error();
        break;
    // A file that cannot be opened is no refusal here: size stays empty and the details page is
    // shown all the same.
    case preview::Kind::details:
        if (auto opened = preview::openRegularFile(file))
            loaded.size = opened->size();
        break;
    }
    return loaded;
}

GtkWidget* scrolled(GtkWidget* child)
{
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), child);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_widget_set_hexpand(scroller, TRUE);
    return scroller;
}

// The content above a line that says what the preview leaves out, when it leaves anything out.
GtkWidget* withFooter(GtkWidget* content, std::string const& footer)
{
    if (footer.empty())
        return content;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), content);
    GtkWidget* note = gtk_label_new(footer.c_str());
    gtk_label_set_wrap(GTK_LABEL(note), TRUE);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_widget_add_css_class(note, "vantrel-preview-footer");
    gtk_box_append(GTK_BOX(box), note);
    return box;
}

GtkWidget* imageView(GdkPixbuf* image)
{
    // The picture holds its own reference to the texture, so the one held here can go when the
    // function returns.
    g_autoptr(GdkTexture) texture = gdk_texture_new_for_pixbuf(image);
    GtkWidget* picture = gtk_picture_new_for_paintable(GDK_PAINTABLE(texture));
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
    // The length is given in bytes, not characters: "é" in UTF-8 counts as 2.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), static_cast<int>(text.size()));
    gtk_widget_add_css_class(view, "vantrel-preview-text");
    return scrolled(view);
}

GtkWidget* statusPage(char const* icon, std::filesystem::path const& file, std::string const& description)
{
    GtkWidget* page = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(page), icon);
    adw_status_page_set_title(ADW_STATUS_PAGE(page), file.filename().c_str());
    adw_status_page_set_description(ADW_STATUS_PAGE(page), description.c_str());
    return page;
}

GtkWidget* detailsView(std::filesystem::path const& file, std::optional<std::uintmax_t> size)
{
    // The 0 only keeps the call valid; when size is empty the description below does not use this
    // string.
    g_autofree char* shownSize = g_format_size(size.value_or(0));
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    GtkWidget* page = statusPage("text-x-generic-symbolic", file,
        preview::typeDescription(file) + "\n" + (size ? std::string(shownSize) : std::string("Size unknown")));

    GtkWidget* open = styledButton("Open With Default App", { .kind = ButtonStyle::Kind::primary, .large = true });
    gtk_widget_set_halign(open, GTK_ALIGN_CENTER);
    // The handler owns copies of both strings, because uri is freed when this function returns and
    // the button lives on.
    connectForInstanceLifetime<void(GtkButton*)>(open, "clicked",
        [address = std::string(uri ? uri : ""), name = "“" + file.filename().string() + "”"](GtkButton* button) {
            notice::openUri(GTK_WIDGET(button), address, name);
        });
    adw_status_page_set_child(ADW_STATUS_PAGE(page), open);
    return page;
}

GtkWidget* contentFor(std::filesystem::path const& file, Loaded& loaded)
{
    // This has to come before the switch: a failed read leaves the table or image pointer null and
    // sets refusal, and the cases below use those pointers unchecked.
    if (!loaded.kind || !loaded.refusal.empty())
        return statusPage("action-unavailable-symbolic", file, loaded.refusal);
    switch (*loaded.kind) {
    case preview::Kind::image:
        return imageView(loaded.image.get());
    case preview::Kind::table: {
        if (loaded.table->rows.empty())
            return statusPage("x-office-spreadsheet-symbolic", file, "The file is empty.");
        GtkWidget* table = previewTableNew(loaded.table);
        gtk_accessible_update_property(GTK_ACCESSIBLE(table), GTK_ACCESSIBLE_PROPERTY_LABEL, file.filename().c_str(), -1);
        GtkWidget* scroller = scrolled(table);
        // The scrollbars get room of their own instead of floating over the outer cells.
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
        return withFooter(scroller, loaded.footer);
    }
    case preview::Kind::text:
        return withFooter(textView(loaded.text), loaded.footer);
    case preview::Kind::details:
        return detailsView(file, loaded.size);
    }
    return nullptr;
}

} // namespace

// Feeds the file to a pixbuf loader piece by piece under three limits: bytes is checked before
// anything is read, pixels and side as soon as the loader reports the dimensions. Failures come
// back as a sentence that can be shown to the user.
Result<GObjectPtr<GdkPixbuf>> decodePreviewImage(std::filesystem::path const& file, ImageLimits const& limits)
{
    auto opened = preview::openRegularFile(file);
    if (!opened)
        return Error { opened.error() };
    if (opened->size() > limits.bytes)
        return Error { "This image is too large a file to preview." };

    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    // Written by the signal handler and read by the code below. The handler holds a reference to
    // it, so it is declared before the connection and outlives it.
    struct Sizes {
        ImageLimits limits;
        int width = 0, height = 0;
        bool refused = false;
    } sizes { limits };
    // The loader tells the image's size before it decodes a pixel. An image past the budget is given
    // no size at all, which ends its decoding there; a large one is scaled while it is decoded.
    auto prepared = connectSignal<void(GdkPixbufLoader*, int, int)>(loader.get(), "size-prepared",
        [&sizes](GdkPixbufLoader* self, int width, int height) {
            sizes.width = width;
            sizes.height = height;
            // Widened before multiplying: 65536 × 65536 is 4294967296, which does not fit a 32-bit
            // int.
            if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > sizes.limits.pixels) {
                sizes.refused = true;
                gdk_pixbuf_loader_set_size(self, 0, 0);
                return;
            }
            int longest = std::max(width, height);
            if (longest > sizes.limits.side) {
                // The longer side is brought down to the limit and the other keeps the proportion:
                // with a side limit of 1000, 4000 × 3000 gets scale 0.25 and becomes 1000 × 750.
                // In a 5000 × 2 image the height comes to 0.4, is cut to 0 and raised to 1, since
                // a zero size would stop the decoding.
                double scale = static_cast<double>(sizes.limits.side) / longest;
                gdk_pixbuf_loader_set_size(self, std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale)));
            }
        });

    // A refusal is looked at first, because cutting the decoding short can make the loader report
    // an error of its own, which would hide the real reason. The error may be null.
    auto failed = [&](GError* error) -> Error {
        if (sizes.refused)
            return Error { "This image is " + std::to_string(sizes.width) + " × " + std::to_string(sizes.height)
                + " pixels, more than a preview can show." };
        return Error { std::string("The image could not be read") + (error ? std::string(": ") + error->message : std::string()) + "." };
    };
    constexpr std::size_t chunk = 1 << 16;
    // Reads 65536 bytes at a time, so a file of 150000 bytes is read at offsets 0, 65536 and
    // 131072. The loop also ends early once background work is draining.
    for (std::uintmax_t offset = 0; offset < opened->size() && !background::draining(); offset += chunk) {
        auto bytes = opened->read(chunk, offset);
        if (!bytes)
            return Error { bytes.error() };
        if (bytes->empty())
            break;
        g_autoptr(GError) error = nullptr;
        // The flag is tested beside the result, as a write may succeed although the handler has
        // refused the image.
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), &error) || sizes.refused) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return failed(error);
        }
    }
    g_autoptr(GError) error = nullptr;
    // Closing makes the loader finish what it still holds, so a cut-off file can fail here. A
    // small file's dimensions may also be reported only now, hence the second look at refused.
    if (!gdk_pixbuf_loader_close(loader.get(), &error) || sizes.refused)
        return failed(error);
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!image)
        return failed(nullptr);
    // The loader owns the pixbuf, so a reference is taken to keep it beyond the loader's release.
    return GObjectPtr<GdkPixbuf>::retain(image);
}

PreviewWindow& PreviewWindow::shared()
{
    // Allocated once and not destroyed at exit, so the handlers and tasks that capture this keep a
    // valid pointer.
    static PreviewWindow* window = new PreviewWindow();
    return *window;
}

void PreviewWindow::build()
{
    Theme::install();
    m_window = GTK_WINDOW(adw_window_new());
    // Holds a reference of this object's own, so m_window stays valid between previews.
    g_object_ref_sink(m_window);
    gtk_window_set_default_size(m_window, 760, 560);
    // The close button hides the window instead of destroying it, which lets show() use it again.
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

    // A preview is dismissed with one key, Space or Escape, or with Ctrl+W as other windows are. The
    // keys are caught before the content sees them, so a table or a text view cannot keep them.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        [this](GtkEventControllerKey*, guint key, guint, GdkModifierType state) -> gboolean {
            // Drops lock and button bits from the state. With Caps Lock on, Ctrl+W arrives as
            // GDK_KEY_W with the lock bit set and still matches; Shift+Space is not plain and goes
            // on to the content.
            auto modifiers = state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
            bool plain = modifiers == 0;
            if ((plain && (key == GDK_KEY_Escape || key == GDK_KEY_space)) || (modifiers == GDK_CONTROL_MASK && (key == GDK_KEY_w || key == GDK_KEY_W))) {
                close();
                return GDK_EVENT_STOP;
            }
            return GDK_EVENT_PROPAGATE;
        });
    gtk_widget_add_controller(GTK_WIDGET(m_window), keys);
}

// The latest request wins. The earlier tasks are cancelled before the new ones start, so an older
// file cannot replace a newer one, and m_loaded is cleared first because the spinner task relies
// on it.
void PreviewWindow::show(std::filesystem::path const& file)
{
    if (!m_window)
        build();
    m_file = file;
    m_loaded = false;
    m_loading.cancel();
    m_loading.spawn([this, file] { return load(file); });
    m_loading.spawn([this] { return showPlaceholderSoon(); });
}

// The path is taken by value, so the coroutine has its own copy after it suspends.
Task<void> PreviewWindow::load(std::filesystem::path file)
{
    auto read = [file] { return loadPreview(file); };
    auto loaded = co_await onBackground(std::move(read));
    showTitle();
    adw_bin_set_child(ADW_BIN(m_body), contentFor(file, loaded));
    // Nothing suspends between setting the content and this line, so the spinner task cannot slip
    // in and cover the preview.
    m_loaded = true;
    // The keyboard goes to the preview, so the arrow keys scroll it at once.
    gtk_widget_child_focus(m_body, GTK_DIR_TAB_FORWARD);
    gtk_window_present(m_window);
}

// Most files are read in a few milliseconds, and the window comes up with its preview in its first
// frame. One that takes longer gets the window at once, empty, so the request is seen to be answered.
Task<void> PreviewWindow::showPlaceholderSoon()
{
    co_await sleepFor(std::chrono::milliseconds(120));
    // A file read in 40 ms has set the flag by now and no spinner appears; one that takes 300 ms
    // shows it for about 180 ms, until load() replaces it.
    if (m_loaded)
        co_return;
    showTitle();
    GtkWidget* placeholder = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(placeholder));
    gtk_widget_set_size_request(placeholder, 32, 32);
    gtk_widget_set_halign(placeholder, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(placeholder, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(placeholder, "vantrel-preview-loading");
    adw_bin_set_child(ADW_BIN(m_body), placeholder);
    gtk_window_present(m_window);
}

// Reads m_file, so show() must set it first. For /tmp/data.csv the title is data.csv and the
// subtitle /tmp.
void PreviewWindow::showTitle()
{
    gtk_window_set_title(m_window, m_file.filename().c_str());
    adw_window_title_set_title(ADW_WINDOW_TITLE(m_header), m_file.filename().c_str());
    adw_window_title_set_subtitle(ADW_WINDOW_TITLE(m_header), m_file.parent_path().c_str());
}

// Only hides: the window and its widgets are kept for the next show(). Before the first show()
// there is no window and nothing happens.
void PreviewWindow::close()
{
    if (m_window)
        gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
}

} // namespace vantrel
