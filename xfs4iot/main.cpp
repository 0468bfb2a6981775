// SPDX-License-Identifier: Apache-2.0
// qx-xfs4iot: the pad's XFS4IoT service. Clients discover it through the
// publisher and drive the pad with JSON commands over WebSocket. This file
// wires the rooms together: the network side (net/), the desk of commands
// (handlers/) and the worker that alone drives the pad (pad/).
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <boost/asio.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "estate.h"
#include "handlers/at_once/at_once.h"
#include "handlers/service_desk.h"
#include "net/access_options.h"
#include "metrics/journal.h"
#include "net/http_files.h"
#include "net/metrics_port.h"
#include "net/server.h"
#include "net/service_manager.h"
#include "pad/device_state.h"
#include "pad/heartbeat.h"
#include "pad/simulator_process.h"
#include "pad/worker.h"

namespace {

// Starts the service from its command line and runs it until SIGINT or SIGTERM. main parses the
// options into this struct and hands it to Serve, which first refuses unsuitable combinations of
// address, TLS and access, then builds the key table, device state, worker, server and desk. These
// hold references to one another, so they are locals of Serve, declared in the order they depend
// on each other. The worker starts once the callbacks and the desk are in place, and one
// io_context then carries the network, timers and signals until it is stopped.
struct Options {
    int port = 3;
    int baud = 9600;
    std::string listen = "127.0.0.1";
    std::string stateDir;
    bool sim = false;
    std::string tlsCert, tlsKey;
    bool insecurePlain = false;
    bool allowClearKeys = false;
    bool unsolicitedAsEvent = false;
    std::string consoleDir;
    // Taken from ServerOptions itself, so the default has one home and the two cannot drift apart.
    std::size_t maxConnections = xfs4iot::ServerOptions{}.maxConnections;
    std::string killAt;
    int keypadGuardMs = 3000;
    int ceremonyTimeoutS = 300;
    xfs4iot::AccessOptions access;
    std::string metricsListen;
    bool noFigures = false;
};

// The running program's own file, to find the console's folder beside it.
std::filesystem::path ProgramFile(const char *argv0) {
    // The link gives the real path even when the program was found through PATH, where argv[0] may
    // be a bare name; argv[0] serves only if the link cannot be read.
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(argv0) : self;
}

// The first source that is set and not empty wins: the option, systemd's variable, XDG_STATE_HOME,
// then HOME, and the current folder when there is no HOME.
std::filesystem::path StateDir(const Options &options) {
    if (!options.stateDir.empty()) return options.stateDir;
    // Under systemd, the unit's StateDirectory (the first, if it names several).
    if (const char *unit = std::getenv("STATE_DIRECTORY"); unit && *unit) {
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; without a colon find returns npos and substr
        // keeps the whole text.
        return std::string(unit).substr(0, std::string(unit).find(':'));
    }
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state) return std::filesystem::path(state) / "qx_epp";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local/state/qx_epp";
}

// With --sim, SIGUSR1 pulls the pad's line (the simulator ends) and SIGUSR2
// gives it back, to show a pad going offline and coming back.
void HandleLineSignals(boost::asio::signal_set &signals, xfs4iot::SimulatorProcess &simulator) {
    // One async_wait delivers one signal, so the handler arms the next wait itself at its end. It
    // holds both arguments by reference, so they must outlive the event loop's run.
    signals.async_wait([&signals, &simulator](const boost::system::error_code &error, int signal) {
        // Cancelling or destroying the set arrives here as an error and ends the chain.
        if (error) return;
        try {
            if (signal == SIGUSR1) simulator.stop();
            else simulator.start();
            std::fprintf(stderr, "qx-xfs4iot: the pad's line is %s\n", signal == SIGUSR1 ? "pulled" : "back");
        } catch (const std::exception &failure) {
            // Caught here because an exception leaving a handler would come out of io.run() and
            // end the service; a failed restart is only reported, and the next signal can try
            // again.
            std::fprintf(stderr, "qx-xfs4iot: %s\n", failure.what());
        }
        HandleLineSignals(signals, simulator);
    });
}

