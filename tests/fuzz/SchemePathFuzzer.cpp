// Any request path: the scheme answers from inside the web root or not at all, and never crashes.
// The root holds symbolic links that lead out of it, and a folder beside it whose name starts
// with the root's own, so that a prefix check on text alone would let it through.

#include "core/web/AppSchemeHandler.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr char secret[] = "SECRET-OUTSIDE-THE-ROOT";

struct Fixture {
    std::filesystem::path root;
    std::filesystem::path canonicalRoot;

    Fixture()
    {
        char pattern[] = "/tmp/vantrel-fuzz-scheme-XXXXXX";
        std::filesystem::path base = mkdtemp(pattern);
        root = base / "web";
        auto beside = base / "web-beside";
        std::filesystem::create_directories(root / "assets" / "deep");
        std::filesystem::create_directories(root / "docs");
        std::filesystem::create_directories(beside);
        auto write = [](std::filesystem::path const& file, std::string const& text) { std::ofstream(file) << text; };
        write(root / "index.html", "index");
        write(root / "docs" / "index.html", "docs");
        write(root / "assets" / "app.js", "app");
        write(root / "assets" / "deep" / "x.css", "css");
        write(root / "a b%.txt", "spaced");
        write(beside / "secret.txt", secret);
        write(base / "secret.txt", secret);
        std::filesystem::create_symlink(beside / "secret.txt", root / "leak.txt");
        std::filesystem::create_symlink(beside, root / "out");
        std::filesystem::create_symlink("../web-beside", root / "assets" / "up");
        canonicalRoot = std::filesystem::canonical(root);
    }

    bool inside(std::filesystem::path const& file) const
    {
        std::error_code error;
        auto real = std::filesystem::weakly_canonical(file, error);
        std::string const prefix = canonicalRoot.string() + "/";
        return !error && real.string().compare(0, prefix.size(), prefix) == 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fixture fixture;
    static vantrel::AppSchemeHandler handler(fixture.root);
    std::string const path(reinterpret_cast<char const*>(data), size);

    auto resolution = handler.resolve(path);
    if (resolution.file && !fixture.inside(*resolution.file)) {
        std::fprintf(stderr, "resolved outside the web root: %s\n", resolution.file->c_str());
        std::abort();
    }
    if (resolution.status != 200 && resolution.status != 404)
        std::abort();

    // (The not-found answer quotes the path, which may hold anything.)
    auto response = handler.respond(path);
    if (response.status == 200 && response.body.find(secret) != std::string::npos) {
        std::fprintf(stderr, "answered with a file outside the web root\n");
        std::abort();
    }
    if (response.header("Content-Length") != std::to_string(response.body.size()))
        std::abort();
    return 0;
}
