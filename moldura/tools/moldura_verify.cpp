// moldura-verify PUBLIC-KEY-FILE FILE SIGNATURE-FILE: checks a file against its minisign signature as the
// updater does, and prints "ok" (exit 0) or the refusal (exit 1). The key file is minisign's public key file,
// the base64 of its text, or its key line alone.

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace updater = moldura::updater;

std::optional<std::string> read_text(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    if (file.bad())
        return std::nullopt;
    return text;
}

// The file goes through the verifier in pieces, as a download would.
std::expected<void, std::string> verify_file(
    const moldura::minisign::PublicKey& key, const moldura::minisign::Signature& signature, const char* path)
{
    auto verifier = updater::SignatureVerifier::start(key, signature);
    if (!verifier)
        return std::unexpected(verifier.error());
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::unexpected(std::string(updater::messages::package_unreadable));
    std::array<char, 64 * 1024> buffer;
    while (file.read(buffer.data(), buffer.size()) || file.gcount() > 0) {
        if (auto fed = verifier->update({ buffer.data(), static_cast<std::size_t>(file.gcount()) }); !fed)
            return fed;
    }
    if (file.bad())
        return std::unexpected(std::string(updater::messages::package_unreadable));
    return verifier->finish();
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
