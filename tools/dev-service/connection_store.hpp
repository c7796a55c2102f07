#pragma once

// The connected applications kept between runs of the service: one JSON file in a folder the caller names,
// read at start and written whole at each change, so that a restarted service still knows the sessions it
// handed out.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace dev_service {

// A connected application: its session token stays in the service; the devices page names it by `id`.
struct Connection {
    std::string id;
    std::string token;
    std::string platform;
    std::string since; // UTC, as the page shows it
};

class ConnectionStore {
public:
    // Keeps nothing: the connections last as long as the service.
    ConnectionStore() = default;

    // The file FOLDER/connections.json, made on the first change; a file that cannot be read as this
    // service's is refused with one line naming it and what is wrong, and left as it is.
    static std::expected<ConnectionStore, std::string> open(const std::filesystem::path& folder);

    const std::vector<Connection>& loaded() const { return loaded_; }
    // Replaces the file's content by the connections, through a new file renamed over the old one, so that a
    // service stopped half-way leaves either the old list or the new one.
    std::expected<void, std::string> save(const std::vector<Connection>&) const;

private:
    std::filesystem::path file_;
    std::vector<Connection> loaded_;
};

} // namespace dev_service
