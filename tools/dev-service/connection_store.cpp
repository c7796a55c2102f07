/*
 * Loads and saves the list of connected applications as one versioned JSON document in a state
 * folder. open makes the folder if it is missing, reads connections.json when it exists, and
 * passes its text through parse, which checks the kind marker, the format number and each entry
 * through connection_from. Any failure refuses the whole file with a message built by refused.
 * save builds the same document from the given connections and replaces the file by writing a
 * sibling ".new" file, flushing it, renaming it over the old one and flushing the folder. A store
 * made by the default constructor has an empty path, so its save writes nothing.
 */
#include "connection_store.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace dev_service {
namespace {

using json = nlohmann::json;

constexpr std::string_view FILE_NAME = "connections.json";
// Written into every saved file and required on reading: a well-formed JSON file with another or
// no "kind" is refused.
constexpr std::string_view KIND = "sorvi dev-service connections";
// Compared by exact equality, so a file of any other format number is refused, not converted.
constexpr int VERSION = 1;
constexpr std::string_view REMEDY = "; remove it to start without connections";

// For example "state/connections.json: not JSON (a damaged or cut-off file); remove it to start
// without connections".
std::string refused(const std::filesystem::path& file, const std::string& problem)
{
    return file.string() + ": " + problem + std::string(REMEDY);
}

std::expected<Connection, std::string> connection_from(const json& entry, std::size_t index)
{
    // Counted from one, so the first entry of the array is reported as "connection 1".
    auto where = "connection " + std::to_string(index + 1);
    if (!entry.is_object())
        return std::unexpected(where + " is not an object");
    Connection connection;
    // Each of the four fields must be present and be a string; platform and since may still be
    // empty, as only id and token are checked for emptiness below.
    for (auto [key, field] : { std::pair { "id", &connection.id }, std::pair { "token", &connection.token },
             std::pair { "platform", &connection.platform }, std::pair { "since", &connection.since } }) {
        auto found = entry.find(key);
        if (found == entry.end() || !found->is_string())
            return std::unexpected(where + " has no text \"" + key + "\"");
        *field = found->get<std::string>();
    }
    if (connection.id.empty() || connection.token.empty())
        return std::unexpected(where + " has an empty \"id\" or \"token\"");
    return connection;
}

std::expected<std::vector<Connection>, std::string> parse(const std::string& text)
{
    // With exceptions turned off, malformed text yields a discarded value instead of throwing, so
    // a damaged file becomes an error message.
    auto document = json::parse(text, nullptr, false);
    if (document.is_discarded())
        return std::unexpected("not JSON (a damaged or cut-off file)");
    // A missing "kind" reads as null, which never equals the marker text.
    if (!document.is_object() || document.value("kind", json()) != std::string(KIND))
        return std::unexpected("not a connection list of the development service");
    // A missing "version" is null too, and the message then reads "written in format null".
    auto version = document.value("version", json());
    if (version != VERSION)
        return std::unexpected(
            "written in format " + version.dump() + ", this service reads format " + std::to_string(VERSION));
    auto list = document.find("connections");
    if (list == document.end() || !list->is_array())
        return std::unexpected("has no list \"connections\"");
    std::vector<Connection> connections;
    // The first bad entry rejects the whole file; no partial list is ever loaded.
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto connection = connection_from((*list)[i], i);
        if (!connection)
            return std::unexpected(connection.error());
        connections.push_back(std::move(*connection));
    }
    return connections;
}

std::string error_text(int error)
{
    return std::strerror(error);
}

// Writes everything and flushes it to the disk before the rename makes it the file.
bool write_all(int descriptor, const std::string& text)
{
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes from the offset reached.
    while (done < text.size()) {
        auto written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        // Zero bytes written counts as a failure, so the loop cannot spin without progress.
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return ::fsync(descriptor) == 0;
}

} // namespace

std::expected<ConnectionStore, std::string> ConnectionStore::open(const std::filesystem::path& folder)
{
    // The folder holds the session tokens: made, it is the user's alone. One that exists is taken as it is.
    std::error_code error;
    // Only the last folder is made with mode 0700 below; the parents get the default permissions.
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    // EEXIST is accepted, and the mode of a folder that already exists is left unchanged.
    if (!error && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
    if (error)
        return std::unexpected(folder.string() + ": the state folder cannot be made: " + error.message());
    ConnectionStore store;
    store.file_ = folder / FILE_NAME;
    std::ifstream in(store.file_, std::ios::binary);
    if (!in) {
        // A file that is absent gives an empty store whose path is still set, so the first save
        // creates it.
        if (!std::filesystem::exists(store.file_, error))
            return store;
        return std::unexpected(refused(store.file_, "cannot be read"));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad() catches a read error after the file was opened.
    if (in.bad())
        return std::unexpected(refused(store.file_, "cannot be read"));
    auto connections = parse(text);
    if (!connections)
        return std::unexpected(refused(store.file_, connections.error()));
    // The list is kept only after every entry parsed.
    store.loaded_ = std::move(*connections);
    return store;
}

std::expected<void, std::string> ConnectionStore::save(const std::vector<Connection>& connections) const
{
    // A default-constructed store has no path.
    if (file_.empty())
        return {};
    json list = json::array();
    for (const auto& connection : connections)
        list.push_back({ { "id", connection.id }, { "token", connection.token },
            { "platform", connection.platform }, { "since", connection.since } });
    json document { { "kind", std::string(KIND) }, { "version", VERSION },
        { "connections", std::move(list) } };
    // Two-space indentation with a closing newline.
    auto text = document.dump(2) + "\n";

    // The session tokens are secrets: the file is the user's alone. One left by a save that was cut short
    // goes first, whatever it is (a link, a file others may read): the next file is always made new.
    auto next = file_;
    next += ".new";
    // ENOENT only means no leftover file from an earlier save.
    if (::unlink(next.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(next.string() + ": " + error_text(errno));
    // O_EXCL with O_NOFOLLOW makes the open fail rather than reuse or follow anything that
    // appeared at the ".new" path after the unlink.
    int descriptor = ::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::unexpected(next.string() + ": " + error_text(errno));
    // Whatever the umask took from the creation mode, the file is read and written by the user.
    if (::fchmod(descriptor, 0600) != 0) {
        // errno is saved before close and unlink can change it.
        int mode_error = errno;
        ::close(descriptor);
        ::unlink(next.c_str());
        return std::unexpected(next.string() + ": " + error_text(mode_error));
    }
    bool written = write_all(descriptor, text);
    // Taken right after write_all; it only matters when writing failed.
    int write_error = errno;
    // A close error replaces the result only when writing had succeeded, so the first failure is
    // the one reported.
    if (::close(descriptor) != 0 && written) {
        written = false;
        write_error = errno;
    }
    if (!written) {
        ::unlink(next.c_str());
        return std::unexpected(next.string() + ": " + error_text(write_error));
    }
    // rename replaces the old file in one step, so a reader finds either the old list or the new
    // one.
    if (::rename(next.c_str(), file_.c_str()) != 0) {
        int rename_error = errno;
        ::unlink(next.c_str());
        return std::unexpected(file_.string() + ": " + error_text(rename_error));
    }
    // The rename itself reaches the disk with the folder.
    int directory = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not reported, as the new file is already in place.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return {};
}

} // namespace dev_service
