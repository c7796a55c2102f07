// dev-service: the local development stand-in of the service, over HTTPS on 127.0.0.1 with a development
// certificate authority of its own. See USAGE.

#include "certificates.hpp"
#include "routes.hpp"

#include "core/service.hpp"

#include <moldura/url.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view USAGE
    = R"(Usage: dev-service --port PORT --folder FOLDER [--state FOLDER] [--parent-pid PID] [--exit-with-stdin]

Serves the service's workspace pages (/app; /desktop/devices, the connected applications, each revocable), its document endpoints, a download
(/files/extrato.csv) and the test controls (GET /__log: the requests seen so far, one JSON object a line with
"method", "path" and "cookie"; POST /__hold: answered only after the next GET /__release; GET /__held: how many
are held now) over HTTPS on 127.0.0.1, and the update server (updates.cpp: /stable/<target>/<arch>/latest.json,
/updates/package, and its controls under /__updates/).

  --port PORT         the port to listen on; 0 picks a free one
  --folder FOLDER     where the development certificate authority and the server certificate are kept: made on
                      the first start and reused afterwards. Trust FOLDER/ca.pem to reach the service.
  --state FOLDER      keep the connected applications and their sessions in FOLDER/connections.json, read on
                      start and rewritten at each change, so that the next start still knows them; without it
                      they last as long as the service. A file that is damaged or of another format stops the
                      start with one line that names it.
  --parent-pid PID    stop when that process ends
  --exit-with-stdin   stop when standard input reaches its end (its parent closed it or ended)

On start it writes two lines on standard output:
  listening https://127.0.0.1:PORT
  ca FOLDER/ca.pem
It stops on SIGTERM or SIGINT too.

With SORVI_DEV_APPROVE=1 in its environment, opening the authorization page (/desktop/connect?request=ID)
approves the request at once, so that a script or a command-line fetcher standing in for the browser can sign in.
)";

struct Options {
    int port = -1;
    std::string folder;
    std::optional<std::string> state;
    std::optional<pid_t> parent;
    bool exit_with_stdin = false;
};

std::optional<long> number(std::string_view text, long low, long high)
{
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<Options> read_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view name = argv[i];
        bool has_value = i + 1 < argc;
        if (name == "--port" && has_value) {
            auto port = number(argv[++i], 0, 65535);
            if (!port)
                return std::nullopt;
            options.port = int(*port);
        } else if (name == "--folder" && has_value) {
            options.folder = argv[++i];
        } else if (name == "--state" && has_value) {
            options.state = argv[++i];
        } else if (name == "--parent-pid" && has_value) {
            auto pid = number(argv[++i], 1, 1L << 30);
            if (!pid)
                return std::nullopt;
            options.parent = pid_t(*pid);
        } else if (name == "--exit-with-stdin") {
            options.exit_with_stdin = true;
        } else {
            return std::nullopt;
        }
    }
    if (options.port < 0 || options.folder.empty())
        return std::nullopt;
    return options;
}

// Loopback under both names a client may use, and the service's own host, so that a client that maps the
// service's host to loopback verifies the certificate as it would the service's.
dev_service::ServerNames server_names()
{
    dev_service::ServerNames names { { "127.0.0.1" }, { "localhost" } };
    auto service = moldura::Url::parse(sorvi_desktop::SERVICE_ORIGIN);
    if (!service || !service->host())
        return names;
    std::string host(*service->host());
    in_addr address {};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        if (host != "127.0.0.1")
            names.ip_addresses.push_back(host);
    } else if (host != "localhost" && !host.starts_with('[')) {
        names.dns_names.push_back(host);
    }
    return names;
}

