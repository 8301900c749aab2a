#include "core/app/updates/UpdateInstaller.h"
#include "Publisher.h"
#include "support/TestEnvironment.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

std::string randomBytes(size_t size)
{
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

// What the package manager saw while it ran: the copy's bytes and how its file and folder were kept.
struct SeenCopy {
    std::filesystem::path path;
    std::string content;
    mode_t folderMode = 0;
    uid_t folderOwner = 0;
    mode_t fileMode = 0;
};

SeenCopy look(std::filesystem::path const& copy)
{
    SeenCopy seen { copy, readFile(copy) };
    struct stat status {};
    if (::lstat(copy.parent_path().c_str(), &status) == 0) {
        seen.folderMode = status.st_mode & 07777;
        seen.folderOwner = status.st_uid;
    }
    if (::lstat(copy.c_str(), &status) == 0)
        seen.fileMode = status.st_mode & 07777;
    return seen;
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        cache = makeTemporaryDirectory("cache");
        copies = makeTemporaryDirectory("root") / "updates";
        package = randomBytes(200 * 1024);
        writeFile(cache / "vantrel-studio_0.2.0_amd64.deb", package, 0600);
    }

    VerifiedInstallation installation(std::function<void()> whileInstalling = {})
    {
        VerifiedInstallation request;
        request.package = cache / "vantrel-studio_0.2.0_amd64.deb";
        request.length = package.size();
        request.signature = publisher.sign(package);
        request.keys = parseSigningKeys(publisher.key());
        request.copiesFolder = copies;
        request.installCopy = [this, whileInstalling](std::filesystem::path const& copy) {
            if (whileInstalling)
                whileInstalling();
            seen.push_back(look(copy));
            return managerStatus;
        };
        return request;
    }

    std::vector<std::filesystem::path> leftInCopies() const
    {
        std::vector<std::filesystem::path> found;
        for (auto const& entry : std::filesystem::recursive_directory_iterator(copies))
            found.push_back(entry.path());
        return found;
    }

    Publisher publisher;
    std::filesystem::path cache;
    std::filesystem::path copies;
    std::string package;
    std::vector<SeenCopy> seen;
    int managerStatus = 0;
};

} // namespace

TEST_F(UpdateInstallerTest, InstallsTheCopyItVerifiedAndNothingElse)
{
    auto const source = cache / "vantrel-studio_0.2.0_amd64.deb";
    Publisher stranger;
    std::string const other = randomBytes(package.size());
    // Each case changes the user's download as another program of the same user could, while the
    // administrator's password is asked.
    struct Case {
        char const* name;
        std::function<void()> change;
        int status;
    };
    std::vector<Case> cases = {
        { "the download as it was checked", [] { }, InstallStatus::installed },
        { "another package of the same length in its place", [&] { writeFile(source, other, 0600); }, InstallStatus::notVerified },
        { "a longer file in its place", [&] { writeFile(source, package + "x", 0600); }, InstallStatus::notVerified },
        { "a link to the checked bytes in its place",
            [&] {
                writeFile(cache / "kept.deb", package, 0600);
                std::filesystem::remove(source);
                std::filesystem::create_symlink(cache / "kept.deb", source);
            },
            InstallStatus::notVerified },
        { "a named pipe in its place",
            [&] {
                std::filesystem::remove(source);
                ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
            },
            InstallStatus::notVerified },
        { "nothing in its place", [&] { std::filesystem::remove(source); }, InstallStatus::notVerified },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        seen.clear();
        std::filesystem::remove(source);
        writeFile(source, package, 0600);
        auto request = installation();
        testCase.change();
        auto outcome = installVerifiedCopy(request);
        EXPECT_EQ(outcome.status, testCase.status) << outcome.message;
        if (testCase.status != InstallStatus::installed) {
            EXPECT_TRUE(seen.empty()) << "the package manager was not run";
            EXPECT_FALSE(outcome.message.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_TRUE(seen[0].content == package);
            EXPECT_EQ(seen[0].path.parent_path().parent_path(), copies);
            EXPECT_EQ(seen[0].path.extension(), ".deb");
            EXPECT_EQ(seen[0].folderMode, 0755u) << "a folder only its owner writes, that the package manager's helper may read";
            EXPECT_EQ(seen[0].folderOwner, geteuid());
            EXPECT_EQ(seen[0].fileMode, 0644u);
        }
        EXPECT_TRUE(leftInCopies().empty()) << "the copy and its folder are removed";
    }
}

TEST_F(UpdateInstallerTest, WhatHappensToTheDownloadAfterTheCheckDoesNotReachTheCopy)
{
    auto const source = cache / "vantrel-studio_0.2.0_amd64.deb";
    std::string const other = randomBytes(package.size());
    auto outcome = installVerifiedCopy(installation([&] {
        auto replacement = cache / "other.deb";
        writeFile(replacement, other, 0600);
        std::filesystem::rename(replacement, source);
    }));
    EXPECT_EQ(outcome.status, InstallStatus::installed) << outcome.message;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].content == package) << "the package manager installs the bytes that were checked";

    // The package manager's failure is passed on, and the copy goes all the same.
    seen.clear();
    writeFile(source, package, 0600);
    managerStatus = 100;
    outcome = installVerifiedCopy(installation());
    EXPECT_EQ(outcome.status, 100);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(leftInCopies().empty());
}

