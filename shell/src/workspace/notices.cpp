/*
 * Wraps emit_to: the sentence is copied into an owned string, then sent as a JSON string value.
 */
#include "notices.hpp"

#include "core/helpers.hpp"

#include <string>

namespace sorvi_desktop {

bool notify_control_window(const moldura::App& app, std::string_view sentence)
{
    return app.emit_to(std::string(CONTROL_LABEL), std::string(WORKSPACE_ACCESS_EVENT),
        nlohmann::ordered_json(std::string(sentence)));
}

} // namespace sorvi_desktop
