// SPDX-License-Identifier: Apache-2.0
// The XFS4IoT service under load, end to end: real qx-xfs4iot and qx-epp-sim
// processes, WebSocket clients on real sockets. What the service adds to a pad
// call, how soon a cached answer comes while the keypad is busy, and what 200
// connected clients cost it, and what its figures for Prometheus cost (a second
// service with --no-figures in front of a third pad). Goals are printed beside
// the figures; nothing is asserted, the machine is shared.
//
//   xfs4iot_bench [--clients-seconds=10] [--idle-seconds=5] [--clients=200] [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QX_EPP_API.h"
#include "e2e/sim_process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using WebSocket = websocket::stream<beast::tcp_stream>;

constexpr int kServicePadPort = 7;  // the simulator behind the service
constexpr int kDirectPadPort = 8;   // its twin, for the library called directly
constexpr int kUncountedPadPort = 9;  // a third, behind a service that keeps no figures
constexpr int kBaud = 9600;
// Applied to each message read, not to a whole call, and reused as the grace time after a Status
// loop.
constexpr auto kAnswerWait = std::chrono::seconds(10);  // a longer silence is a lost answer
const char *const kPadPath = "/xfs4iot/v1.0/qxepp";

// The same keys in both pads: a double-length master in clear, a data key under it.
const char *const kMasterHex = "0123456789ABCDEFFEDCBA9876543210";
// Both pads get these same digits, as Base64 bytes through the service and as hex text directly.
// BM_CryptoDataOverhead depends on that, since it compares the two cipher texts.
const char *const kDataKeyCryptogramHex = "A1B2C3D4E5F60718293A4B5C6D7E8F90";
const char *const kDataHex = "0011223344556677";

struct Settings {
    double clientsSeconds = 10;
    double idleSeconds = 5;
    int clients = 200;
};
// Changed only by ReadSettings, before any benchmark runs.
Settings settings;

std::vector<std::string> figures;  // printed after the table, goals beside them

