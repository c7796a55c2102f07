#include "permission_data.hpp"

#include "control_capability.hpp"

#include <utility>

namespace sorvi_desktop {

namespace {

// The configuration names its one capability by this identifier.
constexpr std::string_view control_capability = "control";

} // namespace

std::expected<moldura::PermissionData, std::string> build_permission_data()
{
    auto control = moldura::parse_capability(control_capability_json());
    if (!control)
        return std::unexpected("capabilities/control.json: " + control.error());
    if (control->identifier != control_capability)
        return std::unexpected("capabilities/control.json: the identifier is \"" + control->identifier
            + "\", not \"" + std::string(control_capability) + "\"");

    const moldura::Capability capabilities[] = { std::move(*control) };
    auto data = moldura::resolve_permissions(builtin_manifests(), capabilities);
    if (!data)
        return std::unexpected("capabilities/control.json: " + data.error().message);
    return std::move(*data);
}

} // namespace sorvi_desktop
