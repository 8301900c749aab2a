#pragma once

#include "core/app/updates/UpdateSignature.h"
#include "core/runtime/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The administrator's half of installing an update. The user's side downloads and checks the
// package, then asks the administrator step (pkexec) to run this program as
// `vantrel-studio --install-update <package> <length> <signature>`. As root, that copies the
// package into a new folder that only root can write, checks the signature of the copy against the
// keys of the app's own info.json (which must be root's and written by no one else), and installs
// that copy. Whatever happens to the file in the user's cache folder in the meantime, the bytes
// installed are the bytes whose signature was checked.
namespace vantrel {

inline constexpr char installUpdateOption[] = "--install-update";

// How the administrator step ends, besides apt-get's own statuses and pkexec's 126 and 127.
namespace InstallStatus {
inline constexpr int installed = 0;
inline constexpr int usage = 64;
inline constexpr int notVerified = 65;
inline constexpr int packageManagerMissing = 69;
inline constexpr int notCopied = 74;
inline constexpr int keysUnprotected = 77;
} // namespace InstallStatus

// Where root keeps the copies it verifies, one new folder for each installation.
inline constexpr char administratorUpdateFolder[] = "/var/cache/vantrel-studio/updates";

struct VerifiedInstallation {
    // The package as the user's side saved it, its length and its signature, as the feed gives them.
    std::filesystem::path package;
    std::uint64_t length = 0;
    std::string signature;
    std::vector<SigningKey> keys;
    // The folder the copy's own folder is made in: created 0755 when missing, and used only while
    // it belongs to the user running this (root) and no one else may write to it.
    std::filesystem::path copiesFolder = administratorUpdateFolder;
    // Installs the verified copy and gives the package manager's exit status.
    std::function<int(std::filesystem::path const& copy)> installCopy;
};

struct InstallationOutcome {
    int status = InstallStatus::installed;
    // Why it ended otherwise, as a line for the log.
    std::string message;
};

// Copies, verifies and installs, then removes the copy and its folder. The package must be a
// regular file of exactly the given length (never a link or a pipe), and no more than that is read.
InstallationOutcome installVerifiedCopy(VerifiedInstallation const& installation);

// The keys of the app's info.json, from a file that only root can change: the file and every
// folder above it belong to root and no one else may write to them (a sticky folder such as /tmp
// excepted). Otherwise an error that says which part is not protected.
[[nodiscard]] Result<std::vector<SigningKey>> protectedBundleKeys(std::filesystem::path const& infoFile);

// `apt-get install --yes <copy>`, with a fixed search path; gives its exit status.
int installWithPackageManager(std::filesystem::path const& copy);

// When the arguments ask for the administrator's installation, runs it and returns the exit
// status; otherwise nothing. Call it first thing in main, before the toolkit sees the arguments.
std::optional<int> runUpdateInstallationIfAsked(int argc, char** argv);

} // namespace vantrel
