#include "page_script.hpp"

#include <nlohmann/json.hpp>

namespace sorvi_desktop {

std::string REQUEST_CLOSE_SCRIPT(std::string_view nonce)
{
    // nlohmann writes RFC 8259 strings: quote and reverse solidus escaped, control characters as \b \t \n \f
    // \r or \u00xx with lower-case digits.
    return std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.requestClose("
        + nlohmann::json(std::string(nonce)).dump() + ");";
}

std::string SHOW_UPDATE_SCRIPT()
{
    return std::string(INIT_SCRIPT) + "\nwindow.SorviDesktop.showUpdate();";
}

} // namespace sorvi_desktop
