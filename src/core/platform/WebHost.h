#pragma once

#include "core/platform/AppMode.h"

#include <memory>
#include <optional>
#include <string>

namespace vantrel {

class Page;

// What a web container and its bridge need of the app: what the page starts with, the link to
// the live page, and what the page's messages ask for. The app's model provides it; tests may
// provide their own.
class WebHost {
public:
    virtual ~WebHost() = default;

    // The page's configuration object as a script, and the address of its API server, if any.
    virtual std::string configurationScript() const = 0;
    virtual std::optional<std::string> apiBase() const = 0;
    virtual double zoom() const = 0;
    // The route the page shows first, and the page telling where it has gone.
    virtual std::string lastPath() const = 0;
    virtual void pageRouted(std::string path) = 0;
    // The live page while it is shown; a page that goes away leaves only if it is still the live one.
    virtual void pageShown(std::weak_ptr<Page> page) = 0;
    virtual void pageGone(Page const* page) = 0;

    virtual void openSettings() = 0;
    virtual void restartEngine() = 0;
    virtual void setMode(AppMode mode) = 0;
    virtual void applyTheme(std::string const& theme) = 0;
};

} // namespace vantrel
