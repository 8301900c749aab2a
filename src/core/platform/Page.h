#pragma once

#include <string>

namespace vantrel {

// The live web view, as the model and the services see it.
class Page {
public:
    virtual ~Page() = default;
    // Runs a script in the page; its result is ignored.
    virtual void evaluate(std::string const& script) = 0;
    virtual void setZoom(double zoom) = 0;
    virtual void reload() = 0;
};

} // namespace vantrel
