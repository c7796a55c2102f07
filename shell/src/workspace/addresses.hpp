#pragma once

// Which addresses belong where: the service's pages and documents, the link predicates both the navigation
// and the new-window callbacks ask, and the private scheme the page script speaks to the shell through. Every
// test is an exact, case-sensitive comparison on the parsed address; query and fragment are never looked at.

#include "core/service.hpp"

#include <moldura/url.hpp>

#include <array>
#include <string_view>

namespace sorvi_desktop {

// Never registered anywhere: its addresses exist only as navigations the workspace intercepts.
inline constexpr std::string_view PRIVATE_SCHEME = "sorvi-desktop";

// The local page the workspace starts on, at the local application origin.
inline constexpr std::string_view BLANK_PAGE_PATH = "/blank.html";

inline constexpr std::array<std::string_view, 2> WORKSPACE_PAGE_PATHS = { APP_PAGE_PATH, DEVICES_PAGE_PATH };

inline constexpr std::array<std::string_view, 10> DOCUMENT_PATHS = {
    "/api/tax-dec",
    "/api/document",
    "/api/tax-export",
    "/api/book-export",
    "/api/tax-document",
    "/api/tax-full-dec",
    "/api/library-document",
    "/api/pending-document",
    "/api/tax-full-document",
    "/api/tax-archive-document",
};

// Where the service signs a user in; they belong in the system browser, never in the workspace.
inline constexpr std::array<std::string_view, 5> ENTRY_PATHS = {
    "/",
    "/conta",
    "/welcome",
    "/oauth/authorize",
    "/desktop/connect",
};

// The local blank page in either form of the local application origin, without user name, password or port.
bool is_local_blank_page(const moldura::Url&);

// The service's application or devices page, without user name or password.
bool is_workspace_page(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

// The origin's ASCII serialisation equals the service origin byte for byte; an explicit default port counts
// as none, and a blob address counts by the address inside it.
bool is_same_origin_as_service(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

// A refused link that may be handed to the system browser: HTTPS with a host, no user name, password or port,
// and either another origin or one of the service's entry pages.
bool opens_in_system_browser(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

// One of the service's document endpoints, without user name or password.
bool is_document_url(const moldura::Url&, std::string_view service_origin = SERVICE_ORIGIN);

} // namespace sorvi_desktop
