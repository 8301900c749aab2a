#include "core/app/BundleInfo.h"
#include "core/web/WebRoot.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::testing;

TEST(WebRoot, DevelopmentFolderThenBundledFolderThenNone)
{
    auto resources = makeTemporaryDirectory("resources");
    BundleInfo::setResourcesDirectory(resources);
    auto development = makeTemporaryDirectory("dist");
    auto withoutIndex = makeTemporaryDirectory("empty");
    writeFile(development / "index.html", "<!doctype html>");
    // A "~" in the variable is not the home folder.
    writeFile(std::filesystem::path(std::getenv("HOME")) / "dist" / "index.html", "<!doctype html>");

    {
        ScopedEnvironment variable("VANTREL_WEB_DIR", nullptr);
        EXPECT_EQ(webRoot(), std::nullopt);
    }
    writeFile(resources / "web" / "index.html", "<!doctype html>");
    struct Case {
        char const* variable;
        std::filesystem::path expected;
    };
    std::string developmentText = development.string();
    std::string withoutIndexText = withoutIndex.string();
    Case const cases[] = {
        { nullptr, resources / "web" },
        { "", resources / "web" },
        { developmentText.c_str(), development },
        { withoutIndexText.c_str(), resources / "web" },
        { "~/dist", resources / "web" },
    };
    for (auto const& testCase : cases) {
        ScopedEnvironment variable("VANTREL_WEB_DIR", testCase.variable);
        EXPECT_EQ(webRoot(), testCase.expected) << (testCase.variable ? testCase.variable : "(unset)");
    }
}
