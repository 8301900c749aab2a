#include "core/web/AppSchemeHandler.h"

#include "core/runtime/Files.h"
#include "core/web/WebRoot.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace vantrel {

namespace {

bool isFile(std::filesystem::path const& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<MimeEntry, 28> mimeTable = { {
    { "html", "text/html; charset=utf-8" },
    { "htm", "text/html; charset=utf-8" },
    { "js", "text/javascript; charset=utf-8" },
    { "mjs", "text/javascript; charset=utf-8" },
    // A bundler's CommonJS chunks: the shared MIME database has no entry for them, and a script
    // served as octet-stream is refused by the page.
    { "cjs", "text/javascript; charset=utf-8" },
    { "css", "text/css; charset=utf-8" },
    { "json", "application/json; charset=utf-8" },
    { "map", "application/json; charset=utf-8" },
    { "webmanifest", "application/manifest+json" },
    { "svg", "image/svg+xml" },
    { "png", "image/png" },
    { "jpg", "image/jpeg" },
    { "jpeg", "image/jpeg" },
    { "gif", "image/gif" },
    { "webp", "image/webp" },
    { "ico", "image/x-icon" },
    { "avif", "image/avif" },
    { "woff", "font/woff" },
    { "woff2", "font/woff2" },
    { "ttf", "font/ttf" },
    { "otf", "font/otf" },
    { "wasm", "application/wasm" },
    { "txt", "text/plain; charset=utf-8" },
    { "csv", "text/csv; charset=utf-8" },
    { "mp4", "video/mp4" },
    { "webm", "video/webm" },
    { "mp3", "audio/mpeg" },
    { "wav", "audio/wav" },
} };

constexpr char notFoundType[] = "text/plain; charset=utf-8";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The extension of the last path component: what follows its final ".", if anything does.
std::string extensionOf(std::filesystem::path const& file)
{
    std::string name = file.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        char byte = static_cast<char>(high * 16 + low);
        if (byte == '\0')
            return std::nullopt;
        decoded.push_back(byte);
        i += 2;
    }
    return decoded;
}

std::optional<std::filesystem::path> AppSchemeHandler::webRoot()
{
    return ::vantrel::webRoot();
}

AppSchemeHandler::AppSchemeHandler(std::filesystem::path const& root)
{
    std::error_code error;
    m_root = std::filesystem::weakly_canonical(std::filesystem::absolute(root, error), error);
    if (error)
        m_root = std::filesystem::absolute(root).lexically_normal();
    // A trailing separator would make the prefix check below compare against "root//".
    if (m_root.has_filename() == false && m_root != m_root.root_path())
        m_root = m_root.parent_path();
}

std::string const& AppSchemeHandler::Response::header(std::string_view name) const
{
    static std::string const none;
    for (auto const& [field, value] : headers) {
        if (field == name)
            return value;
    }
    return none;
}

// The page, and everything that runs in it, may ask for any vantrel-app address it likes: a link,
// an image, a fetch() built from text the engine or a chat answer put in the page. That origin is
// the one that holds the bridge, so a file served from outside the web app's folder would let such
// text read the user's files (keys, tokens, documents) and carry them off. Every answer therefore
// comes from inside the root: dot segments are dropped before the lookup, the joined path must
// still lie under the root, and so must the file that symbolic links finally lead to.
bool AppSchemeHandler::isInsideRoot(std::filesystem::path const& candidate) const
{
    auto underRoot = [&](std::filesystem::path const& path) {
        std::string const prefix = m_root.string() + "/";
        return path.string().compare(0, prefix.size(), prefix) == 0;
    };
    if (!underRoot(candidate.lexically_normal()))
        return false;
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(candidate, error);
    return !error && underRoot(real);
}

AppSchemeHandler::Resolution AppSchemeHandler::resolve(std::string_view path) const
{
    std::string decoded = percentDecoded(path).value_or(std::string(path));

    std::string relative;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        std::string_view piece(decoded.data() + start, end - start);
        if (!piece.empty() && piece != "." && piece != "..") {
            if (!relative.empty())
                relative += '/';
            relative += piece;
        }
        start = end + 1;
    }

    auto const index = m_root / "index.html";
    if (relative.empty())
        return { index, 200 };

    auto candidate = (m_root / relative).lexically_normal();
    if (!isInsideRoot(candidate))
        return { std::nullopt, 404 };

    std::error_code error;
    auto status = std::filesystem::status(candidate, error);
    if (error || !std::filesystem::exists(status)) {
        if (!extensionOf(candidate).empty())
            return { std::nullopt, 404 };
        return { index, 200 };
    }
    if (std::filesystem::is_directory(status)) {
        auto folderIndex = candidate / "index.html";
        if (isFile(folderIndex) && isInsideRoot(folderIndex))
            return { folderIndex, 200 };
        return { index, 200 };
    }
    return { candidate, 200 };
}

AppSchemeHandler::Response AppSchemeHandler::respond(std::string_view requestPath) const
{
    // The address type hands out its path decoded once; resolution decodes once more.
    std::string path = percentDecoded(requestPath).value_or(std::string(requestPath));
    auto resolution = resolve(path);

    Response response;
    std::string contentType;
    std::optional<std::string> content;
    // Files are read whole: a directory or an unreadable file reads as nothing and answers 404.
    if (resolution.file && isFile(*resolution.file))
        content = readWholeFile(*resolution.file);
    if (content) {
        response.status = resolution.status;
        response.body = std::move(*content);
        contentType = mimeType(extensionOf(*resolution.file));
    } else {
        response.status = 404;
        response.body = "Not found: " + path;
        contentType = notFoundType;
    }
    response.headers = {
        { "Content-Type", contentType },
        { "Content-Length", std::to_string(response.body.size()) },
        { "Cache-Control", "no-cache" },
        { "Access-Control-Allow-Origin", std::string(origin) },
    };
    return response;
}

std::string AppSchemeHandler::mimeType(std::string_view extension)
{
    std::string lower(extension);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto const& entry : mimeTable) {
        if (entry.extension == lower)
            return std::string(entry.type);
    }
    constexpr char fallback[] = "application/octet-stream";
    if (lower.empty())
        return fallback;
    // The shared MIME database knows types by file name patterns; a name is all there is to go by.
    std::string name = "file." + lower;
    gboolean uncertain = FALSE;
    g_autofree char* contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    if (!contentType || g_content_type_is_unknown(contentType))
        return fallback;
    g_autofree char* mime = g_content_type_get_mime_type(contentType);
    if (!mime || !*mime)
        return fallback;
    return mime;
}

} // namespace vantrel
