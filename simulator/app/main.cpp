// SPDX-License-Identifier: Apache-2.0
// qx-epp-sim: a simulated PIN pad on a new pty or a real serial line, driven
// from stdin and an optional control socket.
#include "control_server.h"
#include "keypad_window.h"
#include "qxsim/control.h"
#include "qxsim/faults.h"
#include "qxsim/line.h"
#include "qxsim/server.h"
#include "qxsim/state_file.h"
#include "qxsim/whole_number.h"
#include "settings.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

// The signal handler does nothing but set this flag, as little else is allowed in one. The control
// loop and the window's timer poll it.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

// The values that hold when an option is not given. Port 0 means that no port is linked, and an
// empty string that the path was not given.
struct Options {
    int port = 0;
    std::string device;
    std::string stateFile;
    std::string controlPath;
    int baud = 9600;
    bool pace = true;
    unsigned seed = 1;
    double faultRate = 0.0;
    bool gui = false;
};

const char kUsage[] =
    "usage: qx-epp-sim [--port N | --device PATH] [--state FILE] [--baud N] [--no-pace]\n"
    "                  [--seed N] [--fault-rate R] [--control SOCKET] [--gui]\n"
    "  --port N       serve a new pty and link COM<N> to it in the per-user run folder\n"
    "  --device PATH  serve a real serial line instead of a pty\n"
    "  --state FILE   keep the pad's keys and settings in FILE (owner-only, written atomically)\n"
    "  --baud N       line speed for pacing and for --device (default 9600)\n"
    "  --no-pace      no pacing: answer frames as they are read, send replies at once\n"
    "  --seed N       seed of the random challenge, fill digits and faults (default 1)\n"
    "  --fault-rate R share of replies (0 to 1) that get a random fault\n"
    "  --control PATH also take control commands on a Unix socket at PATH\n"
    "Control commands on stdin and the socket: type 'help'.\n";

// An option's whole number from least to most: "3x", "-1" and "" are usage
// errors that name the option.
std::optional<unsigned long> WholeNumber(const std::string &option, const std::string &text, unsigned long least,
                                         unsigned long most) {
    const auto value = qxsim::ParseWholeNumber(text, least, most);
    if (!value) {
        std::cerr << "qx-epp-sim: " << option << " '" << text << "': a whole number from " << least << " to " << most
                  << " is needed\n";
        return std::nullopt;
    }
    return value;
}

// Returns nullopt for a usage error, upon which main prints the usage text and exits with status
// 2. When an option is repeated, the last value counts.
std::optional<Options> ParseArguments(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop does not take that value for an option.
        // Nullopt means that the command line ends here.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        std::optional<unsigned long> n;
        if (arg == "--no-pace") o.pace = false;
        else if (arg == "--gui") o.gui = true;
        else if (!(v = value())) return std::nullopt;
        else if (arg == "--port") {
            if (!(n = WholeNumber(arg, *v, 0, 255))) return std::nullopt;
            o.port = static_cast<int>(*n);
        }
        else if (arg == "--device") o.device = *v;
        else if (arg == "--state") o.stateFile = *v;
        else if (arg == "--control") o.controlPath = *v;
        else if (arg == "--baud") {
            if (!(n = WholeNumber(arg, *v, 1, std::numeric_limits<int>::max()))) return std::nullopt;
            o.baud = static_cast<int>(*n);
        } else if (arg == "--seed") {
            if (!(n = WholeNumber(arg, *v, 0, std::numeric_limits<unsigned>::max()))) return std::nullopt;
            o.seed = static_cast<unsigned>(*n);
        }
        else if (arg == "--fault-rate") {
            const auto rate = qxsim::ParseFaultRate(*v);
            if (!rate) {
                std::cerr << "qx-epp-sim: --fault-rate " << *v << ": the rate lies between 0 and 1\n";
                return std::nullopt;
            }
            o.faultRate = *rate;
        } else return std::nullopt;
    }
    // A port link goes with a new pty, so a port other than 0 and a device exclude each other.
    if (o.port && !o.device.empty()) return std::nullopt;
    return o;
}

