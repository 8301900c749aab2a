#pragma once

#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"
#include "core/platform/Desktop.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace vantrel {

// Ways to share one file, in a popover on the web view pointing at a rectangle of the page: the file
// on the clipboard, its path on the clipboard, another app for its type, or a mail with it attached.
// One at a time: a new one replaces the one still open.
class SharePopover {
public:
    static SharePopover& shared();

    // `anchor` is already worked out for the view (see anchorRectangle).
    void show(GtkWidget* view, std::filesystem::path const& file, Rect anchor);

    // The popover still showing, or null.
    GtkPopover* popover() const { return m_popover; }

private:
    SharePopover() = default;
    void dismiss();

    GtkPopover* m_popover = nullptr;
    TaskScope m_tasks;
    SignalConnection m_viewGone;
};

} // namespace vantrel
