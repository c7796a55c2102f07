/*
 * Tests the reading of minisign keys and signatures and their verification, both in one shot
 * through verify_signature and streamed through SignatureVerifier. The fixture writes a random
 * package, makes two key pairs, and signs the package with the release key in the prehashed and
 * legacy formats. Each test alters the key text, the signature text or the file and checks the
 * exact message returned. verdict and streamed_verdict run the same chain of reading the key,
 * reading the signature and verifying, returning the first refusal, so both paths are held to one
 * set of expectations.
 */
#include "minisign_keys.hpp"

#include <moldura/updater.hpp>
#include <moldura/updater_messages.hpp>

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <random>

namespace {

namespace messages = moldura::updater::messages;
using moldura::test::Format;
using moldura::updater::read_public_key;
using moldura::updater::read_signature;
using moldura::updater::SignatureVerifier;
using moldura::updater::verify_signature;

// Uses the standard padded alphabet. ENCODED_LEN counts the terminating NUL that sodium writes,
// and pop_back removes it: 3 bytes need 4 characters plus the NUL, a length of 5, cut to 4.
std::string base64(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// Decoding never grows the data, so the text length is enough room; the size written trims the
// buffer. A decode failure fails the running test through EXPECT_EQ rather than stopping it.
std::string unbase64(std::string_view text)
{
    std::string bytes(text.size(), '\0');
    std::size_t size = 0;
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                  text.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL),
        0);
    bytes.resize(size);
    return bytes;
}

// Splits on '\n' without keeping it. A last line without a newline is still kept, and a trailing
// newline adds no empty line: "a\nb" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Ends every line with a newline, the last included, so lines_of and text_of round-trip any text
// that ends in a newline.
std::string text_of(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + '\n';
    return text;
}

// The signature text with the bytes of its signature line (algorithm, key id, signature) changed.
std::string with_signature_bytes(const std::string& text, const std::function<void(std::string&)>& change)
{
    // Index 1 is the base64 signature line; change edits its decoded bytes, which are then
    // re-encoded in place.
    auto lines = lines_of(text);
    auto bytes = unbase64(lines.at(1));
    change(bytes);
    lines[1] = base64(bytes);
    return text_of(lines);
}

std::string with_line(const std::string& text, std::size_t index, std::string line)
{
    auto lines = lines_of(text);
    lines.at(index) = std::move(line);
    return text_of(lines);
}

// A fixed seed gives the same package on every run; each byte keeps the low eight bits of one
// generator output.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

class MinisignSignatures : public testing::Test {
protected:
    void SetUp() override
    {
        // Initialises libsodium before any helper calls into it; a negative result means it failed
        // to start.
        ASSERT_EQ(sodium_init() < 0, false);
        package = random_bytes(300 * 1024 + 17, 1);
        moldura::test::write_file(package_path, package);
        release = moldura::test::generate_key_pair(folder.path(), "release");
        other = moldura::test::generate_key_pair(folder.path(), "other");
        // Both forms are signed by the release key over the same file.
        prehashed = moldura::test::read_file(moldura::test::sign(release, package_path, Format::Prehashed));
        legacy = moldura::test::read_file(moldura::test::sign(release, package_path, Format::Legacy));
        key_file = moldura::test::read_file(release.public_key);
    }

    // The refusal, or "ok".
    std::string verdict(std::string_view key_text, std::string_view file, std::string_view signature_text)
    {
        auto key = read_public_key(key_text);
        if (!key)
            return key.error();
        auto signature = read_signature(signature_text);
        if (!signature)
            return signature.error();
        auto verified = verify_signature(*key, *signature, file);
        return verified ? "ok" : verified.error();
    }

