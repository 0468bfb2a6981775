// SPDX-License-Identifier: Apache-2.0
// The soak: many mixed commands against the simulated pad on a pty, with
// faults on the line drawn at a fixed seed. It checks that every result is
// one the fault allows, that the pad's key store only ever holds the old or
// the intended key after a load (and the old one after a load the pad
// refused), and that no file descriptor or memory is gained on the way.
//
//   qx-soak [--commands N] [--fault-rate R] [--seed S] [--baud RATE]
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "qxsim/faults.h"
#include "qxsim/harness.h"
#include "support/hex.h"

namespace {

using namespace std::chrono_literals;
using qxsim::Fault;
using qxtest::ToHex;

constexpr int kPort = 31;
constexpr int kSelectedMaster = 1, kSelectedWorking = 2;
constexpr int kNeverLoadedMaster = 15;

struct Options {
    long commands = 100000;
    double faultRate = 0.01;
    unsigned seed = 20261215;
    int baud = 0;  // 0: the pad answers as fast as the pty carries bytes
};

std::optional<Options> ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--commands" && hasValue) options.commands = std::atol(argv[++i]);
        else if (arg == "--fault-rate" && hasValue) {
            const auto rate = qxsim::ParseFaultRate(argv[++i]);
            if (!rate) return std::nullopt;
            options.faultRate = *rate;
        } else if (arg == "--seed" && hasValue) options.seed = static_cast<unsigned>(std::atol(argv[++i]));
        else if (arg == "--baud" && hasValue) options.baud = std::atoi(argv[++i]);
        else return std::nullopt;
    }
    if (options.commands <= 0 || options.baud < 0) return std::nullopt;
    return options;
}

int OpenDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count - 1;  // the listing's own
}

