/*
 * Checks which requests the top frame may send and which are stopped, with or without opening the
 * address outside the app. decide() judges a request by its address, its declared destination, the
 * page it belongs to and the origin of the API server, which originOf() brings into one form. An
 * address to be opened outside travels inside a stop address made by stopAddress(), and
 * addressToOpen() gives it back only when the mark fits.
 */
#include "core/web/TopFrameRequests.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::TopFrameRequests;

TEST(TopFrameRequests, StopsTheTopFramesOutsideDocumentsOnly)
{
    constexpr char app[] = "vantrel-app://app/boards";
    constexpr char engine[] = "http://127.0.0.1:41787";
    struct Case {
        Request request;
        Verdict verdict;
    };
    Case const cases[] = {
        // The app's own documents, first load and reloads.
        { { "vantrel-app://app/", "", "vantrel-app://app/", engine }, Verdict::send },
        { { "vantrel-app://app/", "document", app, engine }, Verdict::send },
        // A trustworthy outside address says what it is for.
        { { "http://127.0.0.1:4000/top", "document", "http://127.0.0.1:4000/top", engine }, Verdict::stopAndOpenOutside },
        { { "https://example.com/sign-in?once=1", "document", app, engine }, Verdict::stopAndOpenOutside },
        { { "https://example.com/frame", "iframe", app, engine }, Verdict::send },
        { { "https://example.com/frame", "frame", app, engine }, Verdict::send },
        { { "https://example.com/a.png", "image", app, engine }, Verdict::send },
        { { "https://example.com/api", "empty", app, engine }, Verdict::send },
        // Plain http elsewhere carries no fetch headers: the page's own address tells.
        { { "http://example.com/top", "", "http://example.com/top", engine }, Verdict::stopAndOpenOutside },
        { { "http://example.com/frame", "", app, engine }, Verdict::send },
        { { "http://example.com/a.png", "", app, engine }, Verdict::send },
        // The app's API server may be asked, for a download; the same host on another port not.
        { { "http://127.0.0.1:41787/v1/export.csv", "document", app, engine }, Verdict::send },
        { { "http://127.0.0.1:41788/v1/export.csv", "document", app, engine }, Verdict::stopAndOpenOutside },
        { { "http://127.0.0.1:41787/v1/export.csv", "document", app, "" }, Verdict::stopAndOpenOutside },
        { { "https://Team.Example.com/files/1", "document", app, "https://team.example.com:443" }, Verdict::send },
        // Other schemes in the top frame go nowhere.
        { { "ftp://example.com/file", "", "ftp://example.com/file", engine }, Verdict::stop },
        { { "file:///etc/passwd", "document", app, engine }, Verdict::stop },
        { { "about:blank", "", "about:blank", engine }, Verdict::send },
        { { "data:text/html,hi", "document", app, engine }, Verdict::send },
        // A redirect of the top frame's document is that document still, wherever it points.
        { { "http://example.com/landing", "", engine, engine, true }, Verdict::stopAndOpenOutside },
        { { "http://127.0.0.1:41787/v1/export.csv", "", app, engine, true }, Verdict::send },
        { { "ftp://example.com/file", "", app, engine, true }, Verdict::stop },
        // A redirect of an embedded frame's request stays the frame's.
        { { "http://example.com/landing", "", app, engine, false }, Verdict::send },
    };
    for (auto const& test : cases)
        EXPECT_EQ(decide(test.request), test.verdict) << test.request.uri << " " << test.request.destination;

    // The host becomes lower case and a default port is written out, 443 for https and 80 for
    // http, so origins written differently compare equal. Other schemes, and an address without a
    // host, give an empty origin.
    EXPECT_EQ(originOf("https://Team.Example.com/path?q"), "https://team.example.com:443");
    EXPECT_EQ(originOf("http://127.0.0.1:41787"), "http://127.0.0.1:41787");
    EXPECT_EQ(originOf("http://[::1]/x"), "http://[::1]:80");
    EXPECT_EQ(originOf("vantrel-app://app/"), "");
    EXPECT_EQ(originOf(""), "");
    EXPECT_EQ(originOf("https://"), "");
}

TEST(TopFrameRequests, StopAddressesOpenOnlyWithTheirMarkAndOnlyOutsideAddresses)
{
    std::string const mark = "0123456789abcdef";
    // The address has its own "?", "&", blank and "#". Unless they are escaped inside the stop
    // address, the "&" would end the "to" value and the "#" would begin a fragment.
    std::string const address = "https://example.com/sign-in?once=1&next=/a b#x";
    auto stop = stopAddress(address, mark);
    EXPECT_EQ(stop.rfind("vantrel-stop://stop/?mark=" + mark + "&to=", 0), 0u) << stop;
    EXPECT_EQ(addressToOpen(stop, mark), address);
    // The mark is compared exactly: one letter in another case is enough to refuse it.
    EXPECT_EQ(addressToOpen(stop, "0123456789abcdeF"), std::nullopt);
    EXPECT_EQ(addressToOpen(stop, ""), std::nullopt);
    // The right mark alone does not open anything. The address inside must also be one for the
    // outside, so an empty one and a file are refused while mailto passes.
    EXPECT_EQ(addressToOpen(stopAddress("", mark), mark), std::nullopt);
    EXPECT_EQ(addressToOpen(stopAddress("file:///etc/passwd", mark), mark), std::nullopt);
    EXPECT_EQ(addressToOpen(stopAddress("mailto:team@example.com", mark), mark), "mailto:team@example.com");
    EXPECT_EQ(addressToOpen("vantrel-stop://stop/?mark=" + mark, mark), std::nullopt);
    // Mark and target are in order here, but the address does not have the stop scheme.
    EXPECT_EQ(addressToOpen("https://example.com/?mark=" + mark + "&to=https%3A%2F%2Fx", mark), std::nullopt);
}
