/*
 * Checks how a request path is turned into a file under one web root, and that file into a
 * complete answer. The fixture writes a small tree into a temporary directory before each of its
 * tests, and each test then builds its own handler on that tree. Some tests stop at resolve(),
 * which gives only a status and a file, while others go through respond(), which adds body and
 * headers. The MIME type test needs no tree, because mimeType() works on the extension alone.
 */
#include "core/web/AppSchemeHandler.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

class AppSchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTemporaryDirectory("web");
        writeFile(root / "index.html", "<!doctype html><title>root</title>");
        std::filesystem::create_directories(root / "assets");
        writeFile(root / "assets" / "app.js", "console.log(1)");
        writeFile(root / "notes.txt", "notes");
        writeFile(root / "Logo.PNG", "png");
        writeFile(root / "manual.pdf", "%PDF-1.4");
        writeFile(root / "blob.zzqx", "??");
        std::filesystem::create_directories(root / "docs");
        writeFile(root / "docs" / "index.html", "docs index");
        // A folder without an index.html, so that a request for it has to fall back to the index
        // of the root.
        std::filesystem::create_directories(root / "empty");
    }

    std::filesystem::path root;
};

} // namespace

TEST_F(AppSchemeHandlerTest, ResolvesPathsInsideTheRootOnly)
{
    AppSchemeHandler handler(root);
    // resolve() gives canonical paths, and the temporary directory may itself be reached through a
    // symbolic link, so the expected files are built from the canonical root.
    auto canonical = std::filesystem::canonical(root);
    struct Case {
        std::string path;
        std::optional<std::filesystem::path> file;
        int status;
    };
    // A path that names no file but has no extension, such as /settings/engine, counts as a route
    // of the page and gets the root index with 200. A missing name with an extension, such as
    // /assets/missing.js, gets 404 and no file. Dot segments are left out, so /../../notes.txt is
    // looked up as notes.txt, and an escaped %2F separates folders just as a slash does.
    std::vector<Case> const cases = {
        { "", canonical / "index.html", 200 },
        { "/", canonical / "index.html", 200 },
        { "/./../", canonical / "index.html", 200 },
        { "/settings/engine", canonical / "index.html", 200 },
        { "/assets/app.js", canonical / "assets" / "app.js", 200 },
        { "/assets/missing.js", std::nullopt, 404 },
        { "/../../notes.txt", canonical / "notes.txt", 200 },
        { "/a/../notes.txt", std::nullopt, 404 }, // dropped, not applied: a/notes.txt
        { "/docs", canonical / "docs" / "index.html", 200 },
        { "/empty/", canonical / "index.html", 200 },
        { "/%2e%2e/%2e%2e/etc/passwd", canonical / "index.html", 200 }, // a route inside the root
        { "/assets%2Fapp.js", canonical / "assets" / "app.js", 200 },
    };
    for (auto const& c : cases) {
        auto resolution = handler.resolve(c.path);
        EXPECT_EQ(resolution.status, c.status) << c.path;
        EXPECT_EQ(resolution.file, c.file) << c.path;
    }
}

TEST_F(AppSchemeHandlerTest, SymbolicLinksThatLeaveTheRootAreNotFollowed)
{
    auto outside = makeTemporaryDirectory("outside");
    writeFile(outside / "secret.txt", "secret");
    std::filesystem::create_symlink(outside / "secret.txt", root / "leak.txt");
    std::filesystem::create_directory_symlink(outside, root / "elsewhere");
    // The counterpart of the two links above: its target stays under the root, so it must still be
    // served. What counts is where a link ends, not that it is one.
    std::filesystem::create_symlink(root / "notes.txt", root / "inside.txt");

    AppSchemeHandler handler(root);
    // The link out of the root is the last part of the path here and a folder on the way in the
    // next line; both answer like a missing file.
    EXPECT_EQ(handler.respond("/leak.txt").status, 404);
    EXPECT_EQ(handler.respond("/elsewhere/secret.txt").status, 404);
    EXPECT_EQ(handler.respond("/inside.txt").body, "notes");
}

TEST_F(AppSchemeHandlerTest, AnswersCarryExactlyTheFourHeaders)
{
    AppSchemeHandler handler(root);
    auto found = handler.respond("/assets/app.js");
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.body, "console.log(1)");
    // With the count fixed at four, the four lookups below account for every header, so an added
    // one fails here.
    ASSERT_EQ(found.headers.size(), 4u);
    EXPECT_EQ(found.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(found.header("Content-Length"), "14");
    EXPECT_EQ(found.header("Cache-Control"), "no-cache");
    EXPECT_EQ(found.header("Access-Control-Allow-Origin"), "vantrel-app://app");

    // The %20 comes back as a space in the body: the message shows the decoded path.
    // Content-Length has to match that text, not the path as it was sent.
    auto missing = handler.respond("/assets/missing%20file.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Not found: /assets/missing file.js");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(missing.header("Content-Length"), std::to_string(missing.body.size()));
}

TEST_F(AppSchemeHandlerTest, AnUnreadableFileAnswersNotFound)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // The file still exists inside the root, but with mode 0 it cannot be opened. That failure has
    // to end in the same 404 and text as a missing file.
    chmod((root / "notes.txt").c_str(), 0);
    AppSchemeHandler handler(root);
    auto answer = handler.respond("/notes.txt");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "Not found: /notes.txt");
}

TEST(AppSchemeMimeType, TableFirstThenTheSystemDatabase)
{
    // Extensions come without their dot and match in any case, as "PNG", "Js" and "CJS" show. The
    // text types carry a charset, and an unknown or empty extension ends at
    // application/octet-stream.
    std::vector<std::pair<std::string, std::string>> const cases = {
        { "html", "text/html; charset=utf-8" },
        { "PNG", "image/png" },
        { "Js", "text/javascript; charset=utf-8" },
        // CommonJS modules of a bundler's output; the system database does not know them.
        { "cjs", "text/javascript; charset=utf-8" },
        { "CJS", "text/javascript; charset=utf-8" },
        { "webmanifest", "application/manifest+json" },
        { "woff2", "font/woff2" },
        { "csv", "text/csv; charset=utf-8" },
        { "pdf", "application/pdf" },
        { "zzqx", "application/octet-stream" },
        { "", "application/octet-stream" },
    };
    for (auto const& [extension, type] : cases)
        EXPECT_EQ(AppSchemeHandler::mimeType(extension), type) << extension;
}