// ADDR, ADDR:PORT, [V6] or [V6]:PORT, for the option `option`.
void SplitListen(const std::string &text, xfs4iot::ServerOptions &server, const std::string &option = "--listen") {
    std::string address = text;
    std::string port;
    // Brackets separate an IPv6 address from its port: "[::1]:5850" gives the address "::1" and
    // the port "5850", and "[::1]" leaves the port empty.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw CLI::ValidationError(option, "a [ without ]");
        address = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') throw CLI::ValidationError(option, "expected :PORT after ]");
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    boost::system::error_code error;
    // Only parses and looks nothing up, so a host name such as "localhost" is refused.
    boost::asio::ip::make_address(address, error);
    if (error) throw CLI::ValidationError(option, address + " is not an IP address");
    server.address = address;
    // Without a port in the text, server.port keeps its default, which ServeFigures relies on to
    // notice that none was given.
    if (!port.empty()) {
        try {
            const int number = std::stoi(port);
            // stoi stops at the first character that is not a digit, so comparing the number
            // turned back into text refuses "80x" (read as 80) and "080". The throw lands in the
            // catch below, which gives every bad port the same message.
            if (number < 1 || number > 65535 || std::to_string(number) != port) throw std::out_of_range(port);
            server.port = number;
        } catch (const std::exception &) {
            throw CLI::ValidationError(option, port + " is not a port number");
        }
    }
}

// The figures' port, on loopback unless the service speaks TLS, under the service's own gate rules.
std::unique_ptr<xfs4iot::MetricsPort> ServeFigures(boost::asio::io_context &io, const Options &options,
                                                  const xfs4iot::ServerOptions &service, xfs4iot::Estate &estate) {
    // Null means the figures were not asked for; the caller simply holds an empty pointer.
    if (options.metricsListen.empty()) return nullptr;
    // Used only to borrow SplitListen's parsing; the address and port are copied out below and the
    // rest is dropped.
    xfs4iot::ServerOptions parsed;
    SplitListen(options.metricsListen, parsed, "--metrics-listen");
    if (parsed.port == 0) throw CLI::ValidationError("--metrics-listen", "needs ADDR:PORT");
    if (!estate.counting()) throw CLI::ValidationError("--metrics-listen", "no figures are kept");
    const bool loopback = boost::asio::ip::make_address(parsed.address).is_loopback();
    // The service's own TLS context decides, so --insecure-plain-ws does not open the figures to
    // other addresses.
    if (!loopback && !service.tls) {
        throw CLI::ValidationError("--metrics-listen", parsed.address + " is not a loopback address: serve the figures "
                                                       "elsewhere only with --tls-cert/--tls-key");
    }
    xfs4iot::MetricsPortOptions figures;
    figures.address = parsed.address;
    figures.port = parsed.port;
    figures.tls = service.tls;
    // Built from the same access options as the service's gate, but for the address this port
    // listens on.
    figures.gate = xfs4iot::MakeGate(options.access, parsed.address);
    // Holds the estate by reference, so the estate has to outlive the returned port; in Serve it
    // is declared earlier and so destroyed later.
    figures.exposition = [&estate] { return estate.exposition(); };
    auto port = std::make_unique<xfs4iot::MetricsPort>(io, std::move(figures));
    port->listen();
    std::fprintf(stderr, "qx-xfs4iot: figures at %s\n", port->uri().c_str());
    return port;
}

// The health view's samples, every interval while the service runs.
void SampleHealth(boost::asio::steady_timer &timer, xfs4iot::Estate &estate) {
    // The expiry is set before each wait, so the first sample comes one interval after the start,
    // not at once.
    timer.expires_after(xfs4iot::HealthHistory::kInterval);
    timer.async_wait([&timer, &estate](const boost::system::error_code &error) {
        // A cancelled timer reports an error, and returning without a new wait ends the sampling.
        if (error) return;
        estate.sample();
        SampleHealth(timer, estate);
    });
}