long ResidentKilobytes() {
    long pages = 0, resident = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string RandomHex(std::mt19937 &random, int digits) {
    return qxtest::HexText(static_cast<std::size_t>(digits), random);
}

// The pad on a pty of its own, paced at `baud` both ways when it is not 0.
// Faults are short enough that each has passed by the time the host has given
// up on the spoiled reply.
class Pad {
public:
    explicit Pad(int baud) : pad_(Options(baud)) { pad_.bindPort(kPort); }

    void inject(Fault fault) { pad_.injectFault(fault); }
    void press(char key) { pad_.pressKey(key); }
    std::optional<qxsim::Bytes> masterKey(int slot) {
        std::optional<qxsim::Bytes> key;
        pad_.inspect([&](const qxsim::PadModel &model) { key = model.masterKey(slot); });
        return key;
    }
    // Every key the pad holds, as text, for comparing before and after a load.
    std::string keyStore() {
        std::string all;
        pad_.inspect([&all](const qxsim::PadModel &model) {
            for (int m = 0; m < 16; ++m) {
                const auto master = model.masterKey(m);
                all += master ? ToHex(*master) : "-";
                for (int w = 0; w < 4; ++w) {
                    const auto key = model.workingKey(m, w);
                    // Not "/" + ...: g++ 12 at -O3 reports a false -Wrestrict overlap.
                    all.append("/").append(key ? ToHex(*key) : "-");
                }
                all += "\n";
            }
        });
        return all;
    }

private:
    static qxsim::HarnessOptions Options(int baud) {
        qxsim::HarnessOptions options;
        options.server.pace = baud != 0;
        if (baud != 0) options.server.baud = baud;
        options.server.lateAnswerDelay = 2300ms;
        options.server.headerGap = 700ms;
        options.server.disconnectTime = 1500ms;
        return options;
    }

    qxsim::InProcessPad pad_;
};

// A load and the key store it may leave behind.
struct LoadPlan {
    std::string before;    // the whole store before the call
    std::string intended;  // the whole store had the load gone through
};

struct Command {
    const char *name;
    short expected;  // the result with a sound line
    std::function<short(std::optional<LoadPlan> &)> run;
};

class Soak {
public:
    explicit Soak(const Options &options) : options_(options), random_(options.seed), pad_(options.baud) {}

    int run() {
        if (!setUp()) return 2;
        // The first commands warm up the library and the allocator.
        runCommands(std::min(options_.commands, 200L));
        const int fdsBefore = OpenDescriptors();
        const long rssBefore = ResidentKilobytes();
        const auto start = std::chrono::steady_clock::now();
        runCommands(options_.commands - std::min(options_.commands, 200L));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        QX_EPP_CloseCom();
        const int fdsAfter = OpenDescriptors() + 1;  // the port closed
        const long rssAfter = ResidentKilobytes();

        std::printf("commands done: %ld in %.1f s (%s)\n", done_, seconds,
                    options_.baud != 0 ? ("paced at " + std::to_string(options_.baud) + " baud").c_str() : "unpaced");
        std::printf("faults injected: %ld", faultsTotal_);
        for (const auto &[fault, count] : faults_) std::printf("  %s=%ld", qxsim::FaultName(fault), count);
        std::printf("\nresults by code:");
        for (const auto &[code, count] : results_) std::printf("  %d: %ld", code, count);
        std::printf("\nfile descriptors: %d before, %d after\n", fdsBefore, fdsAfter);
        std::printf("resident memory: %ld kB before, %ld kB after\n", rssBefore, rssAfter);
        if (fdsAfter > fdsBefore) fail("file descriptors grew");
        if (!UnderAddressSanitizer() && rssAfter - rssBefore > 16 * 1024) fail("resident memory grew by over 16 MB");
        std::printf("%s: %ld problem(s)\n", problems_ == 0 ? "PASS" : "FAIL", problems_);
        return problems_ == 0 ? 0 : 1;
    }

private:
    static bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        return true;
#endif
#endif
        return false;
    }

    bool setUp() {
        setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // no logs
        if (QX_EPP_OpenCom(kPort, options_.baud != 0 ? options_.baud : 115200) != QX_EPP_OK) return fail("the port does not open"), false;
        char check[9] = {};
        const std::string master = RandomHex(random_, 32);
        if (QX_EPP_PinLoadMasterKey(2, kSelectedMaster, master.c_str(), check) != QX_EPP_OK ||
            QX_EPP_PinLoadWorkKey(2, kSelectedMaster, kSelectedWorking, encrypted(RandomHex(random_, 32), master).c_str(),
                                  check) != 0 ||
            QX_EPP_ActivWorkPin(kSelectedMaster, kSelectedWorking) != QX_EPP_OK || QX_EPP_OpenKeyVoic(3) != QX_EPP_OK) {
            return fail("the pad cannot be set up"), false;
        }
        return true;
    }

    // Two-key triple DES of every block, as the pad expects a key sent under a master key.
    static std::string encrypted(const std::string &key, const std::string &under) {
        std::string out(key.size() + 1, '\0');
        QX_EPP_Des(key.substr(0, 16).c_str(), under.c_str(), out.data());
        std::string second(17, '\0');
        QX_EPP_Des(key.substr(16, 16).c_str(), under.c_str(), second.data());
        return std::string(out.c_str()) + second.c_str();
    }

    std::vector<Command> commands() {
        return {
            {"version", 0,
             [](auto &) {
                 char version[15] = {}, serial[17] = {}, further[5] = {};
                 return QX_EPP_PinReadVersion(version, serial, further);
             }},
            {"NBQX version", 0,
             [](auto &) {
                 char version[15] = {}, serial[17] = {}, further[5] = {};
                 return NBQX_ReadVersion(version, serial, further);
             }},
            {"activate", 0, [](auto &) { return QX_EPP_ActivWorkPin(kSelectedMaster, kSelectedWorking); }},
            {"terminal number", 0,
             [](auto &) {
                 char number[17] = {};
                 return QX_EPP_TerminalNum("", number);
             }},
            {"master key", 0,
             [this](std::optional<LoadPlan> &plan) {
                 const int slot = 2 + static_cast<int>(random_() % 8);
                 const std::string key = RandomHex(random_, 32);
                 plan = LoadPlan{pad_.keyStore(), {}};
                 char check[9] = {};
                 const short result = QX_EPP_PinLoadMasterKey(2, slot, key.c_str(), check);
                 plan->intended = replaced(plan->before, slot, -1, key);
                 return result;
             }},
            {"working key", 0,
             [this](std::optional<LoadPlan> &plan) {
                 const int master = 2 + static_cast<int>(random_() % 8);
                 const auto masterKey = pad_.masterKey(master);
                 if (!masterKey) return QX_EPP_ActivWorkPin(kSelectedMaster, kSelectedWorking);  // nothing to load under yet
                 const int working = static_cast<int>(random_() % 4);
                 const std::string key = RandomHex(random_, 32);
                 plan = LoadPlan{pad_.keyStore(), {}};
                 char check[9] = {};
                 const short result = QX_EPP_PinLoadWorkKey(2, master, 0x40 + 4 * master + working,
                                                            encrypted(key, ToHex(*masterKey)).c_str(), check);
                 plan->intended = replaced(plan->before, master, working, key);
                 return result;
             }},
            // The pad refuses a working key for a master key it does not hold.
            {"refused load", QX_EPP_E_STATUS_A4,
             [this](std::optional<LoadPlan> &plan) {
                 plan = LoadPlan{pad_.keyStore(), {}};
                 plan->intended = plan->before;
                 char check[9] = {};
                 return QX_EPP_PinLoadWorkKey(2, kNeverLoadedMaster, 1, RandomHex(random_, 32).c_str(), check);
             }},
            {"encrypt", 0,
             [this](auto &) {
                 const std::string data = RandomHex(random_, 16 * (1 + static_cast<int>(random_() % 20)));
                 std::string out(data.size() + 1, '\0');
                 return QX_EPP_PinAdd(2, static_cast<int>(random_() % 3), data.c_str(), out.data());
             }},
            {"MAC", 0,
             [this](auto &) {
                 const std::string data = RandomHex(random_, 2 + static_cast<int>(random_() % 400));
                 char mac[17] = {};
                 return QX_EPP_PinCalMAC(2, 1, data.c_str(), mac);
             }},
            // A key on the plain-text keypad, once the last reply's end byte is
            // read: on a paced line it may still be on its way.
            {"key report", 0,
             [this](auto &) {
                 char key[2] = {};
                 const int drainMs = options_.baud != 0 ? 50 : 0;
                 while (QX_EPP_PinReportPressed(key, drainMs) == QX_EPP_OK) {
                 }
                 pad_.press('5');
                 return QX_EPP_PinReportPressed(key, 500);
             }},
        };
    }

    // The key store text with one key replaced (working -1: the master key).
    static std::string replaced(const std::string &store, int master, int working, const std::string &key) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < store.size();) {
            const std::size_t end = store.find('\n', at);
            lines.push_back(store.substr(at, end - at));
            at = end + 1;
        }
        std::vector<std::string> fields;
        std::string &line = lines[static_cast<std::size_t>(master)];
        for (std::size_t at = 0;;) {
            const std::size_t end = line.find('/', at);
            fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        fields[static_cast<std::size_t>(working + 1)] = key;
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "/" : "") + fields[i];
        std::string out;
        for (const auto &l : lines) out += l + "\n";
        return out;
    }

    std::optional<Fault> drawFault(const Command &command) {
        static constexpr Fault kReplyFaults[] = {Fault::NoAnswer,      Fault::LateAnswer,  Fault::GarbageBeforeStart,
                                                 Fault::HeaderGap,     Fault::TruncatedBody, Fault::WrongStatus,
                                                 Fault::Disconnect};
        if (std::uniform_real_distribution<>(0.0, 1.0)(random_) >= options_.faultRate) return std::nullopt;
        if (std::strcmp(command.name, "key report") == 0) return Fault::DropKeyByte;
        return kReplyFaults[random_() % std::size(kReplyFaults)];
    }

    // What a call may return when `fault` spoils its first reply. A failed
    // preliminary parameter command ends the call with its result, so a late
    // answer to it is never taken for the call's own answer.
    static std::set<short> Allowed(short expected, std::optional<Fault> fault) {
        if (!fault) return {expected};
        switch (*fault) {
        case Fault::LateAnswer:
        case Fault::NoAnswer:
        case Fault::HeaderGap:
        case Fault::TruncatedBody:  // a reply that stops short of its length is no reply
        case Fault::Disconnect: return {expected, QX_EPP_E_NO_REPLY};
        case Fault::WrongStatus: return {expected, QX_EPP_E_STATUS_F7};
        case Fault::DropKeyByte: return {QX_EPP_E_NO_REPLY};
        case Fault::GarbageBeforeStart: return {expected};
        }
        return {expected};
    }

    static bool LeavesReplyInFlight(std::optional<Fault> fault) { return fault == Fault::LateAnswer; }

    void runCommands(long count) {
        const std::vector<Command> all = commands();
        for (long i = 0; i < count; ++i) {
            const Command &command = all[random_() % all.size()];
            const std::optional<Fault> fault = drawFault(command);
            if (fault) {
                pad_.inject(*fault);
                ++faults_[*fault];
                ++faultsTotal_;
            }
            std::optional<LoadPlan> plan;
            const short result = command.run(plan);
            ++done_;
            ++results_[result];
            const std::set<short> allowed = Allowed(command.expected, fault);
            if (!allowed.count(result)) {
                fail(std::string(command.name) + " returned " + std::to_string(result) + " with fault " +
                     (fault ? qxsim::FaultName(*fault) : "none"));
            }
            if (plan) checkKeyStore(command, *plan, result, fault);
            if (LeavesReplyInFlight(fault)) settle();
        }
    }

    void checkKeyStore(const Command &command, const LoadPlan &plan, short result, std::optional<Fault> fault) {
        const std::string after = pad_.keyStore();
        const bool refusedByPad = !fault && result != 0;
        if (refusedByPad && after != plan.before) fail(std::string(command.name) + ": a refused load changed the key store");
        if (after != plan.before && after != plan.intended) {
            fail(std::string(command.name) + ": the key store holds neither the old nor the intended keys");
        }
    }

    // Takes the late reply with a command of its own, then lets the line
    // fall quiet: a reply still in flight at the next command's purge would
    // answer that command.
    static void settle() {
        char version[15] = {}, serial[17] = {}, further[5] = {};
        QX_EPP_PinReadVersion(version, serial, further);
        char stray[2] = {};
        while (QX_EPP_PinReportPressed(stray, 300) == QX_EPP_OK) {
        }
    }

    void fail(const std::string &problem) {
        if (problems_ < 20) std::fprintf(stderr, "problem: %s\n", problem.c_str());
        ++problems_;
    }

    Options options_;
    std::mt19937 random_;
    Pad pad_;
    long done_ = 0, faultsTotal_ = 0, problems_ = 0;
    std::map<Fault, long> faults_;
    std::map<short, long> results_;
};

}  // namespace

int main(int argc, char **argv) {
    const std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: qx-soak [--commands N] [--fault-rate R] [--seed S] [--baud RATE]\n");
        return 2;
    }
    return Soak(*options).run();
}
