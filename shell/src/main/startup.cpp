#include "startup.hpp"

#include "account/credential.hpp"
#include "config/build_context.hpp"
#include "core/exit_rules.hpp"
#include "core/helpers.hpp"
#include "core/setup.hpp"
#include "core/state.hpp"
#include "page_assets.hpp"
#include "program_commands.hpp"
#include "testing.hpp"
#include "workspace/close_triggers.hpp"

#include <moldura/expected.hpp>
#include <moldura/public_roots.hpp>

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

namespace sorvi_desktop {

namespace {

int fatal(std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    return moldura::FATAL_EXIT_CODE;
}

struct ContextJob {
    const Startup* startup;
    moldura::AssetSource assets;
    std::optional<std::expected<moldura::Context, std::string>> result;
};

std::expected<moldura::Context, std::string> built_and_changed(
    const Startup& startup, moldura::AssetSource assets)
{
    auto context = startup.build_context(std::move(assets));
    if (!context)
        return context;
    for (const auto& change : startup.context_changes) {
        if (auto changed = change(*context); !changed)
            return moldura::failure_of(changed);
    }
    return context;
}

void* build_context_on_thread(void* argument)
{
    auto* job = static_cast<ContextJob*>(argument);
    job->result = built_and_changed(*job->startup, std::move(job->assets));
    return nullptr;
}

// The configuration is built on a thread of its own with a large stack, never on the main thread's. A failure
// is the fatal line to write.
std::expected<moldura::Context, std::string> build_context_thread(const Startup& startup)
{
    ContextJob job { &startup, startup.assets(), std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, startup.context_thread_stack);
    pthread_t thread;
    if (error == 0)
        error = pthread_create(&thread, &attributes, build_context_on_thread, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return std::unexpected(
            "unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
    pthread_setname_np(thread, "build_context");
    pthread_join(thread, nullptr);
    if (!*job.result)
        return std::unexpected(
            "generated application context panicked during creation: " + job.result->error());
    return std::move(*job.result);
}

} // namespace

ContextChange use_version(std::string version)
{
    return [version = std::move(version)](moldura::Context& context) -> std::expected<void, std::string> {
        auto parsed = moldura::SemanticVersion::parse(version);
        if (!parsed)
            return moldura::failure_of(parsed);
        context.package.version = std::move(*parsed);
        context.config.version = version;
        return {};
    };
}

moldura::https::Settings client_settings()
{
    moldura::https::Settings settings;
    settings.user_agent = std::string(USER_AGENT);
    settings.connect_timeout = std::chrono::seconds(8);
    settings.total_timeout = std::chrono::seconds(60);
    settings.trusted_roots_pem = std::string(moldura::https::public_web_roots());
    return settings;
}

Startup program_startup(ProgramOptions options)
{
    Startup startup;
    startup.build_client = [] { return moldura::https::Client::build(client_settings()); };
    if (!options.authority_pem.empty()) {
        startup.build_client = [authority = options.authority_pem] {
            auto settings = client_settings();
            settings.trusted_roots_pem += "\n" + authority;
            return moldura::https::Client::build(std::move(settings));
        };
        startup.updater.extra_roots_pem = std::move(options.authority_pem);
    }
    startup.assets = page_asset_description;
    startup.build_context = build_context;
    startup.backend = std::move(options.backend);
    if (!options.version.empty())
        startup.context_changes.push_back(use_version(std::move(options.version)));
    startup.quit_task = quit_after_confirmation;
    startup.updater.user_agent = std::string(USER_AGENT);
    return startup;
}

int run_program(ProgramOptions options)
{
    return run_program(program_startup(std::move(options)));
}

int run_program(Startup startup)
{
    // Before the program starts its threads: every thread that allocates would otherwise get a heap of its
    // own, and each keeps pages it has freed; the program's threads allocate little, and two heaps serve all.
    mallopt(M_ARENA_MAX, 2);
    auto client = startup.build_client();
    if (!client)
        return fatal("HTTPS client: " + client.error());

    moldura::Builder builder;
    builder.manage<State>(std::move(*client));
    builder.plugin(moldura::process_plugin());
    // Ahead of the modules' own steps: the menu and the close rule are in place before anything else runs.
    builder.setup(setup_app);
    builder.on_menu_event(make_menu_listener(std::move(startup.quit_task)));
    auto commands = program_commands();
    for (auto& module : startup.modules) {
        if (module.assemble)
            module.assemble(builder);
        std::move(module.commands.begin(), module.commands.end(), std::back_inserter(commands));
    }
    builder.invoke_handler(dispatch_command(std::move(commands)));

    auto context = build_context_thread(startup);
    if (!context)
        return fatal(context.error());

    // The control page is a plain document: drawn without the compositor, it spares its web process the
    // layer tree and GL buffers, tens of megabytes. The workspace keeps the engine's default.
    for (auto& window : context->config.windows) {
        if (window.label == CONTROL_LABEL)
            window.accelerated_compositing = false;
    }

    // The updater plugin initializes from its section of the configuration; without one it is not there.
    if (const auto& updater = context->config.plugins.updater) {
        auto plugin = moldura::updater::updater_plugin(*updater, std::move(startup.updater));
        if (!plugin)
            return fatal("Sorvi desktop: " + plugin.error());
        builder.plugin(std::move(*plugin));
    }

    auto application = builder.build(std::move(*context), startup.backend());
    if (!application)
        return fatal("Sorvi desktop: " + application.error());
    if (startup.built)
        startup.built(application->handle());
    auto code = application->run([](const moldura::App& app, moldura::RunEvent& event) {
        // The runtime's threads are joined once the loop has ended; one may be waiting on the unlock prompt.
        if (event.kind() == moldura::RunEvent::Kind::Exit)
            cancel_credential_calls();
        handle_run_event(app, event);
    });
    // A restart: the loop has ended, and the program starts again as a new process with its own arguments.
    if (code == moldura::RESTART_EXIT_CODE)
        return moldura::relaunch_self() ? 0 : moldura::FATAL_EXIT_CODE;
    return code;
}

} // namespace sorvi_desktop