// Counts print whole, measures with three decimals.
void ReportFigure(const std::string &figure, double value, const char *unit, const std::string &goal = "") {
    char line[200];
    // An empty unit is what marks a count and selects zero decimals. The temporary goal string
    // lives until the call ends, so its c_str() stays valid here.
    std::snprintf(line, sizeof line, "%-44s %10.*f %-4s%s", figure.c_str(), *unit ? 3 : 0, value, unit,
                  goal.empty() ? "" : (" (goal " + goal + ")").c_str());
    figures.emplace_back(line);
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, hence the parameter by value. For 1000 samples, 0.5 gives 499.5 +
// 0.5 = index 500, and 0.99 gives 989.01 + 0.5, cut to index 989. No samples give 0.
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

std::string FromHex(const std::string &hex) {
    std::string bytes;
    // Two digits make one byte, so "A1" becomes 0xA1. The bound i + 1 drops an odd last digit, and
    // stoi throws if a pair does not start with a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string Base64(const std::string &bytes) {
    // Sized for four characters per started group of three bytes, so 8 bytes take 12. The resize
    // then trims the text to what encode reports as written.
    std::string text(beast::detail::base64::encoded_size(bytes.size()), '\0');
    text.resize(beast::detail::base64::encode(text.data(), bytes.data(), bytes.size()));
    return text;
}

// ---- the service's process ------------------------------------------------

// A field of /proc/PID/status, e.g. VmRSS in kB.
long ProcStatusKb(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The colon makes the whole field name match, and stol skips the blanks before the number
        // and stops at the unit. A missing field or process gives -1.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// User plus system CPU time of a process, in seconds.
double ProcCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' ends the name, and two characters further on field 3 begins. For a process that
    // is gone the text is empty and substr throws.
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold spaces
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {  // field 3 is the state
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    // The kernel counts in clock ticks. At 100 ticks a second, 250 ticks are 2.5 s, and a single
    // tick within a 5 s idle time already shows as 0.2 %.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// qx-xfs4iot beside this program, on a loopback port of its own; its log goes to /dev/null.
class ServiceProcess {
public:
    // Returns only once the service has printed that it listens, so a client may connect straight
    // after construction. That says nothing yet about its pad, which Rig::waitUntilStarted checks.
    ServiceProcess(const std::filesystem::path &stateDir, int tcpPort, int padPort, std::vector<std::string> extra = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string program = (qxtest::SimProgramPath().parent_path() / "qx-xfs4iot").string();
        std::vector<std::string> args{program, "--port", std::to_string(padPort),
                                      "--baud", std::to_string(kBaud), "--listen",
                                      "127.0.0.1:" + std::to_string(tcpPort), "--state-dir", stateDir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        // These pointers lead into the strings of args, so args must not change between here and
        // the spawn. The list has to end with a null pointer.
        for (auto &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // posix_spawn returns the error number itself. A program that fails only after the spawn
        // is caught below, when its output ends without the expected words.
        const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. Otherwise the pipe would never report
        // its end if the child died, and saidListening would block for good.
        close(out[1]);
        output_ = out[0];
        if (failed != 0) throw std::runtime_error("cannot start " + program);
        if (!saidListening()) throw std::runtime_error(program + " did not start listening");
    }
    // The pipe is closed only after the process has been reaped, so whatever the service prints
    // while shutting down still has a reader. The wait has no time limit.
    ~ServiceProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(output_);
    }
    // A copy would signal and reap the same process twice and close the same descriptor twice.
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    pid_t pid() const { return pid_; }

private:
    // Reads one byte at a time and stops right after the words, or at the end of the output or a
    // read error, which counts as not started. There is no deadline.
    bool saidListening() {
        std::string said;
        char c;
        while (said.find("listening on") == std::string::npos && read(output_, &c, 1) == 1) said += c;
        return said.find("listening on") != std::string::npos;
    }

    pid_t pid_ = -1;
    int output_ = -1;  // kept open: a later line must not kill the service
};

int FreeTcpPort() {
    asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes on return, which releases the
    // number for the service to bind.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// ---- a client of the service -----------------------------------------------

std::string CommandText(const std::string &name, const char *version, long requestId, const Json &payload,
                        std::optional<long> timeoutMs = std::nullopt) {
    Json header{{"name", name}, {"requestId", requestId}, {"type", "command"}, {"version", version}};
    if (timeoutMs) header["timeout"] = *timeoutMs;
    return Json{{"header", header}, {"payload", payload}}.dump();
}

Json Parsed(const beast::flat_buffer &buffer) { return Json::parse(beast::buffers_to_string(buffer.data())); }

// A header without an id reads as 0. Both kinds of client number their requests from 1, so such a
// message never matches a request.
bool Is(const Json &message, const char *type, long requestId) {
    const Json &header = message.at("header");
    return header.value("type", "") == type && header.value("requestId", 0L) == requestId;
}

// Blocks until the WebSocket handshake is done, so the returned stream can be written to at once.
// Failures are thrown.
WebSocket Connect(asio::io_context &io, int tcpPort, const std::string &path) {
    WebSocket ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(tcpPort)));
    ws.next_layer().socket().set_option(tcp::no_delay(true));  // our requests go out at once
    ws.handshake("127.0.0.1:" + std::to_string(tcpPort), path);
    return ws;
}

// One connection used a command at a time; every read has a deadline.
class Client {
public:
    explicit Client(int tcpPort, const std::string &path = kPadPath) : ws_(Connect(io_, tcpPort, path)) {}

    long send(const std::string &name, const char *version, const Json &payload,
              std::optional<long> timeoutMs = std::nullopt) {
        // Ids are unique only within a connection, which is enough because answers are matched on
        // the connection that asked.
        const long id = nextId_++;
        ws_.write(asio::buffer(CommandText(name, version, id, payload, timeoutMs)));
        return id;
    }
    // The next message of `type` for the request; others are passed over.
    Json await(const char *type, long requestId, Clock::duration wait = kAnswerWait) {
        // Every message read gets the full wait, so a stream of other messages can stretch the
        // total beyond it. Messages passed over are gone: await them in the order in which they
        // arrive, the acknowledge before the completion.
        for (;;) {
            Json message = next(wait);
            if (Is(message, type, requestId)) return message;
        }
    }
    Json call(const std::string &name, const char *version, const Json &payload) {
        const long id = send(name, version, payload);
        const Json acknowledge = await("acknowledge", id);
        // A status in the acknowledge is taken as a refusal, so the call throws here instead of
        // waiting for a completion. The completion's own code is left to the caller, see
        // RequireSuccess.
        if (acknowledge.at("header").contains("status")) throw std::runtime_error(name + " refused: " + acknowledge.dump());
        return await("completion", id);
    }

private:
    Json next(Clock::duration wait) {
        beast::flat_buffer buffer;
        // would_block marks a read whose handler has not run yet. If it is still there after
        // run_for, the time ran out; any other error came from the read itself.
        beast::error_code error = asio::error::would_block;
        ws_.async_read(buffer, [&](beast::error_code e, size_t) { error = e; });
        // The previous read left the context stopped for lack of work, and without a restart
        // run_for would return at once.
        io_.restart();
        io_.run_for(wait);
        if (error == asio::error::would_block) throw std::runtime_error("no answer from the service in time");
        if (error) throw beast::system_error(error);
        return Parsed(buffer);
    }

    // Must stay declared before ws_, which is constructed from it and has to be destroyed first.
    asio::io_context io_;
    WebSocket ws_;
    long nextId_ = 1;
};

// A completion without a code gives an empty string, which RequireSuccess treats as a failure.
std::string CompletionCode(const Json &completion) { return completion.at("header").value("completionCode", ""); }

void RequireSuccess(const Json &completion) {
    if (CompletionCode(completion) != "success") throw std::runtime_error("failed: " + completion.dump());
}

// ---- the rig: two identical pads, the service in front of one of them -------

struct Rig {
    // Members are destroyed in reverse order: the services first, then their pads, and the folder
    // with everyone's files last. The destructor body runs before all of that, so the library
    // closes its port while the direct pad still exists.
    qxtest::TestFolder folder{"xfs4iot_bench"};
    // Optional, so that the processes start inside the constructor, after the settings file has
    // been written.
    std::optional<qxtest::SimChild> servicePad, directPad, uncountedPad;
    int tcpPort = FreeTcpPort();
    int uncountedTcpPort = FreeTcpPort();
    std::optional<ServiceProcess> service, uncounted;

    Rig() {
        std::ofstream(folder.settingsFile()).flush();  // no settings, so no logs
        std::filesystem::permissions(folder.settingsFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        servicePad.emplace(padArguments(kServicePadPort));
        directPad.emplace(padArguments(kDirectPadPort));
        uncountedPad.emplace(padArguments(kUncountedPadPort));
        // All three are started before the first wait, so they come up side by side. An empty
        // answer from readUntil means that "ready" never came.
        for (auto *pad : {&*servicePad, &*directPad, &*uncountedPad}) {
            if (pad->readUntil("ready").empty()) throw std::runtime_error("the simulator did not start");
        }
        service.emplace(folder.path() / "state", tcpPort, kServicePadPort);
        uncounted.emplace(folder.path() / "uncounted-state", uncountedTcpPort, kUncountedPadPort,
                          std::vector<std::string>{"--no-figures"});
        // The service without figures needs the same keys, because BM_FiguresCost encrypts through
        // both.
        for (const int port : {tcpPort, uncountedTcpPort}) {
            waitUntilStarted(port);
            loadServiceKeys(port);
        }
        openDirectPad();
    }
    ~Rig() { QX_EPP_CloseCom(); }

    std::vector<std::string> padArguments(int port) const {
        // The port number keeps the files of the pads apart, for example pad7.state and pad7.sock.
        // Everything else is equal, so differences in the timings do not come from the pads'
        // options.
        const std::string name = "pad" + std::to_string(port);
        return {"--port", std::to_string(port), "--baud", std::to_string(kBaud), "--no-pace",
                "--state", (folder.path() / (name + ".state")).string(),
                "--control", (folder.path() / (name + ".sock")).string()};
    }

    // The service takes connections at once and says `starting` until it has tried its pad.
    static void waitUntilStarted(int port) {
        Client client(port);
        const auto deadline = Clock::now() + kAnswerWait;
        for (;;) {
            const Json status = client.call("Common.Status", "2.0", Json::object());
            const std::string device = status.at("payload").at("common").value("device", "");
            if (device == "online") return;
            // Only "starting" is worth another try. Any other state, or none at all, fails at
            // once, and "starting" itself fails after the ten seconds.
            if (device != "starting" || Clock::now() > deadline) throw std::runtime_error("the service's pad is " + device);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling its state
        }
    }

    static void loadServiceKeys(int port) {
        Client client(port);
        // The master key goes first, since the second import names MK01 as the key that decrypts
        // its value. Its mode of use D allows decryption only, while DATA gets B, for both
        // directions.
        RequireSuccess(client.call("KeyManagement.ImportKey", "3.0",
                                   {{"key", "MK01"},
                                    {"keyAttributes", {{"keyUsage", "K0"}, {"algorithm", "T"}, {"modeOfUse", "D"}}},
                                    {"value", Base64(FromHex(kMasterHex))}}));
        RequireSuccess(client.call("KeyManagement.ImportKey", "3.0",
                                   {{"key", "DATA"},
                                    {"keyAttributes", {{"keyUsage", "D0"}, {"algorithm", "T"}, {"modeOfUse", "B"}}},
                                    {"value", Base64(FromHex(kDataKeyCryptogramHex))},
                                    {"decryptKey", "MK01"},
                                    {"decryptMethod", "ecb"}}));
    }

    void openDirectPad() {
        char check[64] = {};
        // The checks short-circuit, so the order holds: open the port, load the master key, then
        // the working key that is encrypted under it. EncryptDirectly selects that working key by
        // the same pair 1, 1.
        if (QX_EPP_OpenCom(kDirectPadPort, kBaud) != QX_EPP_OK || QX_EPP_PinLoadMasterKey(2, 1, kMasterHex, check) != QX_EPP_OK ||
            QX_EPP_PinLoadWorkKey(2, 1, 1, kDataKeyCryptogramHex, check) != QX_EPP_OK) {
            throw std::runtime_error("the direct pad did not take its keys");
        }
    }
};

Rig &TheRig() {
    // Built on the first call, which main makes before any benchmark. Start-up is therefore never
    // part of a timing, and its exceptions reach main's handler. All benchmarks share this one
    // rig.
    static Rig rig;
    return rig;
}

// ---- 1: Crypto.CryptoData through the service and directly ------------------

// What the service does for the command: select the key, encrypt.
std::string EncryptDirectly() {
    // 8 bytes come back as 16 hex digits and a terminating zero, so 32 is ample.
    char out[32] = {};
    // The key is selected again on every call, although it would already be selected, so that the
    // direct figure contains the same pad commands as the service's.
    if (QX_EPP_ActivWorkPin(1, 1) != QX_EPP_OK || QX_EPP_PinAdd(2, 0, kDataHex, out) != QX_EPP_OK) {
        throw std::runtime_error("direct encryption failed");
    }
    return out;
}

std::string EncryptThroughService(Client &client) {
    const Json completion = client.call(
        "Crypto.CryptoData", "3.0",
        {{"key", "DATA"}, {"modeOfUse", "E"}, {"cryptoMethod", "ecb"}, {"data", Base64(FromHex(kDataHex))}});
    RequireSuccess(completion);
    return completion.at("payload").at("data").get<std::string>();
}

// The calls alternate one by one, so a busy spell on the machine hits both alike.
void BM_CryptoDataOverhead(benchmark::State &state) {
    Client client(TheRig().tcpPort);
    // Compared before the timing starts: equal cipher text shows that both paths use the same key
    // and method. The service answers in Base64 and the library in hex, hence the conversion.
    if (EncryptThroughService(client) != Base64(FromHex(EncryptDirectly()))) {
        state.SkipWithError("the two pads do not encrypt alike");
        return;
    }
    std::vector<double> service, direct;
    for (auto _ : state) {
        auto start = Clock::now();
        EncryptThroughService(client);
        service.push_back(Milliseconds(Clock::now() - start));
        start = Clock::now();
        EncryptDirectly();
        direct.push_back(Milliseconds(Clock::now() - start));
    }
    // Medians, so that a few slow calls do not shift the result: 3.0 ms against 2.4 ms gives 0.6
    // ms of overhead. Noise can make it negative.
    const double overhead = Percentile(service, 0.5) - Percentile(direct, 0.5);
    state.counters["service_p50_ms"] = Percentile(service, 0.5);
    state.counters["service_p99_ms"] = Percentile(service, 0.99);
    state.counters["direct_p50_ms"] = Percentile(direct, 0.5);
    state.counters["direct_p99_ms"] = Percentile(direct, 0.99);
    state.counters["overhead_p50_ms"] = overhead;
    ReportFigure("CryptoData 8 bytes, service p50", Percentile(service, 0.5), "ms");
    ReportFigure("CryptoData 8 bytes, service p99", Percentile(service, 0.99), "ms");
    ReportFigure("the same directly (select + encrypt), p50", Percentile(direct, 0.5), "ms");
    ReportFigure("the same directly (select + encrypt), p99", Percentile(direct, 0.99), "ms");
    ReportFigure("service overhead (difference of medians)", overhead, "ms", "< 1 ms");
}
// A fixed count makes Google Benchmark run the function once instead of repeating it to find a
// count, which would report every figure several times. It also leaves ten samples above the p99.
BENCHMARK(BM_CryptoDataOverhead)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 2: Common.Status while a PinEntry holds the keypad ---------------------

const Json kPinEntry = {
    {"minLen", 4},
    {"maxLen", 6},
    {"activeKeys",
     {{"zero", Json::object()}, {"one", Json::object()}, {"two", Json::object()}, {"three", Json::object()},
      {"four", Json::object()}, {"five", Json::object()}, {"six", Json::object()}, {"seven", Json::object()},
      {"eight", Json::object()}, {"nine", Json::object()}, {"enter", {{"terminate", true}}},
      {"cancel", {{"terminate", true}}}}}};

void BM_StatusDuringPinEntry(benchmark::State &state) {
    // Two connections, because the reader thread below takes over entry completely while this
    // thread times asker. A Client is not made for use from two threads.
    Client entry(TheRig().tcpPort), asker(TheRig().tcpPort);
    // The timeout of 600,000 ms equals the reader's ten minutes, so the entry should outlast all
    // the Status calls.
    const long pinEntry = entry.send("Keyboard.PinEntry", "2.0", kPinEntry, 600000);
    entry.await("event", pinEntry);  // EnterDataEvent: the keypad is open
    // The entry's connection keeps reading (and answering the service's pings) till it ends.
    std::atomic<bool> ended{false};
    // Written by the reader thread without a lock, so it may be read only after join.
    std::string endedWith;
    std::thread reader([&] {
        try {
            endedWith = CompletionCode(entry.await("completion", pinEntry, std::chrono::minutes(10)));
        } catch (const std::exception &error) {
            endedWith = error.what();
        }
        ended = true;
    });
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = Clock::now();
        RequireSuccess(asker.call("Common.Status", "2.0", Json::object()));
        latencies.push_back(Milliseconds(Clock::now() - start));
    }
    // Must be taken before the cancel key, which ends the entry itself. If the entry was already
    // over, some Status calls were timed with the keypad free.
    const bool ranThrough = !ended;
    // Cancel is a terminating key in kPinEntry, so the simulated key press completes the entry and
    // lets the reader finish. The check below expects that completion to be a success.
    TheRig().servicePad->say("key cancel");
    reader.join();
    if (!ranThrough || endedWith != "success") {
        state.SkipWithError(("the PIN entry did not last through every Status: " + endedWith).c_str());
        return;
    }
    state.counters["p50_ms"] = Percentile(latencies, 0.5);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    ReportFigure("Status during a PinEntry, p50", Percentile(latencies, 0.5), "ms");
    ReportFigure("Status during a PinEntry, p99", Percentile(latencies, 0.99), "ms", "< 5 ms");
}
BENCHMARK(BM_StatusDuringPinEntry)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 3: many clients asking Status, then idle -------------------------------

// A client that asks Status in a loop until the deadline, one request at a time.
class StatusLoop {
public:
    // The loop is a chain of handlers: ask writes, await reads until the completion, and then asks
    // again. At most one operation is pending per client, so one thread can drive them all from a
    // shared context.
    StatusLoop(asio::io_context &io, int tcpPort) : ws_(Connect(io, tcpPort, kPadPath)) {}

    // Only starts the first request; nothing more happens until the caller runs the context.
    void run(Clock::time_point until) {
        until_ = until;
        ask();
    }
    // Reads whatever comes (pings are answered while a read waits) until closed.
    void idle() {
        if (waiting_) return;  // its answer was lost; a read is still pending
        ws_.async_read(buffer_, [this](beast::error_code error, size_t) {
            if (error) return;
            buffer_.clear();
            idle();
        });
    }
    // Drops the TCP connection without a WebSocket closing handshake.
    void close() { beast::get_lowest_layer(ws_).socket().close(); }

    // After a run, sent minus answered minus errors is the number of lost answers.
    long sent = 0, answered = 0, errors = 0;
    std::vector<double> latencies;

private:
    void ask() {
        if (Clock::now() >= until_) return;
        id_ = ++sent;
        // Kept in a member because the write goes on using the text after ask has returned. The
        // clock starts after it is built, so building the request is not counted.
        text_ = CommandText("Common.Status", "2.0", id_, Json::object());
        askedAt_ = Clock::now();
        waiting_ = true;
        ws_.async_write(asio::buffer(text_), [this](beast::error_code error, size_t) {
            if (error) return fail();
            await();
        });
    }
    void await() {
        ws_.async_read(buffer_, [this](beast::error_code error, size_t) {
            if (error) return fail();
            const Json message = Parsed(buffer_);
            buffer_.clear();
            // A refusal ends this client's loop. An accepting acknowledge falls through to the
            // next line, which reads on for the completion.
            if (Is(message, "acknowledge", id_) && message.at("header").contains("status")) return fail();
            if (!Is(message, "completion", id_)) return await();
            if (CompletionCode(message) != "success") return fail();
            ++answered;
            waiting_ = false;
            // Taken after the answer has been parsed, so the latency includes our own parsing and
            // any time spent on other clients' handlers.
            latencies.push_back(Milliseconds(Clock::now() - askedAt_));
            ask();
        });
    }
    // No new request follows, so a client adds at most one error and then stays silent for the
    // rest of the run.
    void fail() {
        ++errors;
        waiting_ = false;
    }

    WebSocket ws_;
    beast::flat_buffer buffer_;
    std::string text_;
    long id_ = 0;
    // True from the write until the answer or a failure. Still true after the run, it means that a
    // read may be pending, and a stream allows only one at a time.
    bool waiting_ = false;
    Clock::time_point until_, askedAt_;
};

double RssMb(pid_t pid) { return static_cast<double>(ProcStatusKb(pid, "VmRSS")) / 1024.0; }

void BM_ManyClients(benchmark::State &state) {
    const pid_t pid = TheRig().service->pid();
    for (auto _ : state) {
        const double rssBefore = RssMb(pid);
        asio::io_context io;
        // The handlers hold pointers to their client, so each one needs a fixed address while the
        // vector grows. Declared after io, the clients are destroyed before it.
        std::vector<std::unique_ptr<StatusLoop>> clients;
        // Connect blocks through the handshake, so every client is connected when the memory is
        // read next.
        for (int i = 0; i < settings.clients; ++i) clients.push_back(std::make_unique<StatusLoop>(io, TheRig().tcpPort));
        const double rssConnected = RssMb(pid);

        // The loop; an answer still missing after the grace time is lost.
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.clientsSeconds));
        for (auto &client : clients) client->run(until);
        // Returns as soon as no client has work left, normally just after the deadline. A single
        // lost answer keeps it for the full grace time, which also enters seconds: a 10 s run is
        // then divided by 20 s and shows about half its throughput.
        io.run_until(until + kAnswerWait);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        long sent = 0, answered = 0, errors = 0;
        std::vector<double> latencies;
        for (auto &client : clients) {
            sent += client->sent;
            answered += client->answered;
            errors += client->errors;
            latencies.insert(latencies.end(), client->latencies.begin(), client->latencies.end());
        }
        const double rssAfterRun = RssMb(pid);

        // Idle, everyone still connected.
        for (auto &client : clients) client->idle();
        // The context stopped when the loops ran out of work, and it would not run the idle reads
        // without this.
        io.restart();
        const double cpuBefore = ProcCpuSeconds(pid);
        // The pending reads keep the context busy, so this lasts the whole idle time as long as
        // clients stay connected.
        io.run_for(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.idleSeconds)));
        const double idleCpuPercent = 100.0 * (ProcCpuSeconds(pid) - cpuBefore) / settings.idleSeconds;
        const double rssIdle = RssMb(pid);
        for (auto &client : clients) client->close();

        // With 1000 sent, 997 answered and 1 error, 2 are lost.
        const double lost = static_cast<double>(sent - answered - errors);
        state.counters["answers_per_s"] = static_cast<double>(answered) / seconds;
        state.counters["errors"] = static_cast<double>(errors);
        state.counters["lost"] = lost;
        state.counters["idle_cpu_percent"] = idleCpuPercent;
        const std::string clientsText = std::to_string(settings.clients) + " clients";
        ReportFigure(clientsText + ": Status answers", static_cast<double>(answered), "");
        ReportFigure(clientsText + ": errors", static_cast<double>(errors), "", "0");
        ReportFigure(clientsText + ": lost answers", lost, "", "0");
        ReportFigure(clientsText + ": throughput", static_cast<double>(answered) / seconds, "/s");
        ReportFigure(clientsText + ": latency p50", Percentile(latencies, 0.5), "ms");
        ReportFigure(clientsText + ": latency p99", Percentile(latencies, 0.99), "ms");
        ReportFigure(clientsText + " idle: service CPU, % of a core", idleCpuPercent, "%", "< 1 %");
        ReportFigure("service VmRSS before connecting", rssBefore, "MiB");
        ReportFigure("service VmRSS, " + clientsText + " connected", rssConnected, "MiB");
        ReportFigure("service VmRSS after the Status loop", rssAfterRun, "MiB");
        ReportFigure("service VmRSS after the idle time", rssIdle, "MiB");
    }
}
// One pass is enough: its length comes from the settings, not from the iteration count.
BENCHMARK(BM_ManyClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- 4: the figures' cost: the same service with and without them -----------

// Answers per second of `clients` asking Status one request at a time for `seconds`.
double StatusThroughput(int tcpPort, int clients, double seconds) {
    asio::io_context io;
    std::vector<std::unique_ptr<StatusLoop>> loops;
    for (int i = 0; i < clients; ++i) loops.push_back(std::make_unique<StatusLoop>(io, tcpPort));
    const auto start = Clock::now();
    const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto &loop : loops) loop->run(until);
    // As in BM_ManyClients, this ends early once every loop is done, and a lost answer lengthens
    // the time that the answers are divided by.
    io.run_until(until + kAnswerWait);
    long answered = 0;
    for (auto &loop : loops) answered += loop->answered;
    for (auto &loop : loops) loop->close();
    return static_cast<double>(answered) / std::chrono::duration<double>(Clock::now() - start).count();
}