    // The same through the streaming verifier, in pieces of the given size.
    std::string streamed_verdict(std::string_view key_text, std::string_view file,
        std::string_view signature_text, std::size_t piece,
        std::size_t plain_limit = SignatureVerifier::default_plain_limit)
    {
        auto key = read_public_key(key_text);
        if (!key)
            return key.error();
        auto signature = read_signature(signature_text);
        if (!signature)
            return signature.error();
        // start takes the plain limit and can already refuse at this point, before any byte of the
        // file is fed.
        auto verifier = SignatureVerifier::start(*key, *signature, plain_limit);
        if (!verifier)
            return verifier.error();
        // substr clamps the last piece to what remains. An empty file feeds nothing and goes
        // straight to finish.
        for (std::size_t at = 0; at < file.size(); at += piece) {
            if (auto fed = verifier->update(file.substr(at, piece)); !fed)
                return fed.error();
        }
        auto verified = verifier->finish();
        return verified ? "ok" : verified.error();
    }

    moldura::test::TemporaryFolder folder;
    std::filesystem::path package_path = folder.path() / "package";
    std::string package;
    moldura::test::KeyPair release;
    moldura::test::KeyPair other;
    std::string prehashed;
    std::string legacy;
    std::string key_file;
};

TEST_F(MinisignSignatures, AcceptsWhatMinisignSignedInEveryKeyAndSignatureForm)
{
    auto key_line = lines_of(key_file).at(1);
    const std::string keys[]
        = { key_file, base64(key_file), key_line, key_line + "\n", base64(key_file) + "\n" };
    const std::string signatures[] = { prehashed, legacy, base64(prehashed), base64(legacy) };
    for (const auto& key : keys) {
        for (const auto& signature : signatures) {
            SCOPED_TRACE(key + " / " + signature);
            EXPECT_EQ(verdict(key, package, signature), "ok");
            // One piece larger than the whole file, page-sized pieces, and 7-byte pieces that
            // never line up with 4096.
            for (std::size_t piece : { std::size_t { 1 } << 20, std::size_t { 4096 }, std::size_t { 7 } })
                EXPECT_EQ(streamed_verdict(key, package, signature, piece), "ok");
        }
    }
}

TEST_F(MinisignSignatures, ReadsTheKeyIdAndTheTrustedComment)
{
    auto key = read_public_key(key_file);
    ASSERT_TRUE(key) << key.error();
    auto signature = read_signature(prehashed);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->key_id, key->key_id);
    EXPECT_EQ(signature->algorithm, moldura::minisign::Algorithm::Prehashed);
    // The expected value carries no "trusted comment: " prefix, so the reader strips it from the
    // line.
    EXPECT_EQ(signature->trusted_comment, "timestamp:1797420000\tfile:package");
    auto plain = read_signature(legacy);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->algorithm, moldura::minisign::Algorithm::Plain);

    // The comment line names the key id as minisign shows it: the bytes read as a little-endian number, in
    // hexadecimal.
    auto comment = lines_of(key_file).at(0);
    // Reads the last space-separated word of the comment line as hexadecimal.
    auto shown = std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16);
    std::uint64_t id = 0;
    // Walks the id from its last byte to its first, so the first byte ends up lowest: bytes {0x01,
    // 0x02} give 0x0201.
    for (auto byte = key->key_id.rbegin(); byte != key->key_id.rend(); ++byte)
        id = id << 8 | *byte;
    EXPECT_EQ(id, shown) << comment;
}