// Each connection is a descriptor; a limit below the connections allowed
// means accept waits for descriptors instead of refusing cleanly.
void WarnOfDescriptorLimit(std::size_t maxConnections) {
    constexpr rlim_t kOwnDescriptors = 64;  // the pad's line, files, the event loop, console files in flight
    struct rlimit limit {};
    // With 256 connections the need is 256 + 64 = 320 descriptors: a soft limit of 1024 passes,
    // one of 300 warns. It is only a warning, and a limit that cannot be read is passed over.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < maxConnections + kOwnDescriptors) {
        std::fprintf(stderr, "qx-xfs4iot: %zu connections allowed, but only %llu descriptors (ulimit -n); "
                             "lower --max-connections or raise the limit\n",
                     maxConnections, static_cast<unsigned long long>(limit.rlim_cur));
    }
}

// TLS 1.2 or later with the configured certificate chain and key.
std::shared_ptr<boost::asio::ssl::context> TlsContext(const std::string &cert, const std::string &key) {
    namespace ssl = boost::asio::ssl;
    // The tls_server method negotiates the highest version both sides know, so the older protocols
    // have to be switched off one by one below.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    // Loading throws when a file is missing or malformed, which ends the start through main's
    // catch. The certificate goes first, so that OpenSSL can check the private key against it as
    // the key is loaded.
    context->use_certificate_chain_file(cert);
    context->use_private_key_file(key, ssl::context::pem);
    return context;
}