// A listening Unix socket, owner-only. A stale socket file from an earlier run is replaced.
int ListenOn(const std::string &path) {
    sockaddr_un address{};
    // sun_path has a fixed size and strcpy adds a terminating zero, so a path that fills the array
    // exactly is already too long.
    if (path.size() >= sizeof address.sun_path) return -1;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    struct stat info {};
    // lstat does not follow symbolic links, so a link at this path counts as something other than
    // a socket. Whatever is not a socket is left alone and makes the call fail.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) return -1;
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // bind creates the socket file, and the mask makes it closed to group and others from its
    // first moment; chmod alone would come after that. The mask belongs to the whole process, so
    // it is put back at once, and main calls this before it starts the server.
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Sets things up in an order that leaves little to undo: arguments, window system, line, state
// file, port link, control socket. Only then does the server start. Exit status 2 is a usage
// error, 1 a failed start and 0 a normal end.
int main(int argc, char **argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    auto options = ParseArguments(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    std::unique_ptr<qxsim::app::WindowSystem> window;
    // A missing window does not end the program: window stays null and the control commands are
    // served on the main thread below.
    if (options->gui && !(window = qxsim::app::StartWindowSystem(argc, argv))) {
        std::cerr << "qx-epp-sim: this build has no window; the keypad takes the control commands\n";
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // With SIGPIPE ignored, writing to a stdout that its reader has closed comes back as an error
    // instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // One of the two is set. They are declared before server, and so destroyed after it, because
    // the server works on the descriptor they supply.
    std::unique_ptr<qxsim::Pty> pty;
    std::unique_ptr<qxsim::SerialDevice> serial;
    int lineFd = -1;
    std::string devicePath;
    try {
        if (!options->device.empty()) {
            serial = std::make_unique<qxsim::SerialDevice>(options->device, options->baud);
            lineFd = serial->fd();
            devicePath = options->device;
        } else {
            pty = std::make_unique<qxsim::Pty>();
            lineFd = pty->masterFd();
            devicePath = pty->slavePath();
        }
    } catch (const std::exception &error) {
        std::cerr << "qx-epp-sim: " << error.what() << "\n";
        return 1;
    }

    // The model starts from the settings file and the seed; the saved state is loaded into it
    // afterwards.
    qxsim::SharedPad pad(qxsim::app::ModelOptionsFromSettings(options->seed, std::cerr));
    qxsim::StateFile stateFile(options->stateFile);
    // A damaged file stops the start before a port is linked or a socket opened, so there is
    // nothing to take back.
    if (!stateFile.load(pad.model)) {
        std::cerr << "qx-epp-sim: the state file " << stateFile.path() << " is damaged; not started\n";
        return 1;
    }

    qxsim::ServerOptions serverOptions;
    serverOptions.pace = options->pace;
    serverOptions.baud = options->baud;
    serverOptions.seed = options->seed;
    serverOptions.faultRate = options->faultRate;
    // This hook writes the state file when the model has changed. It returns nothing, so a failed
    // write is reported and cannot hold back the server. It refers to pad and stateFile, which
    // must outlive server.
    qxsim::PadServer server(pad, lineFd, serverOptions, [&](const qxsim::Command &, const qxsim::Reply &) {
        if (!stateFile.saveIfChanged(pad.model))
            std::cerr << "qx-epp-sim: cannot write the state file " << stateFile.path() << "\n";
    });

    if (options->port) {
        std::string error;
        if (!qxsim::BindPortLink(options->port, devicePath, error)) {
            std::cerr << "qx-epp-sim: port " << options->port << " not linked: " << error << "\n";
            return 1;
        }
    }
    int listener = -1;
    // Without a control path listener stays -1, which ServeControl takes as no socket. If
    // listening fails, the port link made just before is removed again.
    if (!options->controlPath.empty() && (listener = ListenOn(options->controlPath)) < 0) {
        std::cerr << "qx-epp-sim: cannot listen on " << options->controlPath << "\n";
        if (options->port) qxsim::UnbindPortLink(options->port, devicePath);
        return 1;
    }

    server.start();
    std::cout << "device " << devicePath << "\n";
    if (options->port) {
        std::string error;
        std::cout << "port " << options->port << " linked: " << qxsim::PortLinkFolder(error) << "/COM"
                  << options->port << "\n";
        // The line is in shell syntax: port 3 gives "export QX_EPP_COM3=" followed by the device
        // path.
        std::cout << "export QX_EPP_COM" << options->port << "=" << devicePath << "\n";
    }
    // endl flushes, so a program that reads these lines through a pipe sees them before the first
    // command.
    std::cout << "ready; type 'help' for the control commands" << std::endl;

    // Atomic because two threads use it when there is a window: a quit command sets it on the
    // control thread, closing the window on the main thread.
    std::atomic<bool> quit{false};
    qxsim::ControlInterpreter control(pad, server, [&] { quit = true; });
    auto serveControl = [&] { qxsim::app::ServeControl(control, listener, quit, [] { return gStop != 0; }); };
    // The window takes the main thread, where its QApplication was built, so the control commands
    // move to a second one. Either side ends the other through quit: the window's timer looks at
    // it every 100 ms, the control loop at least every 200 ms.
    if (window) {
        std::thread controlThread(serveControl);
        const std::string title =
            "qx-epp-sim: " + (options->port ? "port " + std::to_string(options->port) + " (" + devicePath + ")" : devicePath);
        qxsim::app::RunKeypadWindow(*window, pad, server, title,
                                    {.stopRequested = [&] { return quit || gStop; }, .onClosed = [&] { quit = true; }});
        // The control thread uses control, quit and server by reference, so it must have ended
        // before the server is stopped and main returns.
        controlThread.join();
    } else {
        serveControl();
    }

    // The server stops first; the socket file and the port link are removed once nothing is served
    // through them.
    server.stop();
    if (listener >= 0) {
        close(listener);
        unlink(options->controlPath.c_str());
    }
    if (options->port) qxsim::UnbindPortLink(options->port, devicePath);
    return 0;
}
