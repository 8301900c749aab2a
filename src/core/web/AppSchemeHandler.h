#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

// Serves the web app's folder under vantrel-app://app, so the page keeps one origin in every mode
// and client-side routes load index.html. Main thread for answers; the lookup runs anywhere.
class AppSchemeHandler {
public:
    static constexpr std::string_view scheme = "vantrel-app";
    static constexpr std::string_view origin = "vantrel-app://app";

    // The web app's folder: VANTREL_WEB_DIR when it holds an index.html, else the resources
    // folder's web/ when that does; none otherwise. Computed anew on every call.
    static std::optional<std::filesystem::path> webRoot();

    struct Resolution {
        std::optional<std::filesystem::path> file;
        int status = 404;
    };

    struct Response {
        int status = 404;
        std::string body;
        // Exactly Content-Type, Content-Length, Cache-Control and Access-Control-Allow-Origin.
        std::vector<std::pair<std::string, std::string>> headers;
        std::string const& header(std::string_view name) const;
    };

    // The root is made absolute, standard and free of symbolic links here.
    explicit AppSchemeHandler(std::filesystem::path const& root);

    std::filesystem::path const& root() const { return m_root; }

    // Takes a request path as it stands in the address (still percent-encoded).
    Response respond(std::string_view requestPath) const;

    // Takes the path already decoded once, as an address hands it out.
    Resolution resolve(std::string_view path) const;

    static std::string mimeType(std::string_view extension);

private:
    bool isInsideRoot(std::filesystem::path const& candidate) const;

    std::filesystem::path m_root;
};

// Percent-decodes once; none when the text holds an invalid escape or decodes to a NUL byte.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace vantrel
