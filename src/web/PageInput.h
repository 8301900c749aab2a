#pragma once

#include "core/runtime/GObjectPtr.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace vantrel {

class Page;

// What the web view's own pointer handling gets besides: no pinch zoom, and files dropped on the
// view told to the page (its `vantrel:files-dropped` event) before WebKit's own drop handling
// runs as ever. Destroying it takes its controllers off the view.
class PageInput {
public:
    PageInput(GtkWidget* view, std::weak_ptr<Page> page);
    ~PageInput();
    PageInput(PageInput const&) = delete;
    PageInput& operator=(PageInput const&) = delete;

private:
    GObjectPtr<GtkWidget> m_view;
    std::vector<GObjectPtr<GtkEventController>> m_controllers;
};

} // namespace vantrel