int Serve(const Options &options) {
    xfs4iot::ServerOptions serverOptions;
    SplitListen(options.listen, serverOptions);
    serverOptions.unsolicitedAsEvent = options.unsolicitedAsEvent;
    serverOptions.maxConnections = options.maxConnections;
    WarnOfDescriptorLimit(options.maxConnections);
    const bool loopbackOnly = boost::asio::ip::make_address(serverOptions.address).is_loopback();
    // The two tests differ exactly when one file is given without the other. Left to the next
    // step, a lone key would quietly mean plain ws.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        std::fprintf(stderr, "qx-xfs4iot: wss needs both --tls-cert and --tls-key\n");
        return 2;
    }
    if (!options.tlsCert.empty()) serverOptions.tls = TlsContext(options.tlsCert, options.tlsKey);
    if (!loopbackOnly && !serverOptions.tls && !options.insecurePlain) {
        std::fprintf(stderr,
                     "qx-xfs4iot: %s is not a loopback address: plain ws would carry keys and PIN blocks in the open; "
                     "use --tls-cert/--tls-key, or --insecure-plain-ws on a protected link\n",
                     serverOptions.address.c_str());
        return 2;
    }
    // Runs after the TLS context is made, because what access rules are acceptable depends on
    // whether there is TLS as well as on the address.
    if (const auto problem = xfs4iot::AccessProblem(options.access, loopbackOnly, serverOptions.tls != nullptr)) {
        std::fprintf(stderr, "qx-xfs4iot: %s\n", problem->c_str());
        return 2;
    }
    // Done before the server and the figures port are given this same context.
    if (serverOptions.tls) xfs4iot::AskForClientCertificates(*serverOptions.tls, options.access);
    serverOptions.gate = xfs4iot::MakeGate(options.access, serverOptions.address);
    serverOptions.publicHost = xfs4iot::UriHost(options.access);

    const auto stateDir = StateDir(options);
    // An existing folder is no error, but one that cannot be created throws and ends the start.
    // The mode that follows leaves the key table's folder to its owner alone.
    std::filesystem::create_directories(stateDir);
    ::chmod(stateDir.c_str(), 0700);
    xfs4iot::KeyTable keys(stateDir);
    // The service still starts with a lost table, because Initialization, the command that ends
    // this state, has to be able to reach it.
    if (keys.lost()) {
        std::fprintf(stderr, "qx-xfs4iot: the key table is lost (%s); key commands are refused until "
                             "KeyManagement.Initialization\n", keys.problem().c_str());
    }

    // Declared before the worker, so it is destroyed after it and the simulated line is not taken
    // away while a worker still exists.
    std::optional<xfs4iot::SimulatorProcess> simulator;
    if (options.sim) {
        const auto control = stateDir / "sim-control.sock";
        simulator.emplace(options.port, options.baud, (stateDir / "sim-pad.state").string(), control.string());
        std::fprintf(stderr, "qx-xfs4iot: simulator keys: echo 'keys 1234' | socat - UNIX-CONNECT:%s\n", control.c_str());
    }

    // Declared ahead of the server, timers and signal sets that refer to it, so that they are
    // destroyed first.
    boost::asio::io_context io;
    xfs4iot::Estate estate(!options.noFigures, xfs4iot::StderrIsJournal());
    xfs4iot::DeviceState state(keys);
    xfs4iot::Worker worker({options.port, options.baud}, state);
    estate.watch(worker, state);
    xfs4iot::Server server(io, serverOptions);
    const xfs4iot::ServiceManager manager;
    // Set once the server exists, since the callbacks refer to it, and before worker.start(), so
    // that changes from the worker's first contact with the pad are reported too.
    state.onChange = [&server, &manager, &state, &estate](const xfs4iot::StatusChange &change) {
        if (change.device) estate.deviceChanged(*change.device);
        server.broadcast("Common.StatusChangedEvent",
                         [change](const xfs4iot::ServiceInfo &service) { return xfs4iot::StatusChangedPayload(change, service); });
        manager.notify("STATUS=" + xfs4iot::StatusWords(state));
    };
    state.onFault = [&server](const std::string &status) {
        const xfs4iot::Json payload = xfs4iot::HardwareErrorPayload(status);
        server.broadcast("Common.ErrorEvent", [payload](const xfs4iot::ServiceInfo &) { return payload; });
    };
    server.listen();
    const auto figuresPort = ServeFigures(io, options, serverOptions, estate);
    // The function refers to a local of Serve, so it is taken out again after the loop ends.
    xfs4iot::UseHealthView([&estate] { return estate.healthJson(); });
    boost::asio::steady_timer healthTimer(io);
    SampleHealth(healthTimer, estate);
    xfs4iot::HandlerOptions handling;
    handling.allowClearKeys = options.allowClearKeys;
    handling.killAt = options.killAt;
    handling.keypadGuard = std::chrono::milliseconds(options.keypadGuardMs);
    handling.ceremonyTimeout = std::chrono::seconds(options.ceremonyTimeoutS);
    xfs4iot::ServiceDesk desk(worker, state, handling);
    server.serve(desk);
    std::optional<xfs4iot::Watchdog> watchdog;
    // Without an interval from the service manager no watchdog is made. With one, the worker is
    // asked for a sign of life as well, so a running event loop alone does not speak for a stuck
    // worker.
    if (const auto interval = manager.watchdogInterval()) {
        watchdog.emplace(io, manager, *interval, [&worker] { worker.askAlive(); }, xfs4iot::TakeWorkerTurn);
    }
    // Comes after the callbacks, the desk and the watchdog, which all have to be in place before
    // the worker acts.
    worker.start();

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io, &manager](const boost::system::error_code &, int) {
        // Sent before the loop is stopped, so the service manager knows that the shutdown is
        // intended while the rest winds down.
        manager.notify("STOPPING=1");
        io.stop();
    });
    // SIGUSR1 and SIGUSR2 are added only with a simulator; otherwise they keep their default
    // action, which ends the process.
    boost::asio::signal_set line(io);
    if (simulator) {
        line.add(SIGUSR1);
        line.add(SIGUSR2);
        HandleLineSignals(line, *simulator);
    }
    std::printf("listening on %s\n", server.baseUri().c_str());
    // Standard output is buffered when it goes to a pipe, so without the flush a program waiting
    // for this line would not see it.
    std::fflush(stdout);
    // Follows listen, serve and worker.start, so units ordered after this one find the service
    // able to answer.
    manager.notify("READY=1\nSTATUS=" + xfs4iot::StatusWords(state));
    io.run();
    // The worker stops while the desk, server and state it works with still exist; their
    // destructors run only after the return.
    worker.stop();
    xfs4iot::UseHealthView(nullptr);
    std::fprintf(stderr, "qx-xfs4iot: stopped\n");
    return 0;
}

}  // namespace

