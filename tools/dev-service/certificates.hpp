#pragma once

// The development certificate authority and the server certificate it issues, kept in a folder of the
// caller's choosing: made on the first start, reused on every later one, so that a test can trust that one
// authority.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace dev_service {

struct ServerNames {
    std::vector<std::string> ip_addresses;
    std::vector<std::string> dns_names;
};

struct CertificateFiles {
    std::filesystem::path authority; // the authority's certificate, PEM: what a client trusts
    std::filesystem::path certificate; // the server's, PEM
    std::filesystem::path private_key; // the server's, PEM, readable by the owner only
};

// Creates the folder and the authority when they are missing. The server certificate is issued again when it
// is missing, expires within a day, was not issued by the authority in the folder or does not name every one
// of `names`. Files that are there but cannot be read are an error, never overwritten.
std::expected<CertificateFiles, std::string> prepare_certificates(
    const std::filesystem::path& folder, const ServerNames& names);

} // namespace dev_service
