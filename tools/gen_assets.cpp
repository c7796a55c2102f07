// Writes the embedded page table as C++: one Brotli stream per asset, the script hashes every page's policy
// carries, and the pages' own hash lists.
//
//   gen_assets --output FILE.cpp --header HEADER --function NAMESPACE::NAME
//              --asset KEY=PATH ... --script-hash PATH ... --page KEY ...
//
// Each stream is compressed at quality 11 with a 22-bit window and unpacked again to check it; the hash of a
// script is 'sha256-<standard base64 of its SHA-256>'.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Asset {
    std::string key;
    std::string path;
    std::string packed;
};

struct Arguments {
    std::string output;
    std::string header;
    std::string function;
    std::vector<Asset> assets;
    std::vector<std::string> script_hash_paths;
    std::vector<std::string> pages;
};

[[noreturn]] void fail(const std::string& message)
{
    std::cerr << "gen_assets: " << message << '\n';
    std::exit(1);
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Arguments parse_arguments(int argc, char** argv)
{
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc)
            fail("missing value after " + std::string(flag));
        std::string value = argv[++i];
        if (flag == "--output") {
            args.output = value;
        } else if (flag == "--header") {
            args.header = value;
        } else if (flag == "--function") {
            args.function = value;
        } else if (flag == "--asset") {
            auto equals = value.find('=');
            if (equals == std::string::npos || value.front() != '/')
                fail("an asset is KEY=PATH with KEY starting with a slash: " + value);
            args.assets.push_back({ value.substr(0, equals), value.substr(equals + 1), {} });
        } else if (flag == "--script-hash") {
            args.script_hash_paths.push_back(value);
        } else if (flag == "--page") {
            args.pages.push_back(value);
        } else {
            fail("unknown argument " + std::string(flag));
        }
    }
    if (args.output.empty() || args.function.empty() || args.assets.empty())
        fail("--output, --function and at least one --asset are required");
    return args;
}

std::string compress(const std::string& bytes, const std::string& path)
{
    std::string packed(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = packed.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, bytes.size(),
            reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(packed.data())))
        fail(path + ": Brotli compression failed");
    packed.resize(size);

    // The shell unpacks with a complete decoder and expects the window the stream was made for: check both
    // now rather than at the first request. The window size sits in the first bits: a set bit, then 22 - 17
    // in three.
    if (!bytes.empty() && (static_cast<unsigned char>(packed[0]) & 0x0f) != 0x0b)
        fail(path + ": the stream does not declare a 22-bit window");
    std::string unpacked(bytes.size(), '\0');
    std::size_t unpacked_size = unpacked.size();
    if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()),
            &unpacked_size, reinterpret_cast<uint8_t*>(unpacked.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || unpacked_size != bytes.size() || unpacked != bytes)
        fail(path + ": the stream does not unpack to the file");
    return packed;
}

std::string script_hash(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(encoded) + "'";
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string byte_array(const std::string& bytes)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ");
        char number[8];
        std::snprintf(number, sizeof number, "0x%02x,", static_cast<unsigned char>(bytes[i]));
        out << number;
    }
    return out.str();
}

std::string generate(const Arguments& args, const std::vector<std::string>& hashes)
{
    auto separator = args.function.rfind("::");
    std::string name_space = separator == std::string::npos ? "" : args.function.substr(0, separator);
    std::string name = separator == std::string::npos ? args.function : args.function.substr(separator + 2);

    std::ostringstream out;
    out << "// Generated by gen_assets from the built page; do not edit.\n\n";
    if (!args.header.empty())
        out << "#include " << quoted(args.header) << "\n\n";
    out << "#include <moldura/assets.hpp>\n\n#include <utility>\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < args.assets.size(); ++i) {
        out << "// " << args.assets[i].key << ": " << args.assets[i].packed.size() << " bytes packed\n";
        out << "constexpr unsigned char asset_" << i << "[] = {" << byte_array(args.assets[i].packed)
            << "\n};\n\n";
    }
    out << "} // namespace\n\n";
    if (!name_space.empty())
        out << "namespace " << name_space << " {\n\n";
    out << "moldura::AssetSource " << name << "()\n{\n";
    out << "    std::vector<moldura::PackedAsset> assets {\n";
    for (std::size_t i = 0; i < args.assets.size(); ++i)
        out << "        { " << quoted(args.assets[i].key) << ", asset_" << i << " },\n";
    out << "    };\n";
    out << "    std::vector<moldura::CspHash> global {\n";
    for (const auto& hash : hashes)
        out << "        { moldura::CspHash::Kind::Script, " << quoted(hash) << " },\n";
    out << "    };\n";
    out << "    std::vector<moldura::PageHashes> pages {\n";
    for (const auto& page : args.pages)
        out << "        { " << quoted(page) << ", {} },\n";
    out << "    };\n";
    out << "    return moldura::AssetSource(std::move(assets), std::move(global), std::move(pages));\n}\n";
    if (!name_space.empty())
        out << "\n} // namespace " << name_space << "\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        fail("libsodium did not start");
    auto args = parse_arguments(argc, argv);

    for (auto& asset : args.assets) {
        auto bytes = read_file(asset.path);
        if (!bytes)
            fail(asset.path + ": cannot be read");
        asset.packed = compress(*bytes, asset.path);
    }
    std::vector<std::string> hashes;
    for (const auto& path : args.script_hash_paths) {
        auto bytes = read_file(path);
        if (!bytes)
            fail(path + ": cannot be read");
        hashes.push_back(script_hash(*bytes));
    }

    std::ofstream out(args.output, std::ios::binary | std::ios::trunc);
    out << generate(args, hashes);
    if (!out.flush())
        fail(args.output + ": cannot be written");
    for (const auto& asset : args.assets)
        std::cout << asset.key << ": " << asset.packed.size() << " bytes packed\n";
    for (const auto& hash : hashes)
        std::cout << "script hash " << hash << '\n';
    return 0;
}
