#pragma once

// The embedded pages: Brotli streams looked up by key, unpacked on each request, and the content security
// policy that goes out with every HTML page.

#include <moldura/backend.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moldura {

struct PackedAsset {
    std::string_view key; // "/index.html"
    std::span<const unsigned char> brotli;
};

struct CspHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string source; // 'sha256-…' with the quotes
};

struct PageHashes {
    std::string key;
    std::vector<CspHash> hashes;
};

class AssetSource {
public:
    AssetSource() = default;
    AssetSource(
        std::vector<PackedAsset> assets, std::vector<CspHash> global_hashes, std::vector<PageHashes> pages);

    // The unpacked bytes, or nothing for a key the table lacks or a stream that does not unpack.
    std::optional<std::string> get(std::string_view key) const;
    std::vector<std::string_view> keys() const;
    // The global list followed by the page's own.
    std::vector<CspHash> hashes(std::string_view key) const;

private:
    std::vector<PackedAsset> assets_;
    std::vector<CspHash> global_;
    std::vector<PageHashes> pages_;
};

std::string_view content_type_for(std::string_view key);

// The policy with script hashes added to script-src and style hashes to style-src.
std::string policy_with_hashes(std::string_view policy, const std::vector<CspHash>& hashes);

// The answer of the local application origin for one path.
AssetResponse serve_asset(const AssetSource&, std::string_view policy, std::string_view path);

} // namespace moldura
