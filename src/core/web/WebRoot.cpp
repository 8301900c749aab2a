#include "core/web/WebRoot.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/Files.h"

namespace vantrel {

std::optional<std::filesystem::path> webRoot()
{
    std::error_code error;
    // The variable is taken as written: no "~" expansion, index.html simply appended.
    if (auto folder = environmentVariable("VANTREL_WEB_DIR"); folder && !folder->empty()) {
        if (std::filesystem::exists(*folder + "/index.html", error))
            return std::filesystem::path(*folder);
    }
    auto bundled = BundleInfo::resourcesDirectory() / "web";
    if (std::filesystem::exists(bundled / "index.html", error))
        return bundled;
    return std::nullopt;
}

} // namespace vantrel
