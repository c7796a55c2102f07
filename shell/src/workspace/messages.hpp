/*
 * Each sentence reaches the control page either as the message of a refusal returned by the open
 * and close tasks, or through notify_control_window.
 */
#pragma once

// The sentences of the workspace, exactly as the control page shows them.

#include <string_view>

namespace sorvi_desktop::messages {
inline constexpr std::string_view browser_link_failed
    = "Não foi possível abrir o link no navegador do sistema.";
inline constexpr std::string_view open_external_links
    = "Abra links externos no navegador. Para entrar novamente, conclua seu trabalho e feche a janela da "
      "Sorvi.";

// Opening the workspace.
inline constexpr std::string_view close_guard_unavailable
    = "Não foi possível preparar as confirmações do sistema. Reabra a Sorvi antes de continuar.";
// Returned while a restart is under way, checked before the window is built and again after.
inline constexpr std::string_view wait_for_update = "Aguarde a atualização antes de abrir a Sorvi.";
inline constexpr std::string_view workspace_window_failed = "Não foi possível abrir a janela da Sorvi.";
// Returned only when SERVICE_ORIGIN itself does not parse.
inline constexpr std::string_view invalid_address = "Endereço inválido.";
inline constexpr std::string_view session_failed = "Não foi possível abrir a sessão do aplicativo.";

// The close challenge.
inline constexpr std::string_view close_already_asked = "Aguarde a confirmação na janela da Sorvi.";
// Returned when the page could not be asked: the script's evaluation failed or gave no outcome.
inline constexpr std::string_view close_question_failed
    = "Não foi possível conferir o trabalho aberto. Feche a janela após conferir os dados.";
// Returned when the page allowed the close but destroying the window failed.
inline constexpr std::string_view close_failed = "Não foi possível fechar a Sorvi.";
// Returned when the page answers "busy"; close_refused covers any other answer, or none by the
// time limit.
inline constexpr std::string_view close_busy
    = "Aguarde a operação em andamento antes de fechar ou atualizar.";
inline constexpr std::string_view close_refused
    = "A janela continua aberta. Conclua ou preserve suas alterações antes de atualizar.";

// The close of the workspace window, refused.
inline constexpr std::string_view window_stays_open
    = "A janela continua aberta. Conclua a operação ou confira as alterações antes de fechar.";

// A restart asked for twice.
inline constexpr std::string_view restart_under_way = "A atualização já está em andamento.";
} // namespace sorvi_desktop::messages
