// The real program with one window more: its own start-up on the GTK backend, and, once the loop runs, a
// window labelled `workspace` on a page of a loopback HTTPS server. The program opens that window only after
// a sign-in, which an end-to-end run on this machine cannot do; the guard and the access test only look at
// the label and the page's address, so a window built this way meets them exactly as the real one will.
//
//   sorvi_e2e_workspace --workspace-url https://127.0.0.1:<port>/app --trust-certificate <server.pem>
//
// The server's own certificate is accepted for 127.0.0.1 and nowhere else; every other setting is the
// program's.

#include "main/testing.hpp"

#include "file_text.hpp"

#include <moldura/gtk_backend.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int usage_exit_code = 2;
constexpr std::string_view trusted_host = "127.0.0.1";

struct Arguments {
    std::string workspace_url;
    std::string certificate_pem;
};

using e2e::file_text;

std::optional<Arguments> parse(int argc, char** argv)
{
    std::optional<std::string> url;
    std::optional<std::string> certificate_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view name = argv[i];
        if (name == "--workspace-url")
            url = argv[i + 1];
        else if (name == "--trust-certificate")
            certificate_path = argv[i + 1];
        else
            return std::nullopt;
    }
    if (argc % 2 == 0 || !url || !certificate_path)
        return std::nullopt;
    auto pem = file_text(*certificate_path);
    if (!pem) {
        std::fprintf(stderr, "sorvi_e2e_workspace: %s cannot be read\n", certificate_path->c_str());
        return std::nullopt;
    }
    return Arguments { std::move(*url), std::move(*pem) };
}

} // namespace

int main(int argc, char** argv)
{
    auto arguments = parse(argc, argv);
    if (!arguments) {
        std::fputs("usage: sorvi_e2e_workspace --workspace-url URL --trust-certificate PEM_FILE\n", stderr);
        return usage_exit_code;
    }

    moldura::TrustedCertificate certificate { std::string(trusted_host),
        std::move(arguments->certificate_pem) };
    auto startup = sorvi_desktop::program_startup({ .backend = [certificate] {
        return std::unique_ptr<moldura::Backend>(
            std::make_unique<moldura::GtkBackend>(std::vector<moldura::TrustedCertificate> { certificate }));
    } });
    // Posted before the loop runs, it runs after the configuration's windows exist: the control window first.
    startup.built = [url = std::move(arguments->workspace_url)](const moldura::App& app) {
        app.post([app, url] {
            moldura::WindowOptions options;
            options.label = "workspace";
            options.url = url;
            // Told apart from the control window ("Sorvi") by the harness, which finds windows by title.
            options.title = "workspace";
            if (auto window = app.create_window(std::move(options)); !window) {
                std::fprintf(stderr, "sorvi_e2e_workspace: the workspace window was not created: %s\n",
                    window.error().c_str());
                app.request_exit(moldura::FATAL_EXIT_CODE);
            }
        });
    };
    return sorvi_desktop::run_program(std::move(startup));
}