TEST_F(MinisignSignatures, RefusesEveryAlteredPieceWithItsReason)
{
    auto other_signature
        = moldura::test::read_file(moldura::test::sign(other, package_path, Format::Prehashed));
    // After the two-byte algorithm tag, bytes 2 to 9 of the decoded signature line are the key id.
    auto our_id = unbase64(lines_of(prehashed).at(1)).substr(2, 8);
    auto tampered = package;
    // Flipping one bit keeps the size unchanged, so only the content check can catch it.
    tampered[tampered.size() / 2] ^= 0x01;

    struct Case {
        std::string name;
        std::string file;
        std::string signature;
        std::string_view expected;
    };
    std::vector<Case> cases;
    for (const auto& [format, signature] :
        { std::pair { "prehashed", prehashed }, std::pair { "legacy", legacy } }) {
        std::string f = format;
        const auto lines = lines_of(signature);
        // first(n) keeps the first n lines whole, to cut a signature at a line boundary.
        auto first = [&](std::size_t count) { return text_of({ lines.begin(), lines.begin() + count }); };
        cases.push_back(
            { f + ": a changed byte of the file", tampered, signature, messages::signature_mismatch });
        cases.push_back({ f + ": a byte more", package + "x", signature, messages::signature_mismatch });
        cases.push_back({ f + ": a byte less", package.substr(1), signature, messages::signature_mismatch });
        cases.push_back({ f + ": an empty file", "", signature, messages::signature_mismatch });
        cases.push_back({ f + ": a changed trusted comment", package,
            with_line(signature, 2, "trusted comment: timestamp:1797420001\tfile:package"),
            messages::trusted_comment_mismatch });
        cases.push_back({ f + ": a removed trusted comment", package,
            with_line(signature, 2, "trusted comment: "), messages::trusted_comment_mismatch });
        // Byte 5 lies inside the key id, which spans bytes 2 to 9, so the id no longer names the
        // key.
        cases.push_back({ f + ": a wrong key id", package,
            with_signature_bytes(signature, [](std::string& bytes) { bytes[5] ^= 0x20; }),
            messages::signature_other_key });
        // Byte 40 lies in the 64-byte signature. The expected message shows the global signature,
        // which covers the signature bytes with the trusted comment, catches the change before the
        // file is judged.
        cases.push_back({ f + ": a changed signature byte", package,
            with_signature_bytes(signature, [](std::string& bytes) { bytes[40] ^= 0x01; }),
            messages::trusted_comment_mismatch });
        // Toggles the second tag byte between 'D' and 'd', switching the signature to the other
        // known algorithm, so the file is hashed the wrong way.
        cases.push_back({ f + ": the other algorithm", package,
            with_signature_bytes(
                signature, [](std::string& bytes) { bytes[1] = bytes[1] == 'D' ? 'd' : 'D'; }),
            messages::signature_mismatch });
        cases.push_back({ f + ": an unknown algorithm", package,
            with_signature_bytes(signature, [](std::string& bytes) { bytes[1] = 'x'; }),
            messages::signature_algorithm_unknown });
        cases.push_back({ f + ": a garbage signature line", package, with_line(signature, 1, "not*base64!"),
            messages::signature_line_invalid });
        // 60 characters decode to 45 bytes, short of the 74 the line holds (a 2-byte tag, an
        // 8-byte id and a 64-byte signature).
        cases.push_back({ f + ": a signature line cut short", package,
            with_line(signature, 1, lines.at(1).substr(0, 60)), messages::signature_line_invalid });
        cases.push_back({ f + ": a garbage global signature", package, with_line(signature, 3, "@@@@"),
            messages::global_signature_invalid });
        // 84 characters decode to 63 bytes, one short of a 64-byte signature.
        cases.push_back({ f + ": a global signature cut short", package,
            with_line(signature, 3, lines.at(3).substr(0, 84)), messages::global_signature_invalid });
        cases.push_back(
            { f + ": without the global signature", package, first(3), messages::global_signature_invalid });
        cases.push_back(
            { f + ": only the first two lines", package, first(2), messages::trusted_comment_missing });
        cases.push_back({ f + ": cut in its second line", package, signature.substr(0, 70),
            messages::signature_line_invalid });
        cases.push_back({ f + ": without the untrusted comment", package,
            text_of({ lines.begin() + 1, lines.end() }), messages::signature_comment_missing });
        cases.push_back({ f + ": a trusted comment without its prefix", package,
            with_line(signature, 2, "timestamp:1797420000\tfile:package"),
            messages::trusted_comment_missing });
        // Text after the fourth line is refused, not ignored.
        cases.push_back({ f + ": text after the global signature", package, signature + "more\n",
            messages::signature_trailing_text });
    }
    cases.push_back(
        { "a signature by another key", package, other_signature, messages::signature_other_key });
    // Puts our key id on another key's signature, so the id check passes and only the
    // cryptographic check can refuse it.
    cases.push_back({ "another key's signature under our key id", package,
        with_signature_bytes(other_signature, [&](std::string& bytes) { bytes.replace(2, 8, our_id); }),
        messages::trusted_comment_mismatch });
    cases.push_back({ "an empty signature", package, "", messages::signature_comment_missing });
    cases.push_back({ "garbage", package, "\x01\x02garbage", messages::signature_comment_missing });

    // Every case must give the same message in one shot and streamed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(key_file, c.file, c.signature), c.expected);
        EXPECT_EQ(streamed_verdict(key_file, c.file, c.signature, 4096), c.expected);
    }
}

