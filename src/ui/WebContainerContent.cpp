#include "ui/WebContainerContent.h"

#include "core/app/AppModel.h"
#include "core/runtime/Signal.h"
#include "ui/PageStoppedView.h"
#include "web/WebContainer.h"

#include <optional>
#include <string>

namespace vantrel {

namespace {

constexpr char pageName[] = "page";
constexpr char stoppedName[] = "stopped";

// A container made before the root view asks for one, for the web identity and folder it was
// made for.
struct EarlyContainer {
    std::string identity;
    std::filesystem::path webRoot;
    std::shared_ptr<WebContainer> container;
};

std::optional<EarlyContainer>& earlyContainer()
{
    static std::optional<EarlyContainer> early;
    return early;
}

} // namespace

void loadWebContainerEarly(AppModel& model, std::filesystem::path const& webRoot)
{
    earlyContainer() = EarlyContainer { model.webIdentity(), webRoot, std::make_shared<WebContainer>(model.webHost(), webRoot) };
}

RootView::WebContent makeWebContainerContent(AppModel& model, std::filesystem::path const& webRoot)
{
    // The early container is for the first view only, and only if nothing it shows has changed.
    std::shared_ptr<WebContainer> container;
    if (auto& early = earlyContainer(); early && early->identity == model.webIdentity() && early->webRoot == webRoot)
        container = std::move(early->container);
    earlyContainer().reset();
    if (!container)
        container = std::make_shared<WebContainer>(model.webHost(), webRoot);
    // The web view, or in its place the screen for a page given up after its process kept ending.
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack), container->widget(), pageName);
    std::weak_ptr<WebContainer> owned = container;
    container->onPageGivenUp = [stack, owned](std::string const& reason) {
        if (GtkWidget* old = gtk_stack_get_child_by_name(GTK_STACK(stack), stoppedName))
            gtk_stack_remove(GTK_STACK(stack), old);
        GtkWidget* screen = PageStoppedView::create(reason, [stack, owned] {
            if (auto live = owned.lock()) {
                gtk_stack_set_visible_child_name(GTK_STACK(stack), pageName);
                live->reloadGivenUpPage();
            }
        });
        gtk_stack_add_named(GTK_STACK(stack), screen, stoppedName);
        gtk_stack_set_visible_child(GTK_STACK(stack), screen);
    };
    return { stack, container };
}

GtkWidget* webViewOf(GtkWidget* content)
{
    // Content that is not a stack, or a stack without a child of that name, gives null.
    return GTK_IS_STACK(content) ? gtk_stack_get_child_by_name(GTK_STACK(content), pageName) : nullptr;
}

} // namespace vantrel
