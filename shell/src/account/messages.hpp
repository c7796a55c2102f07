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

// A connection asked for while the workspace window is open.
inline constexpr std::string_view close_workspace_first
    = "Feche a janela da Sorvi antes de conectar outra sessão.";
// The start reply carries no request id of 32 hexadecimal digits.
inline constexpr std::string_view invalid_connection_reply = "Resposta de conexão inválida.";
// The start reply's authorization path is not the one made from its request id.
inline constexpr std::string_view invalid_authorization_address = "Endereço de autorização inválido.";
// The system browser could not be handed the authorization page.
inline constexpr std::string_view system_browser_unavailable
    = "Não foi possível abrir o navegador do sistema.";
// No connect attempt is under way.
inline constexpr std::string_view start_another_connection = "Inicie outra conexão no navegador.";
// The connect attempt is older than its time.
inline constexpr std::string_view connection_expired
    = "A conexão expirou. Inicie outra conexão no navegador.";
// The exchange reply carries no well-formed session token.
inline constexpr std::string_view invalid_credential_received = "Credencial recebida inválida.";
// The session token could not be written to the store.
inline constexpr std::string_view session_not_stored
    = "Não foi possível guardar a sessão com segurança. Revogue "
      "esta conexão em Gerenciar aplicativos e tente novamente.";
// The stored session token could not be read.
inline constexpr std::string_view credential_unreadable
    = "Não foi possível abrir a credencial no armazenamento seguro do sistema.";
// The session check got no reply.
inline constexpr std::string_view no_connection
    = "Sem conexão com a Sorvi. Conecte-se à internet e confira novamente; nenhuma operação foi reenviada.";
// The session token the service no longer confirms could not be removed.
inline constexpr std::string_view credential_not_removed
    = "Não foi possível remover a credencial do armazenamento seguro.";

} // namespace sorvi_desktop::messages
