/*
 * Failure sentences of the updater, in Portuguese, as inline constexpr string views grouped by
 * stage: the check, the download, the public key, the signature file, the verification and the
 * installation. Being inline constexpr, each has a single definition shared by every file that
 * includes it, and none allocates. Each sentence ends with a full stop, so it can be shown on its
 * own.
 */
#pragma once

// The updater's failure texts, shown by the page as they come.

#include <string_view>

namespace moldura::updater::messages {

// The update check.
inline constexpr std::string_view no_endpoint = "Nenhum endereço de atualização foi configurado.";
// A time-out is the page's own; without one, PluginOptions falls back to default_check_timeout,
// 60000 ms.
inline constexpr std::string_view check_timeout_invalid
    = "O tempo limite da busca de atualização não é válido.";
inline constexpr std::string_view server_unreachable
    = "Não foi possível falar com o servidor de atualização.";
inline constexpr std::string_view server_refused = "O servidor de atualização não atendeu o pedido.";
// PluginOptions bounds a manifest at manifest_limit, by default 256 * 1024 = 262144 bytes.
inline constexpr std::string_view manifest_too_large = "O manifesto de atualização é grande demais.";
inline constexpr std::string_view endpoint_invalid
    = "O endereço de atualização não é um endereço HTTPS válido.";
inline constexpr std::string_view manifest_invalid = "O manifesto de atualização não é válido.";
inline constexpr std::string_view manifest_version_invalid
    = "A versão do manifesto de atualização não é válida.";
inline constexpr std::string_view manifest_date_invalid
    = "A data de publicação do manifesto de atualização não é válida.";
// The key looked up is Platform::key(), for example "linux-x86_64".
inline constexpr std::string_view manifest_platform_missing
    = "O manifesto de atualização não traz pacote para este sistema.";
inline constexpr std::string_view package_url_invalid
    = "O endereço do pacote de atualização não é um endereço HTTPS válido.";
inline constexpr std::string_view package_signature_missing
    = "O manifesto de atualização não traz a assinatura do pacote.";

// The download.
inline constexpr std::string_view progress_channel_missing
    = "O pedido de download não traz um canal de progresso.";
// Updates are resources the page holds by id, so this covers an id never issued as well as one
// closed with plugin:resources|close.
inline constexpr std::string_view update_unknown = "Esta atualização não existe ou já foi encerrada.";
inline constexpr std::string_view download_failed = "Não foi possível baixar o pacote de atualização.";
inline constexpr std::string_view package_refused = "O servidor não entregou o pacote de atualização.";
// PluginOptions::package_limit defaults to default_package_limit, 256 << 20 = 268435456 bytes.
inline constexpr std::string_view package_too_large = "O pacote de atualização é grande demais.";
inline constexpr std::string_view redirect_invalid
    = "O pacote de atualização foi redirecionado para um endereço que não é HTTPS.";
// PluginOptions::redirect_limit allows 5 redirects by default, each of which must lead to HTTPS.
inline constexpr std::string_view too_many_redirects
    = "O pacote de atualização passou por redirecionamentos demais.";

// The public key.
inline constexpr std::string_view key_unreadable = "Não foi possível ler a chave pública de atualização.";
inline constexpr std::string_view key_invalid = "A chave pública de atualização não é válida.";
inline constexpr std::string_view key_algorithm_unknown
    = "A chave pública de atualização usa um algoritmo desconhecido.";

// The signature file.
inline constexpr std::string_view signature_unreadable = "Não foi possível ler a assinatura da atualização.";
// A minisign signature file opens with an untrusted comment line, which nothing signs.
inline constexpr std::string_view signature_comment_missing
    = "A assinatura da atualização não começa com um comentário não confiável.";
inline constexpr std::string_view signature_line_invalid
    = "A linha de assinatura da atualização não está no formato esperado.";
inline constexpr std::string_view signature_algorithm_unknown
    = "A assinatura da atualização usa um algoritmo desconhecido.";
inline constexpr std::string_view trusted_comment_missing
    = "A assinatura da atualização não traz o comentário confiável.";
inline constexpr std::string_view global_signature_invalid
    = "A assinatura global da atualização não está no formato esperado.";
// The global signature must be the file's last content.
inline constexpr std::string_view signature_trailing_text
    = "A assinatura da atualização tem texto depois da assinatura global.";

// The verification.
inline constexpr std::string_view signature_other_key
    = "A assinatura da atualização foi feita com outra chave.";
inline constexpr std::string_view trusted_comment_mismatch
    = "O comentário confiável da assinatura da atualização não confere.";
inline constexpr std::string_view signature_mismatch
    = "A assinatura não confere com o pacote de atualização.";
// A plain ("Ed") signature keeps the whole file in memory, up to
// SignatureVerifier::default_plain_limit of 64 MiB; a package may reach 256 MiB, so a package
// between the two is refused only for this form.
inline constexpr std::string_view legacy_signature_too_large
    = "O pacote de atualização é grande demais para uma assinatura no formato antigo.";
inline constexpr std::string_view package_unreadable = "Não foi possível ler o pacote de atualização.";

// The installation.
inline constexpr std::string_view package_unknown
    = "Este pacote de atualização não existe, não foi baixado ou já foi encerrado.";
// A downloaded package is installed only together with the update it was downloaded for.
inline constexpr std::string_view package_of_other_update
    = "Este pacote não pertence à atualização indicada.";
inline constexpr std::string_view program_not_replaceable
    = "Não foi possível encontrar o programa a ser atualizado.";
inline constexpr std::string_view install_failed = "Não foi possível instalar a nova versão do programa.";
// installer_kind_of knows only ".exe" (Nsis) and ".msi" (Msi).
inline constexpr std::string_view installer_kind_unknown
    = "O pacote de atualização não é um instalador conhecido.";

} // namespace moldura::updater::messages
