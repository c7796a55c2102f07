#pragma once

// The control page and the workspace's first page, packed into the program when it is built.

#include <moldura/assets.hpp>

namespace sorvi_desktop {

moldura::AssetSource page_asset_description();

} // namespace sorvi_desktop
