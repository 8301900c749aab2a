#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace vantrel {

// The screen shown in place of the web app when its page kept ending its web process: what
// happened, in WebKit's words, a way to load the page again and the log.
class PageStoppedView {
public:
    static GtkWidget* create(std::string const& reason, std::function<void()> reload);
};

} // namespace vantrel
