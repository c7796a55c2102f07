// moldura-verify PUBLIC-KEY-FILE FILE SIGNATURE-FILE: checks a file against its minisign signature as the
// updater does, with its limits, and prints "ok" (exit 0) or the refusal (exit 1). The key file is minisign's
// public key file, the base64 of its text, or its key line alone.

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace {

namespace updater = moldura::updater;

// A key or signature file is a few lines; anything longer than this is no such file, and is not read on.
constexpr std::size_t text_limit = 64 * 1024;

std::optional<std::string> read_text(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(text_limit + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    if (file.bad() || std::size_t(file.gcount()) > text_limit)
        return std::nullopt;
    text.resize(std::size_t(file.gcount()));
    return text;
}

// The file is checked by the updater's own rule, with its limits.
std::expected<void, std::string> verify_file(
    const moldura::minisign::PublicKey& key, const moldura::minisign::Signature& signature, const char* path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::string(updater::messages::package_unreadable));
    auto verdict = updater::verify_file(key, signature, fd);
    ::close(fd);
    return verdict;
}

std::expected<void, std::string> verify(
    const char* key_path, const char* file_path, const char* signature_path)
{
    auto key_text = read_text(key_path);
    if (!key_text)
        return std::unexpected(std::string(updater::messages::key_unreadable));
    auto key = updater::read_public_key(*key_text);
    if (!key)
        return std::unexpected(key.error());
    auto signature_text = read_text(signature_path);
    if (!signature_text)
        return std::unexpected(std::string(updater::messages::signature_unreadable));
    auto signature = updater::read_signature(*signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    return verify_file(*key, *signature, file_path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: moldura-verify PUBLIC-KEY-FILE FILE SIGNATURE-FILE\n";
        return 2;
    }
    auto verified = verify(argv[1], argv[2], argv[3]);
    if (!verified) {
        std::cout << verified.error() << '\n';
        return 1;
    }
    std::cout << "ok\n";
    return 0;
}