// A command through each service in turn, one by one, and the Status loop in
// alternating spells, so a busy moment on the machine hits both alike.
void BM_FiguresCost(benchmark::State &state) {
    Client counted(TheRig().tcpPort), uncounted(TheRig().uncountedTcpPort);
    std::vector<double> with, without;
    for (auto _ : state) {
        auto start = Clock::now();
        EncryptThroughService(counted);
        with.push_back(Milliseconds(Clock::now() - start));
        start = Clock::now();
        EncryptThroughService(uncounted);
        without.push_back(Milliseconds(Clock::now() - start));
    }
    constexpr int kSpells = 4;
    // A quarter of the clients, 50 of the default 200, and at least one when fewer than four are
    // set. Each spell lasts a quarter of the set time, 2.5 s by default.
    const int clients = std::max(1, settings.clients / 4);
    const double spell = settings.clientsSeconds / kSpells;
    double answersWith = 0, answersWithout = 0;
    for (int i = 0; i < kSpells; ++i) {
        // Dividing each spell by their number makes the sums the mean throughput.
        answersWith += StatusThroughput(TheRig().tcpPort, clients, spell) / kSpells;
        answersWithout += StatusThroughput(TheRig().uncountedTcpPort, clients, spell) / kSpells;
    }
    const double added = Percentile(with, 0.5) - Percentile(without, 0.5);
    // 5000 answers a second without figures and 4900 with them give 2 %. A negative share means
    // that the counted service happened to be faster.
    const double lostShare = 100.0 * (answersWithout - answersWith) / answersWithout;
    state.counters["added_p50_ms"] = added;
    state.counters["throughput_lost_percent"] = lostShare;
    ReportFigure("CryptoData with figures, p50", Percentile(with, 0.5), "ms");
    ReportFigure("CryptoData without figures, p50", Percentile(without, 0.5), "ms");
    ReportFigure("figures: added to the median", added, "ms", "< 0.02 ms");
    const std::string clientsText = std::to_string(clients) + " clients";
    ReportFigure(clientsText + ": Status throughput with figures", answersWith, "/s");
    ReportFigure(clientsText + ": Status throughput without figures", answersWithout, "/s");
    ReportFigure("figures: throughput lost", lostShare, "%", "< 2 %");
}
// The count covers only the pairs of CryptoData calls; the Status spells run once, after the timed
// loop.
BENCHMARK(BM_FiguresCost)->Iterations(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Takes our own options out of argv, leaving Google Benchmark's.
void ReadSettings(int &argc, char **argv) {
    // Starts at 1 to keep the program name. Kept options move down over the ones taken out, and
    // argc shrinks to match.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char *prefix) -> std::optional<double> {
            // Matches only at the start of the argument. The equals sign in each prefix keeps
            // --clients= from also taking --clients-seconds=.
            if (arg.rfind(prefix, 0) != 0) return std::nullopt;
            return std::stod(arg.substr(std::string(prefix).size()));
        };
        if (auto v = value("--clients-seconds=")) settings.clientsSeconds = *v;
        else if (auto v = value("--idle-seconds=")) settings.idleSeconds = *v;
        else if (auto v = value("--clients=")) settings.clients = static_cast<int>(*v);
        else argv[kept++] = argv[i];
    }
    argc = kept;
}

}  // namespace

int main(int argc, char **argv) {
    // Has to come before the library's own parsing, since the check for unrecognized arguments
    // would refuse our options.
    ReadSettings(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        // Starts the processes now, so that a failed start ends the program with a message before
        // any benchmark has run. Exceptions thrown inside the benchmarks end up in the same
        // handler.
        TheRig();
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception &error) {
        std::cerr << "xfs4iot_bench: " << error.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    std::cout << "\nFigures (goals are printed, not asserted):\n";
    for (const auto &line : figures) std::cout << "  " << line << "\n";
    return 0;
}
