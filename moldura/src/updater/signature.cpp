/*
 * Checks minisign signatures over update packages with libsodium. A Plain signature signs the
 * file's bytes themselves; a Prehashed one signs the BLAKE2b digest of maximum length over them.
 * Three ways lead to the same check: SignatureVerifier fed piece by piece (start, then update for
 * each piece, then finish once), verify_signature over bytes in memory, and verify_file over an
 * open file. Each first runs check_before_file on the key and signature, so a pair refused there
 * fails before any file byte is read.
 */
#include "minisign_format.hpp"

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace moldura::updater {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

// The parser's result becomes an expected: an absent value turns its refusal text into the error.
template <class T> std::expected<T, std::string> expected_of(minisign::Parsed<T> parsed)
{
    if (!parsed.value)
        return std::unexpected(std::string(parsed.refusal));
    return std::move(*parsed.value);
}

// Any refusal text is a failure; no text means the check passed.
std::expected<void, std::string> expected_of(std::string_view refusal)
{
    if (!refusal.empty())
        return std::unexpected(std::string(refusal));
    return {};
}

} // namespace

std::expected<minisign::PublicKey, std::string> read_public_key(std::string_view text)
{
    return expected_of(minisign::parse_public_key(text));
}

std::expected<minisign::Signature, std::string> read_signature(std::string_view text)
{
    return expected_of(minisign::parse_signature(text));
}

SignatureVerifier::SignatureVerifier(
    const minisign::PublicKey& key, const minisign::Signature& signature, std::size_t plain_limit)
    : key_(key)
    , signature_(signature)
    , plain_limit_(plain_limit)
{
    // The digest starts unkeyed at its maximum output length, the same as in verify_signature and
    // verify_prehashed_file, so all three paths check the same message.
    crypto_generichash_init(&digest_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

std::expected<SignatureVerifier, std::string> SignatureVerifier::start(
    const minisign::PublicKey& key, const minisign::Signature& signature, std::size_t plain_limit)
{
    // Only a pair that passes the checks needing no file bytes gets a verifier, so a download can
    // be refused before it starts.
    if (auto checked = expected_of(minisign::check_before_file(key, signature)); !checked)
        return std::unexpected(checked.error());
    return SignatureVerifier(key, signature, plain_limit);
}

std::expected<void, std::string> SignatureVerifier::update(std::string_view piece)
{
    if (signature_.algorithm == minisign::Algorithm::Prehashed) {
        crypto_generichash_update(&digest_, bytes_of(piece).data(), piece.size());
        return {};
    }
    // Plain pieces are kept whole up to plain_limit_. The check subtracts rather than adds, and
    // the buffer never grows past the limit, so it cannot overflow: with a limit of 10 and 8 bytes
    // kept, a piece of 3 is refused and none of it is kept.
    if (piece.size() > plain_limit_ - plain_file_.size())
        return std::unexpected(std::string(messages::legacy_signature_too_large));
    plain_file_.append(piece);
    return {};
}

std::expected<void, std::string> SignatureVerifier::finish()
{
    if (signature_.algorithm == minisign::Algorithm::Plain)
        return expected_of(minisign::check_signed_message(key_, signature_, bytes_of(plain_file_)));
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    // A digest is finished only once: a second call has nothing to check.
    if (crypto_generichash_final(&digest_, digest.data(), digest.size()) != 0)
        return std::unexpected(std::string(messages::signature_mismatch));
    return expected_of(minisign::check_signed_message(key_, signature_, digest));
}

std::expected<void, std::string> verify_signature(
    const minisign::PublicKey& key, const minisign::Signature& signature, std::string_view file)
{
    if (auto checked = expected_of(minisign::check_before_file(key, signature)); !checked)
        return checked;
    if (signature.algorithm == minisign::Algorithm::Plain)
        return expected_of(minisign::check_signed_message(key, signature, bytes_of(file)));
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), bytes_of(file).data(), file.size(), nullptr, 0);
    return expected_of(minisign::check_signed_message(key, signature, digest));
}

namespace {

std::unexpected<std::string> unreadable()
{
    return std::unexpected(std::string(messages::package_unreadable));
}

std::expected<void, std::string> verify_prehashed_file(
    const minisign::PublicKey& key, const minisign::Signature& signature, int fd)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Reads 256 KiB at a time with pread from offset 0, so the descriptor's own position neither
    // matters nor changes; an interrupted read retries the same offset, and a read of zero marks
    // the end of the file.
    std::vector<std::uint8_t> buffer(std::size_t(256) << 10);
    for (off_t at = 0;;) {
        auto got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return unreadable();
        if (got == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), std::size_t(got));
        at += got;
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return expected_of(minisign::check_signed_message(key, signature, digest));
}

// The signed message is the whole file; mapped, its pages come from the file rather than a copy.
std::expected<void, std::string> verify_plain_file(
    const minisign::PublicKey& key, const minisign::Signature& signature, int fd, std::size_t size)
{
    // A mapping of zero bytes fails, so an empty file is checked against an empty message
    // directly.
    if (size == 0)
        return expected_of(minisign::check_signed_message(key, signature, {}));
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED)
        return unreadable();
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    auto verdict = expected_of(
        minisign::check_signed_message(key, signature, { static_cast<const std::uint8_t*>(mapped), size }));
    ::munmap(mapped, size);
    return verdict;
}

} // namespace

std::expected<void, std::string> verify_file(
    const minisign::PublicKey& key, const minisign::Signature& signature, int fd, std::size_t limit)
{
    if (auto checked = expected_of(minisign::check_before_file(key, signature)); !checked)
        return checked;
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return unreadable();
    // Here the size limit holds for both algorithms, before any byte is read.
    if (std::uint64_t(status.st_size) > limit)
        return std::unexpected(std::string(messages::package_too_large));
    if (signature.algorithm == minisign::Algorithm::Plain)
        return verify_plain_file(key, signature, fd, std::size_t(status.st_size));
    return verify_prehashed_file(key, signature, fd);
}

} // namespace moldura::updater
