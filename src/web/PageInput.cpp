/*
 * Adds two capture-phase controllers to a widget for as long as the object lives: one claims pinch
 * gestures, the other listens to file drops without taking them. The constructor keeps a reference
 * to each controller it adds, so that the destructor can take off exactly those. A drop's file
 * list is read asynchronously and may arrive after the object is gone, so the callback holds a
 * weak pointer to the page and nothing of this object.
 */
#include "web/PageInput.h"

#include "core/runtime/Signal.h"
#include "core/services/FileBridge.h"
#include "core/web/Bridge.h"

namespace vantrel {

namespace {

// A zoom gesture in the capture phase claims every pinch before WebKit's own.
GtkEventController* pinchBlocker()
{
    GtkGesture* pinch = gtk_gesture_zoom_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<void(GtkGesture*, GdkEventSequence*)>(pinch, "begin", [](GtkGesture* gesture, GdkEventSequence*) {
        gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
    });
    return GTK_EVENT_CONTROLLER(pinch);
}

// This target never accepts, finishes or claims a drop, so WebKit's own target still gets it.
GtkEventController* dropWatcher(std::weak_ptr<Page> page)
{
    GtkDropTargetAsync* drop = gtk_drop_target_async_new(gdk_content_formats_new_for_gtype(GDK_TYPE_FILE_LIST),
        GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    // Zero is the empty set of actions: the target offers none on entering or moving, although its
    // formats match a file list.
    connectForInstanceLifetime<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drag-enter",
        [](GtkDropTargetAsync*, GdkDrop*, double, double) { return GdkDragAction(0); });
    connectForInstanceLifetime<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drag-motion",
        [](GtkDropTargetAsync*, GdkDrop*, double, double) { return GdkDragAction(0); });
    connectForInstanceLifetime<gboolean(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drop",
        [page](GtkDropTargetAsync*, GdkDrop* drop, double, double) -> gboolean {
            // The read finishes after this handler has returned, so the callback gets a heap copy
            // of the weak pointer. It takes ownership of that copy first, which frees it on the
            // early return too.
            auto* pending = new std::weak_ptr<Page>(page);
            gdk_drop_read_value_async(drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::weak_ptr<Page>> target(static_cast<std::weak_ptr<Page>*>(data));
                    const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr);
                    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
                        return;
                    auto paths = FileBridge::droppedPaths(static_cast<GSList const*>(g_value_get_boxed(value)));
                    // The page may have gone while the read was running; the paths are then
                    // dropped.
                    if (auto live = target->lock())
                        FileBridge::postFilesDropped(paths, *live);
                },
                pending);
            return FALSE;
        });
    return GTK_EVENT_CONTROLLER(drop);
}

} // namespace

PageInput::PageInput(GtkWidget* view, std::weak_ptr<Page> page)
    : m_view(GObjectPtr<GtkWidget>::retain(view))
{
    for (GtkEventController* controller : { pinchBlocker(), dropWatcher(std::move(page)) }) {
        // Adding a controller hands the widget the reference it was created with, so a second one
        // is taken first for the destructor to use.
        m_controllers.push_back(GObjectPtr<GtkEventController>::retain(controller));
        gtk_widget_add_controller(view, controller);
    }
}

PageInput::~PageInput()
{
    for (auto const& controller : m_controllers)
        gtk_widget_remove_controller(m_view.get(), controller.get());
}

} // namespace vantrel