TEST_F(MinisignSignatures, RefusesMalformedKeysWithTheirReason)
{
    auto lines = lines_of(key_file);
    auto key_bytes = unbase64(lines.at(1));
    auto with_algorithm = key_bytes;
    // Changing the second tag byte to 'D' makes a key tag the reader refuses.
    with_algorithm[1] = 'D';
    // The cases cover empty text, a comment with no key line, bad base64, a short key, trailing
    // text, an unknown algorithm both in the file form and as base64, an extra byte, the base64 of
    // a comment alone, and base64 missing its first character.
    const std::pair<std::string, std::string_view> cases[] = {
        { "", messages::key_invalid },
        { "garbage", messages::key_invalid },
        { lines.at(0) + "\n", messages::key_invalid },
        { lines.at(0) + "\nnot*base64\n", messages::key_invalid },
        { lines.at(0) + "\n" + lines.at(1).substr(0, 40) + "\n", messages::key_invalid },
        { key_file + "more\n", messages::key_invalid },
        { lines.at(0) + "\n" + base64(with_algorithm) + "\n", messages::key_algorithm_unknown },
        { base64(with_algorithm), messages::key_algorithm_unknown },
        { base64(key_bytes + "x"), messages::key_invalid },
        { base64("untrusted comment: only\n"), messages::key_invalid },
        { base64(key_file).substr(1), messages::key_invalid },
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto key = read_public_key(text);
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), expected);
    }
}

// A prehashed signature keeps nothing of the file, so no size is too large for it; a plain one keeps the file
// until the end and refuses one larger than its limit.
TEST_F(MinisignSignatures, APlainSignatureKeepsTheFileOnlyUpToItsLimit)
{
    // A 1024-byte limit is far below the package size, and prehashed verification is not affected
    // by it.
    EXPECT_EQ(streamed_verdict(key_file, package, prehashed, 4096, 1024), "ok");
    EXPECT_EQ(streamed_verdict(key_file, package, legacy, 4096, 1024), messages::legacy_signature_too_large);
    // The limit is inclusive: exactly the file size passes, and one byte less refuses.
    EXPECT_EQ(streamed_verdict(key_file, package, legacy, 4096, package.size()), "ok");
    EXPECT_EQ(streamed_verdict(key_file, package, legacy, 4096, package.size() - 1),
        messages::legacy_signature_too_large);
}

// start compares key ids, so another key is refused before any update.
TEST_F(MinisignSignatures, RefusesAnotherKeyBeforeAnyByteOfTheFile)
{
    auto key = read_public_key(moldura::test::read_file(other.public_key));
    auto signature = read_signature(prehashed);
    ASSERT_TRUE(key && signature);
    auto verifier = SignatureVerifier::start(*key, *signature);
    ASSERT_FALSE(verifier);
    EXPECT_EQ(verifier.error(), messages::signature_other_key);
}

// A second finish on the same verifier reports signature_mismatch rather than repeating the
// success.
TEST_F(MinisignSignatures, FinishesOnlyOnce)
{
    auto key = read_public_key(key_file);
    auto signature = read_signature(prehashed);
    ASSERT_TRUE(key && signature);
    auto verifier = SignatureVerifier::start(*key, *signature);
    ASSERT_TRUE(verifier) << verifier.error();
    ASSERT_TRUE(verifier->update(package));
    EXPECT_TRUE(verifier->finish());
    auto again = verifier->finish();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), messages::signature_mismatch);
}

} // namespace
