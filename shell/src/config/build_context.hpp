#pragma once

// The application context the shell is built from: the compiled configuration, the page assets handed in, the
// default window icon and the package identity.

#include <moldura/context.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace sorvi_desktop {

// Fails only when the configured version is not a semantic version.
std::expected<moldura::Context, std::string> build_context(moldura::AssetSource assets);

// The application identifier ("br.com.sorvi.desktop"), also the service name of the stored credential.
std::string_view application_identifier();

} // namespace sorvi_desktop
