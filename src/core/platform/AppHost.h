#pragma once

#include <optional>

namespace vantrel {

// The application's appearance: a forced light or dark look, or none (follow the system).
enum class Appearance { light, dark };

// What the model needs of the running desktop application, implemented by the GTK side (and by
// tests): the appearance and bringing the app to the front.
class AppHost {
public:
    virtual ~AppHost() = default;
    virtual std::optional<Appearance> appearance() const = 0;
    virtual void setAppearance(std::optional<Appearance>) = 0;
    virtual void present() = 0;
};

} // namespace vantrel
