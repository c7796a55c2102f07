// The service's application page, its document endpoints and a download: small pages that show what the
// end-to-end tests look for and offer what they click.

#include "routes.hpp"

#include "workspace/addresses.hpp"

#include <string>

namespace dev_service {
namespace {

// The same constant is the href of the page's download link and the path that downloads()
// registers, so the link always reaches the route that answers it as an attachment.
constexpr std::string_view DOWNLOAD_PATH = "/files/extrato.csv";
// Another site, for a link that should leave for the system browser. Reserved for examples: it never answers.
constexpr std::string_view OTHER_SITE = "https://outside.example/from-workspace";
// A download whose origin is not the service's: the workspace never lets it start.
constexpr std::string_view FOREIGN_DOWNLOAD = "data:text/csv;base64,ZGF0YSxkZXNjcmljYW8sdmFsb3IK";

// The page as a real application page has it for the close challenge: module objects under the names the
// workspace's script asks, a global busy test, an assistant that keeps its draft, and a beforeunload listener
// while a message has not been sent. The switches put each into its state; every hook counts its calls on the
// body (data-calls-*), and the assistant's kept draft is in sessionStorage and on the page, so that a test
// sees which hooks the desktop consulted.
constexpr std::string_view APP_SCRIPT = R"(<script>
"use strict";
const el = (id) => document.getElementById(id);
const counted = (name, hook) => (...parts) => {
  document.body.dataset[name] = String(Number(document.body.dataset[name] || 0) + 1);
  return hook(...parts);
};
const pending = el("pending-post");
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
el("beforeunload").addEventListener("change", (event) => {
  if (event.target.checked) window.addEventListener("beforeunload", keepChanges);
  else window.removeEventListener("beforeunload", keepChanges);
});
el("open-document").addEventListener("click", () => {
  window.open("/api/tax-dec?year=2025");
});

// An upload of the page's own: the page as a whole is busy while it runs.
window.workspaceBusy = counted("callsWorkspaceBusy", () => el("upload-running").checked);

// The message form warns before the page goes while its text is not sent, as pages do.
const message = el("message-text");
const warnOnLeave = () => {
  if (message.value !== "") window.addEventListener("beforeunload", keepChanges);
  else window.removeEventListener("beforeunload", keepChanges);
};
message.addEventListener("input", warnOnLeave);
el("message-form").addEventListener("submit", (event) => {
  event.preventDefault();
  el("message-sent").textContent = message.value;
  message.value = "";
  warnOnLeave();
});

// The notes of the documents module: unsent text is unsaved content.
const note = el("note-text");
el("note-form").addEventListener("submit", (event) => {
  event.preventDefault();
  el("note-sent").textContent = note.value;
  note.value = "";
});

// The assistant keeps what the user was typing for the next visit, so its draft is never unsaved content.
const DRAFT_KEY = "sorvi-assistant-draft";
const captureDraft = () => {
  const draft = el("assistant-draft").value;
  window.sessionStorage.setItem(DRAFT_KEY, draft);
  el("assistant-kept").textContent = draft;
  return draft;
};
el("assistant-kept").textContent = window.sessionStorage.getItem(DRAFT_KEY) ?? "";
el("assistant-form").addEventListener("submit", (event) => event.preventDefault());

const stateOf = {
  SorviImports: { isBusy: () => el("import-running").checked, hasUnsavedContent: () => false },
  SorviDocuments: { isBusy: () => false, hasUnsavedContent: () => note.value !== "" },
  SorviAssistant: { isBusy: () => false, hasUnsavedContent: () => false, captureDraft },
};
for (const name of ["SorviImports", "SorviEvidence", "SorviDocuments", "SorviIntegrations", "SorviAccess",
  "SorviPending", "SorviChart", "SorviTax", "SorviInvestments", "SorviFamily", "SorviPortfolio", "SorviAssistant",
  "SorviBooks"]) {
  const state = stateOf[name] ?? { isBusy: () => false, hasUnsavedContent: () => false };
  const module = {
    isBusy: counted("callsIsBusy", state.isBusy),
    hasUnsavedContent: counted("callsHasUnsavedContent", state.hasUnsavedContent),
  };
  if (state.captureDraft) module.captureDraft = counted("callsCaptureDraft", state.captureDraft);
  window[name] = Object.freeze(module);
}
</script>
)";

// Only layout and colour for a person looking at the page: every selector is an element name and
// none is an id, so no test depends on it.
constexpr std::string_view APP_STYLE = R"(<style>
body { font: 15px/1.45 system-ui, sans-serif; margin: 0 auto; max-width: 52rem; padding: 1rem 1.5rem; color: #1d2733; }
h1 { font-size: 1.4rem; } h2 { font-size: 1.05rem; margin: 1.2rem 0 .4rem; }
ul { padding-left: 1.2rem; margin: .3rem 0; }
form { display: flex; gap: .5rem; margin: .3rem 0; } form input, form textarea { flex: 1; font: inherit; }
output { color: #4a5a6a; }
</style>
)";

// Answers the application page: fixed markup, plus the session line, which is the only part that
// changes from one request to the next.
void app_page(const httplib::Request& request, httplib::Response& response)
{
    // The ids here are the ones APP_SCRIPT looks up and the tests click. The style and the script
    // are appended after all the markup, because the script calls getElementById and
    // addEventListener at its top level when it loads. If it came first, el("pending-post") would
    // be null, the first addEventListener would throw, and no module object would be put on
    // window.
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
        + "</ul>\n<h2>Work under way</h2>\n<ul>\n"
        + "<li><label><input id=\"pending-post\" type=\"checkbox\"> A write under way</label></li>\n"
        + "<li><label><input id=\"upload-running\" type=\"checkbox\"> An upload under way</label></li>\n"
        + "<li><label><input id=\"import-running\" type=\"checkbox\"> An import under way</label></li>\n"
        + "<li><label><input id=\"beforeunload\" type=\"checkbox\"> Unsaved changes</label></li>\n"
        + "</ul>\n<h2>A message</h2>\n"
        + "<form id=\"message-form\"><input id=\"message-text\" aria-label=\"Message\">"
        + "<button id=\"message-send\">Send</button></form>\n"
        + "<p>Sent: <output id=\"message-sent\"></output></p>\n" + "<h2>A note on a document</h2>\n"
        + "<form id=\"note-form\"><textarea id=\"note-text\" rows=\"2\" aria-label=\"Note\"></textarea>"
        + "<button id=\"note-send\">Send</button></form>\n"
        + "<p>Sent: <output id=\"note-sent\"></output></p>\n" + "<h2>The assistant</h2>\n"
        + "<form id=\"assistant-form\"><input id=\"assistant-draft\" "
        + "aria-label=\"Ask the assistant\"></form>\n"
        + "<p>Draft kept: <output id=\"assistant-kept\"></output></p>\n" + std::string(APP_STYLE)
        + std::string(APP_SCRIPT);
    // html_page adds the doctype, lang and a utf-8 meta tag; the charset in the Content-Type
    // matches that meta tag.
    response.set_content(html_page("Sorvi", body), "text/html; charset=utf-8");
}

} // namespace

// A single GET route at the workspace's application path; registering escapes the path, so it is
// matched exactly and not as a pattern.
Area workspace_pages()
{
    return {
        { Method::Get, std::string(sorvi_desktop::APP_PAGE_PATH), app_page },
    };
}

// One GET route for each entry of sorvi_desktop::DOCUMENT_PATHS, and each of them has the same
// handler.
Area document_endpoints()
{
    Area area;
    for (auto path : sorvi_desktop::DOCUMENT_PATHS) {
        // Copied into a string that the handler captures by value, so each handler keeps its own
        // path after the loop moves on.
        std::string name(path);
        area.push_back(
            { Method::Get, name, [name](const httplib::Request& request, httplib::Response& response) {
                 // An export asked for as a file comes as one: the workspace downloads it.
                 if (request.get_param_value("format") == "csv") {
                     // This is checked on every document path, not only on the export path. For
                     // example, /api/tax-export?format=csv, the page's export-download link, gets
                     // the file exportacao.csv as an attachment. When format is absent or has any
                     // other value, get_param_value gives something other than "csv", and the
                     // handler falls through to the HTML page.
                     response.set_header("Content-Disposition", "attachment; filename=\"exportacao.csv\"");
                     // Only the header row; a test needs the download to start, not any rows.
                     response.set_content("data,descricao,valor\n", "text/csv");
                     // Returns so that the HTML below does not replace the CSV body.
                     return;
                 }
                 // data-path names the route that answered, so a test can tell which document
                 // opened; session_line reports whether the cookie came and its length, never its
                 // value.
                 std::string body = "<h1 id=\"document\" data-path=\"" + name + "\">Document " + name
                     + "</h1>\n" + session_line(request);
                 response.set_content(html_page("Sorvi: document", body), "text/html; charset=utf-8");
             } });
    }
    return area;
}

// A fixed CSV file at DOWNLOAD_PATH for the page's download link.
Area downloads()
{
    return {
        { Method::Get, std::string(DOWNLOAD_PATH),
            [](const httplib::Request&, httplib::Response& response) {
                // attachment makes a client save the response under extrato.csv instead of showing
                // it.
                response.set_header("Content-Disposition", "attachment; filename=\"extrato.csv\"");
                // A header row and one data row.
                response.set_content("data,descricao,valor\n2026-01-05,Saldo inicial,100.00\n", "text/csv");
            } },
    };
}

} // namespace dev_service