// SIGPIPE is ignored first, so writing to a client that has hung up gives an error instead of
// ending the process. The exit status is 0 after a normal stop, 2 for settings Serve refuses, 1
// for another exception, and CLI11's own code for an option error.
int main(int argc, char **argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Options options;
    CLI::App app{"qx-xfs4iot: the PIN pad as an XFS4IoT service"};
    app.add_option("--port", options.port, "the pad's serial port number (1 = COM1; see QX_EPP_COM<N>)")
        ->check(CLI::Range(1, 255));
    app.add_option("--baud", options.baud, "the pad's line speed")->check(CLI::PositiveNumber);
    app.add_option("--listen", options.listen, "ADDR[:PORT] to listen on (default 127.0.0.1, port 5846-5856)");
    app.add_option("--state-dir", options.stateDir,
                   "folder of the key table (default $STATE_DIRECTORY, else $XDG_STATE_HOME/qx_epp)");
    app.add_flag("--sim", options.sim, "start qx-epp-sim on a pty and use it");
    app.add_option("--tls-cert", options.tlsCert, "certificate chain (PEM) for wss");
    app.add_option("--tls-key", options.tlsKey, "private key (PEM) for wss");
    app.add_flag("--insecure-plain-ws", options.insecurePlain, "allow plain ws on an address that is not loopback");
    app.add_flag("--allow-clear-keys", options.allowClearKeys, "take keys in clear from any address, not only loopback");
    app.add_flag("--unsolicited-as-event", options.unsolicitedAsEvent, "send unsolicited messages with type \"event\"");
    app.add_option("--keypad-guard-ms", options.keypadGuardMs,
                   "after a PIN entry that ended without its terminator, how long the keypad must be quiet "
                   "before a data entry opens it in plain text (default 3000)")
        ->check(CLI::Range(0, 60000));
    app.add_option("--ceremony-timeout", options.ceremonyTimeoutS,
                   "seconds a key ceremony waits for its next component before it is abandoned (default 300)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--max-connections", options.maxConnections,
                   "WebSocket sessions open at once; more are refused with 503 (default 256)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
    app.add_option("--console-dir", options.consoleDir, "folder of the console's web page (default: beside the program, "
                                                        "else /usr/share/qx-xfs4iot/console)");
    // For the crash tests only, so left out of --help: named on the command line, never taken from the
    // environment, so no setting a service inherits can arm it.
    const std::vector<std::string> killPoints(std::begin(xfs4iot::kKillPoints), std::end(xfs4iot::kKillPoints));
    app.add_option("--kill-at", options.killAt, "for tests: die by SIGKILL at this step of a key change")
        ->check(CLI::IsMember(killPoints))
        ->group("");
    app.add_option("--metrics-listen", options.metricsListen,
                   "ADDR:PORT to serve the figures on for Prometheus (GET /metrics; off by default; loopback "
                   "unless --tls-cert)");
    // For the benchmark's comparison only: no figures, no health view.
    app.add_flag("--no-figures", options.noFigures, "keep no figures")->group("");
    xfs4iot::AddAccessOptions(app, options.access);
    // The macro returns from main on a parse error and after --help, so nothing below runs then.
    CLI11_PARSE(app, argc, argv);
    const auto console = xfs4iot::FindConsoleFolder(options.consoleDir, ProgramFile(argv[0]));
    std::error_code missing;
    // The overload with an error code returns false for a missing folder instead of throwing, so
    // the service runs on without its web page.
    if (!std::filesystem::is_directory(console, missing)) {
        std::fprintf(stderr, "qx-xfs4iot: no console folder%s%s; the web page is not served\n",
                     console.empty() ? "" : " at ", console.c_str());
    }
    xfs4iot::UseConsoleFolder(console);
    // The folder and the origins are set before Serve, so they are in force when the first
    // connection arrives.
    xfs4iot::UseAllowedOrigins(xfs4iot::AllowedOrigins(options.access));
    try {
        return Serve(options);
    } catch (const CLI::Error &error) {
        return app.exit(error);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "qx-xfs4iot: %s\n", error.what());
        return 1;
    }
}
