// What every page of the service's stand-in has: the frame of the page and the line about the session cookie.

#include "routes.hpp"

namespace dev_service {

std::string html_page(std::string_view title, std::string_view body)
{
    return "<!doctype html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
        + std::string(title) + "</title>\n</head>\n<body>\n" + std::string(body) + "</body>\n</html>\n";
}

std::string session_line(const httplib::Request& request)
{
    auto session = cookie_value(request, SESSION_COOKIE);
    if (!session)
        return "<p id=\"session\" data-cookie=\"absent\" data-length=\"0\">No session cookie.</p>\n";
    auto length = std::to_string(session->size());
    return "<p id=\"session\" data-cookie=\"present\" data-length=\"" + length + "\">Session cookie of "
        + length + " characters.</p>\n";
}

} // namespace dev_service
