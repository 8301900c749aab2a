#include "WebFixture.h"

#include "core/platform/BundleInfo.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>

namespace vantrel::testing {
namespace {

using nlohmann::json;

// The reference web app's Home page in a window of the main window's size, against a workspace
// whose health answer carries every value the page shows.
class HomePageTest : public WebFixture {
protected:
    void SetUp() override
    {
        WebFixture::SetUp();
        // Line breaks and card widths depend on the window's size, so it is fixed before the page
        // loads.
        gtk_window_set_default_size(window, 1320, 860);
        // The version and the reason hold long runs without spaces, which put the wrapping rules
        // under strain.
        json health = {
            { "status", "ok" },
            { "version", "0.4.2-rc.1+build.20240501" },
            { "storage_mode", "sqlite" },
            { "llm", {
                { "backend", "auto" },
                { "active", "cli" },
                { "kind", "cli" },
                { "provider", "anthropic" },
                { "reason", "No AI command-line tool is signed in, so answers use the API key in ANTHROPIC_API_KEY; "
                            "set VANTREL_LLM_CLI to choose a tool." },
            } },
        };
        // The page's origin differs from the server's, so without this header the browser engine
        // would not let it read the answer. The answer and the cloud base are both set before the
        // page opens, so its first request finds them.
        server.serve("/health", { "application/json", health.dump(), { { "Access-Control-Allow-Origin", "vantrel-app://app" } } });
        model->setCloudBase(server.url(""));
        open(BundleInfo::resourcesDirectory() / "web");
        // If this fails, the test body does not run, and the message shows the page's text.
        ASSERT_TRUE(waitFor("document.querySelector('#health[data-status=ok]') !== null")) << call("return document.body.innerText;");
    }

    LoopbackServer server;
};

// The script measures each character's box and notes a break where one lies more than 2 pixels
// below the one before. Characters without width, such as collapsed spaces, are skipped. The
// previous character is forgotten between values, so moving to the next row is not counted as a
// break.
TEST_F(HomePageTest, ValuesWrapOnlyBetweenWordsAndTheHealthCardTakesTheWholeRow)
{
    // Every place where a value's text goes on to a new line, as the two characters on either side.
    json breaks = call(R"JS(
        const found = [];
        for (const dd of document.querySelectorAll('.rows dd')) {
            const walker = document.createTreeWalker(dd, NodeFilter.SHOW_TEXT);
            let previous = null;
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                for (let i = 0; i < node.length; i++) {
                    const range = document.createRange();
                    range.setStart(node, i);
                    range.setEnd(node, i + 1);
                    const box = range.getBoundingClientRect();
                    if (box.width === 0) continue;
                    const character = node.data[i];
                    if (previous && box.top > previous.top + 2)
                        found.push(previous.character + character);
                    previous = { top: box.top, character };
                }
            }
        }
        return found;
    )JS");
    ASSERT_TRUE(breaks.is_array());
    for (auto const& pair : breaks) {
        auto text = pair.get<std::string>();
        // An underscore counts as part of a word, so splitting ANTHROPIC_API_KEY before "_KEY"
        // gives "I_" and fails. A break after the plus sign in the version gives "+b" and is
        // accepted. The cast is needed because isalnum is undefined for negative values.
        auto wordCharacter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
        bool insideAWord = wordCharacter(text[0]) && wordCharacter(text[1]);
        EXPECT_FALSE(insideAWord) << "a value breaks inside a word: \"" << text << "\"";
    }

    json layout = call(R"JS(
        const health = document.getElementById('health').closest('.card');
        const grid = health.parentElement.getBoundingClientRect();
        const box = health.getBoundingClientRect();
        const overflowing = [...document.querySelectorAll('.rows dd')].filter((dd) => dd.scrollWidth > dd.clientWidth).length;
        return { width: box.width, gridWidth: grid.width, height: box.height, overflowing };
    )JS");
    // Equal widths mean that the card spans all of the grid's columns. A value wider than its cell
    // would be counted as overflowing.
    EXPECT_EQ(layout["width"], layout["gridWidth"]) << layout.dump();
    EXPECT_EQ(layout["overflowing"], 0) << layout.dump();
    // Nine rows, the status line, the head and the buttons: short enough to sit beside nothing.
    EXPECT_LT(layout["height"].get<double>(), 480) << layout.dump();

    // The page as drawn, for a person to look at.
    struct Shot {
        bool done = false;
        std::filesystem::path file;
    } shot { false, std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "web" / "home.png" };
    std::filesystem::create_directories(shot.file.parent_path());
    // The callback is a plain C function pointer and cannot capture, so the Shot travels as user
    // data. It lives on this test's stack, which is why the test waits below for done.
    webkit_web_view_get_snapshot(view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shot = static_cast<Shot*>(data);
            g_autoptr(GdkTexture) texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (texture)
                gdk_texture_save_to_png(texture, shot->file.c_str());
            // Set even when there is no texture, so a failed snapshot does not use up the whole
            // timeout.
            shot->done = true;
        }, &shot);
    EXPECT_TRUE(runMainLoopUntil([&] { return shot.done; }, std::chrono::seconds(20)));
}

TEST_F(HomePageTest, TheWorkspaceCardShowsThePlatformNotTheProtocolToken)
{
    // Finds the card by its heading and joins each label with its value, giving entries such as
    // "Platform=Linux".
    json rows = call(R"JS(
        const card = [...document.querySelectorAll('.card')].find((c) => c.querySelector('h2')?.textContent === 'Workspace');
        return [...card.querySelectorAll('.rows dt')].map((dt) => dt.textContent + '=' + dt.nextElementSibling.textContent);
    )JS");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Platform=Linux"), rows.end()) << rows.dump();
    for (auto const& row : rows)
        EXPECT_FALSE(row.get<std::string>().starts_with("Shell=")) << rows.dump();
    // The token itself is still there for whoever keys on it.
    EXPECT_EQ(call("return window.__VANTREL__.shell;"), "mac");
}

} // namespace
} // namespace vantrel::testing