TEST_F(UpdateInstallerTest, UsesOnlyACopiesFolderNoOneElseMayWrite)
{
    struct Case {
        char const* name;
        std::function<void()> prepare;
        int status;
    };
    auto elsewhere = makeTemporaryDirectory("elsewhere");
    std::vector<Case> cases = {
        { "a missing folder is made", [&] { std::filesystem::remove_all(copies); }, InstallStatus::installed },
        { "a folder all may write", [&] { ASSERT_EQ(chmod(copies.c_str(), 0777), 0); }, InstallStatus::notCopied },
        { "a folder its group may write", [&] { ASSERT_EQ(chmod(copies.c_str(), 0775), 0); }, InstallStatus::notCopied },
        { "a link to a folder",
            [&] {
                std::filesystem::remove_all(copies);
                std::filesystem::create_directory_symlink(elsewhere, copies);
            },
            InstallStatus::notCopied },
        { "a file", [&] {
             std::filesystem::remove_all(copies);
             writeFile(copies, "");
         },
            InstallStatus::notCopied },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        seen.clear();
        std::filesystem::remove_all(copies);
        std::filesystem::create_directories(copies);
        ASSERT_EQ(chmod(copies.c_str(), 0755), 0);
        testCase.prepare();
        auto outcome = installVerifiedCopy(installation());
        EXPECT_EQ(outcome.status, testCase.status) << outcome.message;
        EXPECT_EQ(seen.size(), testCase.status == InstallStatus::installed ? 1u : 0u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(UpdateInstallerTest, TrustsTheKeysOfAnInfoFileOnlyRootMayChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only files of root count, and these tests make them as the user running them";
    auto const app = makeTemporaryDirectory("app");
    auto const resources = app / "lib" / "vantrel-studio";
    auto const info = resources / "info.json";
    auto reset = [&] {
        std::filesystem::remove_all(app / "lib");
        std::filesystem::create_directories(resources);
        for (auto const& folder : { app, app / "lib", resources })
            ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        writeFile(info, "{\"UpdatePublicKey\": \"" + publisher.key() + "\"}", 0644);
    };
    struct Case {
        char const* name;
        std::function<void()> change;
        std::string failure;
    };
    std::vector<Case> cases = {
        { "root's own files", [] { }, "" },
        { "a sticky folder all may write above them", [&] { ASSERT_EQ(chmod((app / "lib").c_str(), 01777), 0); }, "" },
        { "an info file all may write", [&] { ASSERT_EQ(chmod(info.c_str(), 0666), 0); }, "may be changed" },
        { "a folder its group may write", [&] { ASSERT_EQ(chmod(resources.c_str(), 0775), 0); }, "may be changed" },
        { "an info file of another user", [&] { ASSERT_EQ(chown(info.c_str(), 1000, 1000), 0); }, "may be changed" },
        { "a folder of another user", [&] { ASSERT_EQ(chown((app / "lib").c_str(), 1000, 1000), 0); }, "may be changed" },
        { "no key", [&] { writeFile(info, "{\"UpdatePublicKey\": \"\"}", 0644); }, "no update public key" },
        { "no info file", [&] { std::filesystem::remove(info); }, "could not be found" },
    };
    for (auto const& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        reset();
        testCase.change();
        auto keys = protectedBundleKeys(info);
        if (testCase.failure.empty()) {
            ASSERT_TRUE(keys) << keys.error();
            EXPECT_EQ(keys->size(), 1u);
        } else {
            ASSERT_FALSE(keys);
            EXPECT_NE(keys.error().find(testCase.failure), std::string::npos) << keys.error();
        }
    }
}

// The app's program in its administrator mode, as pkexec would start it.
TEST_F(UpdateInstallerTest, TheProgramRefusesBeforeTouchingThePackage)
{
    auto run = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), std::string(VANTREL_STAGE_DIR) + "/bin/vantrel-studio");
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        gchar* errors = nullptr;
        gint status = 0;
        EXPECT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &errors, &status, nullptr));
        std::string said = errors ? errors : "";
        g_free(errors);
        return std::pair { WIFEXITED(status) ? WEXITSTATUS(status) : -1, said };
    };
    auto const source = (cache / "vantrel-studio_0.2.0_amd64.deb").string();
    auto const length = std::to_string(package.size());
    auto const signature = publisher.sign(package);
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    for (auto const& [arguments, status, said] : std::vector<Case> {
             { { "--install-update" }, InstallStatus::usage, "takes the package's absolute path" },
             { { "--install-update", source, length }, InstallStatus::usage, "takes the package's absolute path" },
             { { "--install-update", "relative.deb", length, signature }, InstallStatus::usage, "takes the package's absolute path" },
             { { "--install-update", source, "12ab", signature }, InstallStatus::usage, "takes the package's absolute path" },
             // The staged build's info file holds no key of this run's publisher.
             { { "--install-update", source, length, signature }, InstallStatus::keysUnprotected, "update" },
         }) {
        auto [ended, errors] = run(arguments);
        EXPECT_EQ(ended, status) << errors;
        EXPECT_NE(errors.find(said), std::string::npos) << errors;
    }
    EXPECT_TRUE(readFile(source) == package);
}
