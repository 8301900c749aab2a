#pragma once

#include "core/platform/Page.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>

namespace vantrel {

class Desktop;

// The services behind the page's `files` and `agents` requests, and the folder-access restore
// that runs when a web view is built. The file and agent services plug themselves in here; until
// they do, a request with an id and an action is answered as an action nobody knows.
struct NativeServices {
    using RequestHandler = std::function<void(nlohmann::json const& request, std::weak_ptr<Page> sender)>;

    RequestHandler files;
    RequestHandler agents;
    std::function<void()> restoreBookmarks;
    // Where the page's own file inputs are answered; without one, WebKit shows its own chooser.
    Desktop* desktop = nullptr;

    NativeServices();
    static NativeServices& shared();
};

} // namespace vantrel