// cpp-httplib matches a route's path as a regular expression; the routes are exact paths.
std::string exact(std::string_view path)
{
    std::string pattern;
    for (char c : path) {
        if (std::strchr(R"(\^$.|?*+()[]{})", c))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

void register_area(httplib::Server& server, const dev_service::Area& area)
{
    for (const auto& route : area) {
        if (route.method == dev_service::Method::Get)
            server.Get(exact(route.path), route.handler);
        else
            server.Post(exact(route.path), route.handler);
    }
}

// Why the port cannot be taken, found by trying it once more with a socket of our own: cpp-httplib keeps the
// reason to itself.
std::string why_not_listening(int port)
{
    if (port == 0)
        return "no port of 127.0.0.1 is free";
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::strerror(errno);
    int yes = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    ::close(probe);
    if (result == 0)
        return "the port was taken and is free again; try once more";
    if (error == EADDRINUSE)
        return "the address is in use: another `make run` (or another dev-service) is likely running; end "
               "it, "
               "or find what listens there with `ss -ltnp 'sport = :"
            + std::to_string(port) + "'`";
    return std::strerror(error);
}

// The process to watch as a descriptor that becomes readable when it ends, or nothing where the system has no
// such descriptors (then it is asked for now and then).
int open_process(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

bool process_gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Returns when it is time to stop: a signal, the end of standard input, the end of the parent, or the
// server's own end (`server_ended` becomes readable).
void wait_for_the_end(const Options& options, int signals, int server_ended)
{
    std::vector<pollfd> watched { { signals, POLLIN, 0 }, { server_ended, POLLIN, 0 } };
    if (options.exit_with_stdin)
        watched.push_back({ STDIN_FILENO, POLLIN, 0 });
    int parent = -1;
    if (options.parent) {
        parent = open_process(*options.parent);
        if (parent < 0 && errno == ESRCH)
            return;
        if (parent >= 0)
            watched.push_back({ parent, POLLIN, 0 });
    }
    bool ask_parent = options.parent && parent < 0;
    for (;;) {
        if (ask_parent && process_gone(*options.parent))
            return;
        int ready = ::poll(watched.data(), watched.size(), ask_parent ? 200 : -1);
        if (ready < 0 && errno != EINTR)
            return;
        for (std::size_t i = 0; ready > 0 && i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            if (watched[i].fd != STDIN_FILENO)
                return;
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::cout << USAGE;
        return 0;
    }
    auto options = read_options(argc, argv);
    if (!options) {
        std::cerr << USAGE;
        return 2;
    }

    // Every thread started from here on inherits the blocked signals, so they arrive only through the
    // descriptor.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    int signals = ::signalfd(-1, &stop_signals, SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);

    auto files = dev_service::prepare_certificates(options->folder, server_names());
    if (!files) {
        std::cerr << "dev-service: " << files.error() << "\n";
        return 1;
    }

    auto store = options->state ? dev_service::ConnectionStore::open(*options->state)
                                : std::expected<dev_service::ConnectionStore, std::string>();
    if (!store) {
        std::cerr << "dev-service: " << store.error() << "\n";
        return 1;
    }

    httplib::SSLServer server(files->certificate.c_str(), files->private_key.c_str());
    if (!server.is_valid()) {
        std::cerr << "dev-service: the server cannot use " << files->certificate << "\n";
        return 1;
    }
    // Without SO_REUSEPORT, the cpp-httplib default: a second service must not share a port that is taken.
    server.set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A web view keeps several connections open at once, and a held write keeps one busy.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };

    dev_service::RequestLog log;
    dev_service::HeldRequests held;
    // Before the handler runs, so that whoever has had an answer finds the request in the log.
    server.set_pre_routing_handler([&log](const httplib::Request& request, httplib::Response&) {
        log.record(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    for (const auto& area : { dev_service::workspace_pages(), dev_service::document_endpoints(),
             dev_service::downloads(), dev_service::test_controls(log, held), dev_service::updates(held) })
        register_area(server, area);
    const char* approve = std::getenv("SORVI_DEV_APPROVE");
    register_area(server,
        dev_service::desktop_connect(held, approve && std::string_view(approve) == "1", std::move(*store)));

    int port = options->port;
    if (port == 0)
        port = server.bind_to_any_port("127.0.0.1");
    else if (!server.bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0) {
        std::cerr << "dev-service: cannot listen on 127.0.0.1:" << options->port << ": "
                  << why_not_listening(options->port) << "\n";
        return 1;
    }

    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0) {
        std::cerr << "dev-service: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::thread listener([&] {
        server.listen_after_bind();
        (void)::write(ended[1], "x", 1);
    });

    std::cout << "listening https://127.0.0.1:" << port << "\n"
              << "ca " << files->authority.string() << "\n"
              << std::flush;

    wait_for_the_end(*options, signals, ended[0]);
    held.stop();
    server.stop();
    listener.join();
    return 0;
}
