#pragma once

// Real minisign key pairs and signatures, made by the minisign command in a temporary folder of the test.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moldura::test {

// A folder of its own, removed with everything in it when the value goes.
class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a program with its arguments, no shell, standard input and output on /dev/null; its exit status.
int run(const std::vector<std::string>& arguments);

std::string read_file(const std::filesystem::path&);
void write_file(const std::filesystem::path&, std::string_view);

struct KeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
};

// A key pair without a password.
KeyPair generate_key_pair(const std::filesystem::path& folder, std::string_view name);

enum class Format {
    Prehashed,
    Legacy,
};

// Signs the file; the signature file's path.
std::filesystem::path sign(const KeyPair&, const std::filesystem::path& file, Format,
    std::string_view trusted_comment = "timestamp:1797420000\tfile:package");

} // namespace moldura::test
