// The service's application page, its document endpoints and a download: small pages that show what the
// end-to-end tests look for and offer what they click.

#include "routes.hpp"

#include "workspace/addresses.hpp"

#include <string>

namespace dev_service {
namespace {

constexpr std::string_view DOWNLOAD_PATH = "/files/extrato.csv";
// Another site, for a link that should leave for the system browser. Reserved for examples: it never answers.
constexpr std::string_view OTHER_SITE = "https://outside.example/from-workspace";
// A download whose origin is not the service's: the workspace never lets it start.
constexpr std::string_view FOREIGN_DOWNLOAD = "data:text/csv;base64,ZGF0YSxkZXNjcmljYW8sdmFsb3IK";

// The switches put the page into the states the close challenge asks about: a write under way (a POST the
// service holds until /__release) and unsaved work (a beforeunload listener that cancels the event).
constexpr std::string_view APP_SCRIPT = R"(<script>
"use strict";
const pending = document.getElementById("pending-post");
pending.addEventListener("change", () => {
  if (pending.checked) {
    document.body.dataset.pending = "started";
    window.fetch("/__hold", { method: "POST" }).then(
      () => { document.body.dataset.pending = "settled"; },
      () => { document.body.dataset.pending = "failed"; });
  } else {
    window.fetch("/__release");
  }
});
const keepChanges = (event) => { event.preventDefault(); event.returnValue = ""; };
document.getElementById("beforeunload").addEventListener("change", (event) => {
  if (event.target.checked) window.addEventListener("beforeunload", keepChanges);
  else window.removeEventListener("beforeunload", keepChanges);
});
document.getElementById("open-document").addEventListener("click", () => {
  window.open("/api/tax-dec?year=2025");
});
</script>
)";

void app_page(const httplib::Request& request, httplib::Response& response)
{
    std::string body = "<h1>Sorvi (development service)</h1>\n" + session_line(request) + "<ul>\n"
        + "<li><a id=\"other-site\" href=\"" + std::string(OTHER_SITE) + "\">Another site</a></li>\n"
        + "<li><a id=\"document-link\" href=\"/api/document?id=1\">A document</a></li>\n"
        + "<li><a id=\"download-link\" href=\"" + std::string(DOWNLOAD_PATH)
        + "\" download>A download</a></li>\n"
        + "<li><a id=\"export-download\" href=\"/api/tax-export?format=csv\">An export as a file</a></li>\n"
        + "<li><a id=\"foreign-download\" href=\"" + std::string(FOREIGN_DOWNLOAD)
        + "\" download=\"fora.csv\">A download from elsewhere</a></li>\n"
        + "<li><a id=\"devices-link\" href=\"/desktop/devices\">Connected applications</a></li>\n"
        + "<li><button id=\"open-document\" type=\"button\">Open a document in a new window</button></li>\n"
        + "<li><label><input id=\"pending-post\" type=\"checkbox\"> A write under way</label></li>\n"
        + "<li><label><input id=\"beforeunload\" type=\"checkbox\"> Unsaved changes</label></li>\n"
        + "</ul>\n" + std::string(APP_SCRIPT);
    response.set_content(html_page("Sorvi", body), "text/html; charset=utf-8");
}

} // namespace

Area workspace_pages()
{
    return {
        { Method::Get, std::string(sorvi_desktop::APP_PAGE_PATH), app_page },
    };
}

Area document_endpoints()
{
    Area area;
    for (auto path : sorvi_desktop::DOCUMENT_PATHS) {
        std::string name(path);
        area.push_back(
            { Method::Get, name, [name](const httplib::Request& request, httplib::Response& response) {
                 // An export asked for as a file comes as one: the workspace downloads it.
                 if (request.get_param_value("format") == "csv") {
                     response.set_header("Content-Disposition", "attachment; filename=\"exportacao.csv\"");
                     response.set_content("data,descricao,valor\n", "text/csv");
                     return;
                 }
                 std::string body = "<h1 id=\"document\" data-path=\"" + name + "\">Document " + name
                     + "</h1>\n" + session_line(request);
                 response.set_content(html_page("Sorvi: document", body), "text/html; charset=utf-8");
             } });
    }
    return area;
}

Area downloads()
{
    return {
        { Method::Get, std::string(DOWNLOAD_PATH),
            [](const httplib::Request&, httplib::Response& response) {
                response.set_header("Content-Disposition", "attachment; filename=\"extrato.csv\"");
                response.set_content("data,descricao,valor\n2026-01-05,Saldo inicial,100.00\n", "text/csv");
            } },
    };
}

} // namespace dev_service
