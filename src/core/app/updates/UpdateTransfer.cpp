/*
 * Fetches the update feed into memory and downloads an update to disk, both as blocking libcurl
 * transfers built on the same handle set-up. During a download, curl calls the write and progress
 * callbacks from inside curl_easy_perform, and they note in a shared Download why they stopped it.
 * Once the transfer ends, those notes take precedence over curl's own result code in choosing the
 * error message.
 */
#include "core/app/updates/UpdateTransfer.h"

#include "core/runtime/Files.h"
#include "core/runtime/Http.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// A feed is a few kilobytes; anything this big is not one.
constexpr size_t largestFeed = 8 * 1024 * 1024;

struct HandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

// Gives an empty handle when curl cannot create one. curl copies the option strings but keeps only
// the pointer to `errorBuffer`, so callers declare the buffer before the handle and it outlives
// it.
Handle makeHandle(std::string const& url, UpdateTransferSettings const& settings, char* errorBuffer)
{
    Handle handle(curl_easy_init());
    if (!handle)
        return handle;
    CURL* raw = handle.get();
    curl_easy_setopt(raw, CURLOPT_URL, url.c_str());
    curl_easy_setopt(raw, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(raw, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(raw, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(raw, CURLOPT_MAXREDIRS, 5L);
    // Transfers run on background threads, where curl's signal-based time-outs could disturb the
    // rest of the process.
    curl_easy_setopt(raw, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(raw, CURLOPT_CONNECTTIMEOUT, 20L);
    // A status of 400 or more becomes an error, so the body of an error page is not taken for the
    // feed or the update.
    curl_easy_setopt(raw, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(raw, CURLOPT_USERAGENT, settings.userAgent.c_str());
    curl_easy_setopt(raw, CURLOPT_ERRORBUFFER, errorBuffer);
    if (settings.authorityFile) {
        curl_easy_setopt(raw, CURLOPT_CAINFO, settings.authorityFile->c_str());
        // Without this, libcurl's built-in certificate folder could still count beside the given
        // file.
        curl_easy_setopt(raw, CURLOPT_CAPATH, nullptr);
    }
    return handle;
}

std::string failure(CURLcode code, char const* errorBuffer, char const* what)
{
    // curl may leave the buffer empty; the general text for the code then stands in.
    std::string detail = errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code);
    return std::string(what) + " (" + detail + ").";
}

// Lives on downloadUpdate's stack; curl hands its address to both callbacks, which run only while
// the transfer does.
struct Download {
    int descriptor = -1;
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    bool tooLong = false;
    bool writeFailed = false;
    bool cancelled = false;
    std::function<bool(std::uint64_t)> const* progress = nullptr;
};

size_t writeDownload(char* data, size_t size, size_t count, void* user)
{
    auto& download = *static_cast<Download*>(user);
    size_t length = size * count;
    // Tested before writing, so the file never grows past the expected length: with 1000 expected
    // and 900 received, a block of 200 is refused whole. Returning a count other than the block's
    // length makes curl abort.
    if (download.received + length > download.expected) {
        download.tooLong = true;
        return 0;
    }
    if (!writeAll(download.descriptor, std::string_view(data, length))) {
        download.writeFailed = true;
        return 0;
    }
    download.received += length;
    return length;
}

int downloadProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& download = *static_cast<Download*>(user);
    // Reports the bytes written to the file, not curl's own counters. An empty function means no
    // reports and no way to cancel; a non-zero return aborts the transfer.
    if (*download.progress && !(*download.progress)(download.received)) {
        download.cancelled = true;
        return 1;
    }
    return 0;
}

} // namespace

Result<std::string> fetchUpdateFeed(std::string const& url, UpdateTransferSettings const& settings)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Handle handle = makeHandle(url, settings, errorBuffer);
    if (!handle)
        return Error { "The update feed could not be fetched." };
    std::string body;
    // Limits the whole transfer, not just a stall, which suits an answer this small.
    curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(settings.feedTimeout.count()));
    curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, collectUpTo<largestFeed>);
    curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(handle.get());
    if (code != CURLE_OK)
        return Error { failure(code, errorBuffer, "The update feed could not be fetched") };
    return body;
}

Result<void> downloadUpdate(std::string const& url, std::filesystem::path const& file, std::uint64_t expectedLength,
    UpdateTransferSettings const& settings, std::function<bool(std::uint64_t)> const& progress)
{
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Handle handle = makeHandle(url, settings, errorBuffer);
    if (!handle)
        return Error { "The update could not be downloaded." };
    Download download;
    download.expected = expectedLength;
    download.progress = &progress;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link; O_TRUNC
    // empties a file that is already there.
    download.descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (download.descriptor < 0)
        return Error { "The update could not be saved (" + std::string(std::strerror(errno)) + ")." };

    CURL* raw = handle.get();
    curl_easy_setopt(raw, CURLOPT_WRITEFUNCTION, writeDownload);
    curl_easy_setopt(raw, CURLOPT_WRITEDATA, &download);
    // curl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(raw, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(raw, CURLOPT_XFERINFOFUNCTION, downloadProgress);
    curl_easy_setopt(raw, CURLOPT_XFERINFODATA, &download);
    // A stall time-out instead of a total one: fewer than one byte a second for this long.
    curl_easy_setopt(raw, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(raw, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stallTimeout.count()));
    CURLcode code = curl_easy_perform(raw);
    // Closed before the outcome is judged, because some file systems report a failed write only at
    // close.
    bool closed = ::close(download.descriptor) == 0;

    std::optional<std::string> problem;
    // The callbacks' reasons come first: each also makes curl return an error code, whose general
    // text would hide the real cause. The length is compared last, since a transfer can end well
    // for curl and still bring 900 of 1000 bytes.
    if (download.cancelled)
        problem = "The download was cancelled.";
    else if (download.tooLong)
        problem = "The download is longer than the update feed says, so it was not installed.";
    else if (download.writeFailed || !closed)
        problem = "The update could not be saved (" + std::string(std::strerror(errno)) + ").";
    else if (code != CURLE_OK)
        problem = failure(code, errorBuffer, "The update could not be downloaded");
    else if (download.received != expectedLength)
        problem = "The download is shorter than the update feed says, so it was not installed.";
    if (problem) {
        std::error_code ignored;
        // A failed removal is ignored so that the caller hears of the original problem.
        std::filesystem::remove(file, ignored);
        return Error { *problem };
    }
    return {};
}

} // namespace vantrel
