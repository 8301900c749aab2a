#pragma once

#include <optional>
#include <string>

namespace vantrel {

// The application's appearance: a forced light or dark look, or none (follow the system).
enum class Appearance { light, dark };

// What the model needs of the running desktop application, implemented by the GTK side (and by
// tests): the appearance, application actions and bringing the app to the front.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual std::optional<Appearance> appearance() const = 0;
    virtual void setAppearance(std::optional<Appearance>) = 0;
    virtual void activateAction(std::string const& name) = 0;
    virtual void present() = 0;
};

// The live web view, as the model and the services see it.
class Page {
public:
    virtual ~Page() = default;
    // Runs a script in the page; its result is ignored.
    virtual void evaluate(std::string const& script) = 0;
    virtual void setZoom(double zoom) = 0;
    virtual void reload() = 0;
};

// The main window, as the model and the services see it.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void present() = 0;
};

} // namespace vantrel
