// The program's one credential: its texts come from the build's identifier and service origin.

#include "credential.hpp"

#include "../config/build_context.hpp"
#include "../core/service.hpp"
#include "messages.hpp"

namespace sorvi_desktop {

std::expected<CredentialEntry, Message> open_credential()
{
    CredentialEntry entry { std::string(application_identifier()), std::string(SERVICE_ORIGIN) };
    if (!check_limits(entry))
        return refusal(messages::secure_storage_unavailable);
    return entry;
}

} // namespace sorvi_desktop
