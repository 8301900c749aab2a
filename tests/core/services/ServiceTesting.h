#pragma once

#include "core/platform/Page.h"
#include "core/runtime/Async.h"
#include "core/platform/Desktop.h"
#include "support/RecordingPage.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// One reply as the page's reply function receives it.
struct Reply {
    std::string id;
    // Null when there is an error, and also when a chooser was cancelled; the error field tells
    // the two apart.
    nlohmann::json payload;
    std::optional<std::string> error;
};

// A page that keeps the replies the services send it.
struct ReplyPage : Page {
    std::vector<std::string> scripts;
    void evaluate(std::string const& script) override { scripts.push_back(script); }
    void setZoom(double) override { }
    void reload() override { }

    std::vector<Reply> replies() const
    {
        std::vector<Reply> found;
        for (auto const& script : scripts) {
            auto values = testing::replyValues(script);
            if (!values)
                continue;
            auto const& triple = *values;
            Reply reply { triple[0].get<std::string>(), triple[1], std::nullopt };
            if (!triple[2].is_null())
                reply.error = triple[2].get<std::string>();
            found.push_back(std::move(reply));
        }
        return found;
    }
};

// The desktop as a test double: it records what was asked and lets the test answer as a person.
struct RecordingDesktop : Desktop {
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> previewed;
    struct Shared {
        std::filesystem::path file;
        std::optional<Rect> anchor;
    };
    std::vector<Shared> shared;
    bool inWindow = true;
    std::vector<Page*> chooserPages;
    std::vector<FileChoice> choices;
    // The chooser still open, for the test to answer as a person would.
    struct OpenChooser {
        Completion answered;
        std::vector<std::filesystem::path> chosen;
    };
    std::shared_ptr<OpenChooser> openChooser;
    struct Alert {
        AlertStyle style;
        std::string title;
        std::string body;
    };
    std::vector<Alert> alerts;
    std::vector<std::string> administratorCommands;
    // What the administrator step answers; with `runForReal`, the command runs through /bin/sh first.
    int administratorStatus = 126;
    bool runForReal = false;

    // What a reveal answers: nothing (it worked) or the reason it did not.
    std::optional<std::string> revealFailure;
    Task<Result<void>> reveal(std::filesystem::path file) override
    {
        revealed.push_back(file);
        if (revealFailure)
            co_return Error { *revealFailure };
        co_return Result<void> {};
    }
    Task<std::vector<std::filesystem::path>> choose(Page* page, FileChoice choice) override
    {
        chooserPages.push_back(page);
        choices.push_back(choice);
        auto open = openChooser = std::make_shared<OpenChooser>();
        co_await open->answered.wait();
        co_return open->chosen;
    }
    // Confirms the open chooser with `chosen` (none: cancels it), and lets its answer go through.
    void answerChooser(std::vector<std::filesystem::path> chosen)
    {
        auto open = std::exchange(openChooser, nullptr);
        if (!open)
            return;
        open->chosen = std::move(chosen);
        open->answered.complete();
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }
    void preview(std::filesystem::path const& file) override { previewed.push_back(file); }
    bool share(Page&, std::filesystem::path const& file, std::optional<Rect> anchor) override
    {
        if (!inWindow)
            return false;
        shared.push_back({ file, anchor });
        return true;
    }
    void alert(AlertStyle style, std::string const& title, std::string const& body) override
    {
        alerts.push_back({ style, title, body });
    }
    Task<int> runAsAdministrator(std::string command) override
    {
        administratorCommands.push_back(command);
        if (runForReal) {
            char const* argv[] = { "/bin/sh", "-c", command.c_str(), nullptr };
            int status = -1;
            if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr, &status, nullptr))
                co_return -1;
            co_return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        co_return administratorStatus;
    }
};

} // namespace vantrel::testing
