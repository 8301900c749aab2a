/*
 * Checks that webRoot() takes the folder named by VANTREL_WEB_DIR if it holds an index.html, else
 * the bundled "web" folder if that has one, and otherwise gives nothing.
 */
#include "core/platform/BundleInfo.h"
#include "core/web/WebRoot.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantrel;
using namespace vantrel::testing;
namespace fs = std::filesystem;

TEST(WebRoot, IsTheDevelopmentFolderWithAnIndexElseTheBundledOne)
{
    auto resources = makeTemporaryDirectory("resources");
    BundleInfo::setResourcesDirectory(resources);
    auto development = makeTemporaryDirectory("dist");
    writeFile(development / "index.html", "<!doctype html>");
    auto withoutIndex = makeTemporaryDirectory("no-index");
    // The variable is taken as written: a "~" in it is not the home folder.
    writeFile(fs::path(std::getenv("HOME")) / "dist" / "index.html", "<!doctype html>");

    struct Case {
        char const* webDir; // null: unset
        bool bundled;
        std::optional<fs::path> expected;
    };
    auto bundledWeb = resources / "web";
    std::vector<Case> const cases {
        { development.c_str(), true, development },
        { development.c_str(), false, development },
        { withoutIndex.c_str(), true, bundledWeb },
        { withoutIndex.c_str(), false, std::nullopt },
        { "~/dist", true, bundledWeb },
        { "~/dist", false, std::nullopt },
        { "", true, bundledWeb },
        { nullptr, true, bundledWeb },
        { nullptr, false, std::nullopt },
    };
    for (auto const& item : cases) {
        // An earlier row may have left the bundled folder behind, so each row starts by removing
        // it and creates it again only if it needs it.
        fs::remove_all(bundledWeb);
        if (item.bundled)
            writeFile(bundledWeb / "index.html", "<!doctype html>");
        // The variable has to be set before webRoot() is called and stay set during the call, so
        // this object lives until the end of the row. An empty value, like an unset one, leads to
        // the bundled folder.
        ScopedEnvironment web("VANTREL_WEB_DIR", item.webDir);
        EXPECT_EQ(webRoot(), item.expected) << (item.webDir ? item.webDir : "(unset)") << " bundled " << item.bundled;
    }
}
