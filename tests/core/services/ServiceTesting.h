#pragma once

#include "core/app/Page.h"
#include "core/web/Desktop.h"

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
        static std::string const prefix = "(function(a){var f=window.__VANTREL_NATIVE_REPLY__;if(f)f(a[0],a[1],a[2]);})(";
        std::vector<Reply> found;
        for (auto const& script : scripts) {
            if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + 2 || script.substr(script.size() - 2) != ");")
                continue;
            auto triple = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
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
    std::function<void(std::optional<std::filesystem::path>)> pendingFolder;
    std::function<void(std::vector<std::filesystem::path>)> pendingFiles;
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

    void reveal(std::filesystem::path const& file) override { revealed.push_back(file); }
    void chooseFolder(Page* page, std::function<void(std::optional<std::filesystem::path>)> done) override
    {
        chooserPages.push_back(page);
        pendingFolder = std::move(done);
    }
    void chooseFiles(Page* page, std::function<void(std::vector<std::filesystem::path>)> done) override
    {
        chooserPages.push_back(page);
        pendingFiles = std::move(done);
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
