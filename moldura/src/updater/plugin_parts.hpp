#pragma once

// The updater plugin's own parts: what it keeps for its life, the resources the page holds, and the two
// network steps, the check and the download.

#include <moldura/app.hpp>
#include <moldura/https.hpp>
#include <moldura/updater.hpp>
#include <moldura/updater_plugin.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace moldura::updater {

struct Updater {
    UpdaterSettings settings;
    PluginOptions options;
    minisign::PublicKey key;
    std::unique_ptr<https::Client> client;
};

// An update a check found, held by the page until it closes it.
struct FoundUpdate {
    Update update;
};

// A package whose signature has been verified: the private file it was written to as it arrived, beside
// where the installation puts it. The file is removed with the package unless an installation consumed it. It
// belongs to the update it came with.
struct VerifiedPackage {
    std::shared_ptr<const FoundUpdate> update;
    std::unique_ptr<StagedFile> file;
};

using Clock = std::chrono::steady_clock;

// The endpoints in order: the first that answers with a manifest decides; when none does, the last failure
// is the answer. The whole check ends by the deadline.
boost::asio::awaitable<std::expected<std::optional<Update>, std::string>> check_endpoints(
    const Updater&, const SemanticVersion& current_version, Clock::time_point deadline);

// The package of the update, written to a staged file beside the install destination as it arrives and
// verified: a prehashed signature while it arrives, a plain one from the file once complete. Progress goes to
// the channel.
boost::asio::awaitable<std::expected<std::unique_ptr<StagedFile>, std::string>> download_package(
    const Updater&, const Update&, Channel&);

// Each system's install gives these three: where the package is staged, what earlier runs left there, and the
// install itself.

// The file whose place the installation of the update's package takes, or which it is handed to: on Linux the
// program file, links resolved. The package is staged beside it.
std::expected<std::filesystem::path, std::string> install_destination(const PluginOptions&, const Update&);

// Removes what installations of earlier runs left beside the install destination, at the plugin's start.
void remove_leftovers(const PluginOptions&);

// Puts the verified package in place of the program file: the given one, or the running program's.
std::expected<void, std::string> install_package(
    const VerifiedPackage&, const std::optional<std::filesystem::path>& program_file);

} // namespace moldura::updater
