#pragma once

// The sentences of the workspace, exactly as the control page shows them.

#include <string_view>

namespace sorvi_desktop::messages {
inline constexpr std::string_view browser_link_failed
    = "Não foi possível abrir o link no navegador do sistema.";
inline constexpr std::string_view open_external_links
    = "Abra links externos no navegador. Para entrar novamente, conclua seu trabalho e feche a janela da "
      "Sorvi.";
} // namespace sorvi_desktop::messages
