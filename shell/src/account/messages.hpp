#pragma once

// The sentences of the account connection, exactly as the control page shows them.

#include "../core/messages.hpp"

#include <string_view>

namespace sorvi_desktop::messages {

// A request to the service that got no reply head, whatever the cause.
inline constexpr std::string_view confirmation_not_sent
    = "A confirmação não chegou. Nenhum pedido será reenviado automaticamente; inicie outra conexão.";
// A reply body over the size limit.
inline constexpr std::string_view invalid_service_reply = "Resposta da Sorvi inválida.";
// A reply body that could not be read to its end.
inline constexpr std::string_view confirmation_not_received
    = "A confirmação não chegou. Inicie outra conexão pelo navegador.";
// A reply body that is not one JSON text.
inline constexpr std::string_view reply_not_confirmed = "Não foi possível confirmar a resposta da Sorvi.";
// A reply outside the success statuses, or one that says "ok" false.
inline constexpr std::string_view could_not_complete
    = "Não foi possível concluir. Confira sua conexão e inicie outra conexão pelo navegador.";
// The session credential's handle could not be made.
inline constexpr std::string_view secure_storage_unavailable
    = "Não foi possível acessar o armazenamento seguro do sistema.";

} // namespace sorvi_desktop::messages
