#pragma once

// The sentences of the shell core, exactly as the control page shows them.

#include <expected>
#include <string>
#include <string_view>

namespace sorvi_desktop {

// One complete Portuguese sentence for the user, shown unchanged.
using Message = std::string;

// A failure that is this sentence, for any expected<T, Message>.
inline std::unexpected<Message> refusal(std::string_view sentence)
{
    return std::unexpected(Message(sentence));
}

namespace messages {
inline constexpr std::string_view window_unavailable = "Janela indisponível.";
inline constexpr std::string_view belongs_to_control_window
    = "Esta operação pertence à janela local da Sorvi.";
inline constexpr std::string_view browser_unavailable = "Não foi possível abrir o navegador.";
inline constexpr std::string_view update_notice_failed = "Não foi possível mostrar o aviso de atualização.";
} // namespace messages

} // namespace sorvi_desktop
