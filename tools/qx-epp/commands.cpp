// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "QX_EPP_API.h"

namespace qxtool {
namespace {

using Clock = std::chrono::steady_clock;

// Carries out the commands of the qx-epp tool, one Run function each. A command checks its
// arguments first, so that a usage error comes before the port is opened, then holds a PadSession
// while it calls the QX_EPP library, and hands its outputs to the context's Report, whose exit
// status it returns. Library failures leave as PadFailure and wrong arguments as UsageError.
// Cleanup rests on scope: guards declared after the session are destroyed before it, so the keypad
// is closed while the port is still open. The last three commands need no pad.
constexpr int kKeyWaitSliceMs = 250;   // how often a key wait looks at Ctrl-C
constexpr int kSegmentDigits = 240;    // the pad's encryption command
constexpr int kMacSegmentDigits = 464; // the pad's MAC command
constexpr int kResponseSize = 509;     // free-length outputs: 508 characters and a terminator


// The open port for one command, closed whatever happens.
class PadSession {
public:
    // When opening fails the constructor throws, so the destructor does not run and CloseCom is
    // not called for a port that never opened.
    explicit PadSession(ToolContext &tool) {
        const int port = tool.options().port;
        const short result = QX_EPP_OpenCom(port, tool.options().baud);
        if (result != 0) {
            throw PadFailure{"QX_EPP_OpenCom", result,
                             "port " + std::to_string(port) + ": set QX_EPP_COM" + std::to_string(port) +
                                 "=/dev/... or [PORTS] COM" + std::to_string(port) +
                                 ", or start qx-epp-sim --port " + std::to_string(port)};
        }
    }
    ~PadSession() { QX_EPP_CloseCom(); }
    PadSession(const PadSession &) = delete;
    PadSession &operator=(const PadSession &) = delete;
};

// Closes the keypad when a PIN entry or a plain-text session ends, however it ends.
class OpenKeypad {
public:
    // Declare it after the PadSession: locals are destroyed in reverse order, and closing the
    // keypad needs the open port. If Check throws here, the destructor does not run.
    explicit OpenKeypad(int mode) { Check("QX_EPP_OpenKeyVoic", QX_EPP_OpenKeyVoic(mode)); }
    ~OpenKeypad() { QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED); }
    OpenKeypad(const OpenKeypad &) = delete;
    OpenKeypad &operator=(const OpenKeypad &) = delete;
};

// The path "-" means stdin. An empty input gives an empty string, not an error; only a file that
// cannot be opened is a usage error.
std::string ReadWholeFile(const std::string &path) {
    std::istream *in = &std::cin;
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) throw UsageError("cannot read " + path);
        in = &file;
    }
    std::ostringstream text;
    text << in->rdbuf();
    return text.str();
}

std::string DataOf(const DataInput &input) {
    // True only when both are given: the two empty() results are equal and not both true. With
    // neither given, the data is the empty string.
    if (input.inFile.empty() == input.hex.empty() && !(input.inFile.empty() && input.hex.empty())) {
        throw UsageError("give the data as HEX or as --in FILE, not both");
    }
    if (!input.inFile.empty()) return HexArgument(ReadWholeFile(input.inFile), input.inFile);
    return HexArgument(input.hex, "HEX");
}

// Must run inside an open session and before the call that uses the keys, since the later calls
// name only the kind of key and not its numbers.
void SelectKeys(const KeySelection &keys) {
    Check("QX_EPP_ActivWorkPin", QX_EPP_ActivWorkPin(keys.master, keys.work));
}

// The progress bar of long work: the replies to `command` that the trace
// records are the segments done. Only on a terminal, and only for work that
// keeps the line busy for more than a second; --verbose shows the frames instead.
class SegmentProgress {
public:
    SegmentProgress(ToolContext &tool, const char *what, int command, int segments, std::size_t lineBytes) {
        // Counts ten bit times per byte. For example, 480 digits to encrypt make 2 * 480 + 20 * 2
        // = 1000 bytes, about 1.04 seconds at 9600 baud, so the bar appears; at 19200 baud it does
        // not.
        const double lineSeconds = 10.0 * static_cast<double>(lineBytes) / tool.options().baud;
        if (tool.options().verbose || !ProgressBar::Wanted() || segments < 2 || lineSeconds <= 1.0) return;
        tap_ = &tool.tap();
        bar_ = std::make_unique<ProgressBar>(what, segments);
        bar_->update(0);
        // The handler holds `this`, so the object must neither be copied nor outlive its
        // registration. Replies to other commands, such as the key selection, do not move the bar.
        tap_->decoder().onReply = [this, command](int replied) {
            if (replied == command) bar_->update(++done_);
        };
    }
    ~SegmentProgress() {
        // The tap belongs to the context and lives on; without this reset a later reply would call
        // into a destroyed object. tap_ is null when no bar was wanted, and then there is nothing
        // to undo.
        if (tap_) tap_->decoder().onReply = nullptr;
    }
    SegmentProgress(const SegmentProgress &) = delete;
    SegmentProgress &operator=(const SegmentProgress &) = delete;

private:
    TraceTap *tap_ = nullptr;
    std::unique_ptr<ProgressBar> bar_;
    int done_ = 0;
};

// Rounds up: with 240 per segment, 240 digits are one segment, 241 are two, and 0 digits are none.
int Segments(std::size_t digits, int perSegment) {
    return static_cast<int>((digits + static_cast<std::size_t>(perSegment) - 1) / static_cast<std::size_t>(perSegment));
}

// The digits that go to the pad once the data is filled up to whole blocks of 16. Mode 3 adds one
// byte (2 digits) before rounding, so 16 digits become 18 and then 32, while in the other modes 16
// stay 16.
std::size_t PaddedMacDigits(std::size_t digits, int mode) {
    if (mode == 3) digits += 2;
    return (digits + 15) / 16 * 16;
}

}  // namespace

// ---- The context -----------------------------------------------------------------

ToolContext::ToolContext(const GlobalOptions &options) : options_(options), report_(options.json) {
    // Made at once, so that the trace covers the command from its first library call; without
    // --verbose the tap appears only if something asks for it.
    if (options_.verbose) tap();
}

ToolContext::~ToolContext() = default;

// Creates the tap on first use and returns the same one afterwards. Without --verbose the line
// sink stays empty, so a progress bar can count replies without frames being printed.
TraceTap &ToolContext::tap() {
    if (!tap_) {
        TraceDecoder::LineSink sink;
        if (options_.verbose) sink = [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); };
        tap_ = std::make_unique<TraceTap>(std::move(sink));
    }
    return *tap_;
}

// ---- Device --------------------------------------------------------------------

int RunInfo(ToolContext &tool) {
    Report &report = tool.report();
    {
        PadSession session(tool);
        char version[65] = {}, serial[33] = {}, further[9] = {};
        Check("QX_EPP_PinReadVersion", QX_EPP_PinReadVersion(version, serial, further));
        report.add("version", version, "version");
        report.add("serial", serial, "serial");
        report.add("further", further, "further data");
        char terminal[kResponseSize] = {};
        Check("QX_EPP_TerminalNum", QX_EPP_TerminalNum(nullptr, terminal));
        report.add("terminal", terminal, "terminal number");
    }
    char path[4096] = {}, libraryVersion[64] = {};
    // Asked after the session's scope has closed the port: these two values describe the library,
    // not the pad.
    Check("QX_EPP_GetDLLVersion", QX_EPP_GetDLLVersion(path, libraryVersion));
    report.add("library_version", libraryVersion, "library version");
    report.add("library_path", path, "library path");
    return report.succeed();
}

int RunInit(ToolContext &tool, bool clearKeys) {
    PadSession session(tool);
    Check("QX_EPP_PinInitialization", QX_EPP_PinInitialization(clearKeys ? 1 : 0));
    tool.report().add("keys", clearKeys ? "cleared" : "kept", "the pad is initialised; keys");
    return tool.report().succeed();
}

int RunParam(ToolContext &tool, int parameter, int code) {
    PadSession session(tool);
    Check("QX_EPP_SetDesPara", QX_EPP_SetDesPara(parameter, code));
    tool.report().say("parameter " + std::to_string(parameter) + " set");
    return tool.report().succeed();
}

int RunTerminal(ToolContext &tool, const std::string &set) {
    std::string number;
    if (!set.empty()) {
        number = HexArgument(set, "--set");
        // Counted after HexArgument has dropped the blanks, so a number typed in groups is
        // accepted.
        if (number.size() != 16) throw UsageError("--set: the terminal number has 16 hex digits");
    }
    PadSession session(tool);
    char terminal[kResponseSize] = {};
    // A null number means nothing is to be set; either way the number the call hands back is what
    // gets reported.
    Check("QX_EPP_TerminalNum", QX_EPP_TerminalNum(number.empty() ? nullptr : number.c_str(), terminal));
    tool.report().add("terminal", terminal, "terminal number");
    return tool.report().succeed();
}

// ---- Keys ------------------------------------------------------------------------

int RunLoadMaster(ToolContext &tool, bool verify, std::optional<int> kind, int number, const std::string &keyArgument) {
    // The range of key numbers alone decides whether a load is verified; --verify must agree with
    // it. Asking for both keeps a mistyped number from silently choosing the other kind of load.
    const bool verified = number >= 0x40 && number <= 0x4F;
    if (verify && !verified) throw UsageError("--verify: a verified load uses key number 0x40 + NO (0x41 for master 1)");
    if (!verify && verified) throw UsageError("key number " + std::to_string(number) + " is a verified load: add --verify");
    std::string key = SecretArgument(keyArgument, "KEY");
    // A plain load says how long the new key is; a verified one how long the
    // key in the slot is, which "0" leaves to the pad.
    const int keyMode = kind ? *kind : verified ? 0 : static_cast<int>(key.size() / 16);
    char checkValue[16] = {};
    short result = 0;
    {
        PadSession session(tool);
        result = QX_EPP_PinLoadMasterKey(keyMode, number, key.c_str(), checkValue);
        // The result is checked only after the wipe, because Check throws on a refusal and would
        // skip it.
        Wipe(key);
        Check("QX_EPP_PinLoadMasterKey", result);
    }
    if (verified) {
        tool.report().add("check_value", checkValue, "check value");
    } else {
        tool.report().say("master key " + std::to_string(number) + " loaded");
    }
    return tool.report().succeed();
}

int RunLoadWork(ToolContext &tool, bool verify, bool sam, std::optional<int> kind, int master, int work,
                const std::string &cryptogramArgument) {
    // A verified WORK packs both numbers into one: 0x40 + 4 * master + working key. So 0x49 is
    // working key 1 of master 2, as (0x49 - 0x40) / 4 is 2 with 1 left over.
    const bool verified = work >= 0x40 && work <= 0x7F;
    if (verify && !verified) {
        char example[8];
        // The mask keeps the example within 0x40 to 0x7C whatever master was given; master 2 gives
        // 0x48.
        std::snprintf(example, sizeof example, "0x%02X", 0x40 + 4 * (master & 0x0F));
        throw UsageError(std::string("--verify: a verified load uses WORK = 0x40 + 4 * MASTER + working key (") +
                         example + " for working key 0 of master " + std::to_string(master) + ")");
    }
    if (!verify && verified) throw UsageError("WORK " + std::to_string(work) + " is a verified load: add --verify");
    // The master is named twice, in its own argument and inside WORK; a mismatch is refused before
    // the cryptogram is read or the port opened.
    if (verified && (work - 0x40) / 4 != master) {
        throw UsageError("WORK " + std::to_string(work) + " belongs to master key " + std::to_string((work - 0x40) / 4) +
                         ", not " + std::to_string(master));
    }
    std::string cryptogram = SecretArgument(cryptogramArgument, "CRYPTOGRAM");
    // --sam takes precedence over a given kind, and with neither the mode is 0.
    const int keyMode = sam ? 4 : kind.value_or(0);
    char checkValue[16] = {};
    {
        PadSession session(tool);
        const short result = QX_EPP_PinLoadWorkKey(keyMode, master, work, cryptogram.c_str(), checkValue);
        // Wiped before the check for the same reason as the master key: a refusal leaves by
        // exception.
        Wipe(cryptogram);
        Check("QX_EPP_PinLoadWorkKey", result);
    }
    if (verified) {
        tool.report().add("check_value", checkValue, "check value");
    } else {
        tool.report().say("working key " + std::to_string(work) + " of master key " + std::to_string(master) + " loaded");
    }
    return tool.report().succeed();
}

// ---- PIN entry -------------------------------------------------------------------

namespace {

struct PinFormat {
    int code;         // DES parameter 4
    bool needsPan;    // the block mixes in the account digits
};

const std::map<std::string, PinFormat> &PinFormats() {
    static const std::map<std::string, PinFormat> formats = {
        {"iso0", {QX_EPP_PIN_ISO0, true}},    {"iso1", {QX_EPP_PIN_ISO1, false}},
        {"iso2", {QX_EPP_PIN_ISO2, false}},   {"iso3", {QX_EPP_PIN_ISO3, true}},
        {"ascii", {QX_EPP_PIN_ASCII, false}}, {"ibm3624", {QX_EPP_PIN_IBM3624, false}},
    };
    return formats;
}

// Where the '*' of each digit goes: stdout for people, stderr on a terminal
// with --json (stdout then holds the one JSON object only).
std::FILE *EchoStream(const Report &report) {
    if (!report.json()) return stdout;
    // With --json and stderr not on a terminal there is no place for the echo; the null result
    // makes Echo do nothing.
    return isatty(STDERR_FILENO) ? stderr : nullptr;
}

void Echo(std::FILE *stream, const char *text) {
    if (stream == nullptr) return;
    std::fputs(text, stream);
    std::fflush(stream);
}

// A PIN entry that ends without its block being read (Cancel, Ctrl-C, a
// time-out, a failure) leaves nothing behind: the keypad is closed and the
// block the pad could still build from the digits entered is read and dropped.
// With 1 to 3 digits the pad has no block to give and keeps them; opening
// plain-text mode makes it forget them.
class PinEntry {
public:
    // If opening fails, the constructor throws and the destructor's cleanup is skipped, as no
    // entry has begun.
    PinEntry() { Check("QX_EPP_OpenKeyVoic", QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PIN)); }
    ~PinEntry() {
        // The keypad closes first, so no further digit can come in while the block is read and
        // dropped. Results here are not turned into exceptions, since the destructor may be
        // running because of one.
        QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
        if (blockRead_) return;
        char dropped[32] = {};
        const short read = QX_EPP_PinReadPin(0, dropped);
        explicit_bzero(dropped, sizeof dropped);
        if (read == QX_EPP_E_STATUS_B5) {  // the pad holds fewer than 4 digits
            // Switching to plain-text mode is what clears the leftover digits; the keypad is then
            // closed again so that it does not stay open in that mode.
            QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PLAIN);
            QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
        }
    }
    PinEntry(const PinEntry &) = delete;
    PinEntry &operator=(const PinEntry &) = delete;
    std::string readBlock(int kind) {
        char block[32] = {};
        const short result = QX_EPP_PinReadPin(kind, block);
        // Set before the check: if Check throws, the destructor must find the flag set and not try
        // to read a second time.
        blockRead_ = true;  // a failed read has consumed the PIN as well
        Check("QX_EPP_PinReadPin", result);
        return block;
    }

private:
    bool blockRead_ = false;
};

}  // namespace

int RunPin(ToolContext &tool, const PinOptions &options) {
    // at() throws std::out_of_range for a name that is not in the table, so the format must have
    // been validated before this point.
    const PinFormat format = PinFormats().at(options.format);
    std::string pan;
    if (format.needsPan) {
        if (options.pan.empty()) throw UsageError("--format " + options.format + " needs the card number: --pan DIGITS");
        pan = HexArgument(options.pan, "--pan");
    }
    Report &report = tool.report();
    std::FILE *echo = EchoStream(report);
    // From here the order matters: keys, block format and card number are set before the keypad
    // opens, and `entry` comes after `session` so that its cleanup still has the port.
    PadSession session(tool);
    SelectKeys(options.keys);
    Check("QX_EPP_SetDesPara", QX_EPP_SetDesPara(QX_EPP_PARA_PIN_FORMAT, format.code));
    if (format.needsPan) Check("QX_EPP_PinLoadCardNo", QX_EPP_PinLoadCardNo(pan.c_str()));
    PinEntry entry;
    // PIN mode 0: the block takes the format just set with parameter 4.
    Check("QX_EPP_PinStartAdd", QX_EPP_PinStartAdd(options.length, 1, 0, 0, options.timeout));
    if (!report.json() && isatty(STDERR_FILENO)) {
        std::fprintf(stderr, "Enter the PIN on the pad: Confirm ends, Correct clears, Cancel stops.\n");
    }
    // The pad gives up by itself after its time-out and says nothing: wait a little longer.
    const auto deadline = Clock::now() + std::chrono::seconds((options.timeout > 0 ? options.timeout : 30) + 3);
    int digits = 0;
    for (;;) {
        if (Interrupted()) {
            Echo(echo, "\n");
            report.set("interrupted", true);
            return report.unfinished("interrupted: the PIN entry is cancelled, keypad and port closed", kExitInterrupted);
        }
        if (Clock::now() > deadline) {
            Echo(echo, "\n");
            throw PadFailure{"QX_EPP_PinReportPressed", -8, "the PIN entry timed out on the pad"};
        }
        char key[4] = {};
        // Waits for one slice at most. Any result other than OK counts as no key yet, so a lasting
        // error also ends at the deadline and not here; the short slice keeps Ctrl-C responsive.
        if (QX_EPP_PinReportPressed(key, kKeyWaitSliceMs) != QX_EPP_OK) continue;
        // Through unsigned char, so that a code of 0x80 or above does not turn negative and miss
        // the comparisons.
        const int report_ = static_cast<unsigned char>(key[0]);
        if (report_ == QX_EPP_KEY_REPLY_END) continue;
        if (report_ == QX_EPP_KEY_DIGIT) {
            ++digits;
            Echo(echo, "*");
        } else if (report_ == QX_EPP_KEY_CORRECT) {
            // The count must follow the pad, which drops the digits on Correct; otherwise Confirm
            // could be accepted with too few of them.
            digits = 0;
            Echo(echo, " Correct ");
        } else if (report_ == QX_EPP_KEY_CANCEL) {
            Echo(echo, " Cancel\n");
            report.set("cancelled", true);
            // Returning without readBlock leaves it to the destructor of `entry` to close the
            // keypad and drop what was entered.
            return report.unfinished("the PIN entry was cancelled on the pad", kExitRefused);
        } else if (report_ == QX_EPP_KEY_CONFIRM) {
            // With fewer than 4 digits the loop goes on and the count is kept: after 3 digits and
            // Confirm, one more digit and Confirm are enough.
            if (digits >= 4) break;
            Echo(echo, " (at least 4 digits) ");
        }
    }
    Echo(echo, "\n");
    report.add("pin_block", entry.readBlock(options.keys.kind), "PIN block");
    return report.succeed();
}

// ---- Data and MACs ---------------------------------------------------------------

int RunCipher(ToolContext &tool, bool encrypt, const KeySelection &keys, bool cbc, const DataInput &input,
              const std::string &outFile) {
    const std::string data = DataOf(input);
    // One character more than the data, for the terminator the library writes; the resize after
    // the session cuts it off again, the result being as long as the input.
    std::string output(data.size() + 1, '\0');
    {
        PadSession session(tool);
        SelectKeys(keys);
        const int segments = Segments(data.size(), kSegmentDigits);
        SegmentProgress progress(tool, encrypt ? "encrypt" : "decrypt", encrypt ? 0x36 : 0x37, segments,
                                 2 * data.size() + 20 * static_cast<std::size_t>(segments));
        const int mode = cbc ? 1 : 0;
        if (encrypt) {
            Check("QX_EPP_PinAdd", QX_EPP_PinAdd(keys.kind, mode, data.c_str(), output.data()));
        } else {
            Check("QX_EPP_PinUnAdd", QX_EPP_PinUnAdd(keys.kind, mode, data.c_str(), output.data()));
        }
    }
    output.resize(data.size());
    Report &report = tool.report();
    if (outFile.empty()) {
        report.add("data", output, "data");
    } else {
        // Opened only after the pad has delivered, so a refused command leaves an existing file as
        // it was.
        std::ofstream file(outFile, std::ios::binary | std::ios::trunc);
        if (!(file << output << "\n")) throw UsageError("cannot write " + outFile);
        report.add("out", outFile, "written to");
        report.add("digits", output.size(), "digits");
    }
    return report.succeed();
}

int RunMac(ToolContext &tool, int mode, const KeySelection &keys, const DataInput &input) {
    const std::string data = DataOf(input);
    char mac[32] = {};
    {
        PadSession session(tool);
        SelectKeys(keys);
        const std::size_t padded = PaddedMacDigits(data.size(), mode);
        const bool macCommand = mode == 1 || mode == 3;
        // The bar needs the number of replies to expect. Modes 1 and 3 send the padded data in
        // segments of 464 digits (480 digits make 2), mode 5 runs it through encryption in
        // segments of 240, and the remaining modes count as two encryption replies.
        const int segments = macCommand ? Segments(padded, kMacSegmentDigits) : mode == 5 ? Segments(padded, kSegmentDigits) : 2;
        // The command number must match the mode, 0x41 for modes 1 and 3 and 0x36 otherwise, or
        // the bar would stay at zero.
        SegmentProgress progress(tool, "MAC", macCommand ? 0x41 : 0x36, segments,
                                 (mode == 5 ? 2 : 1) * padded + 20 * static_cast<std::size_t>(segments));
        Check("QX_EPP_PinCalMAC", QX_EPP_PinCalMAC(keys.kind, mode, data.c_str(), mac));
    }
    tool.report().add("mac", mac, "MAC");
    return tool.report().succeed();
}

// ---- IC card -------------------------------------------------------------------------

int RunCardPower(ToolContext &tool, bool on) {
    PadSession session(tool);
    if (on) {
        char answer[kResponseSize] = {};
        Check("QX_EPP_ICOnPower", QX_EPP_ICOnPower(answer));
        tool.report().add("answer", answer, "answer to reset");
    } else {
        Check("QX_EPP_ICDownPower", QX_EPP_ICDownPower());
        tool.report().say("card powered down");
    }
    return tool.report().succeed();
}

int RunCardApdu(ToolContext &tool, const std::string &apduArgument) {
    const std::string apdu = HexArgument(apduArgument, "APDU");
    // Two hex digits make a byte, so an odd count is refused before the port is opened.
    if (apdu.size() % 2 != 0) throw UsageError("APDU: an odd number of hex digits");
    char response[kResponseSize] = {};
    {
        PadSession session(tool);
        Check("QX_EPP_ICControl", QX_EPP_ICControl(apdu.c_str(), response));
    }
    const std::string text = response;
    tool.report().add("response", text, "response");
    // The status word is the last two bytes of the response: "6F009000" gives "9000". A shorter
    // response adds no such field.
    if (text.size() >= 4) tool.report().add("sw", text.substr(text.size() - 4), "status word");
    return tool.report().succeed();
}

int RunCardSlot(ToolContext &tool, int slot, const std::vector<int> &set) {
    PadSession session(tool);
    if (!set.empty()) {
        // A non-empty `set` must hold two numbers, the slot and its type. Setting returns at once,
        // and `slot` is then not used.
        Check("QX_EPP_SetICType", QX_EPP_SetICType(set[0], set[1]));
        tool.report().say("slot " + std::to_string(set[0]) + " set");
        return tool.report().succeed();
    }
    char type[kResponseSize] = {};
    Check("QX_EPP_ReadICType", QX_EPP_ReadICType(slot, type));
    const std::string text = type;
    tool.report().add("slot", text.substr(0, 2), "slot");
    // Digits 1 and 2 are the slot, 3 and 4 the type: "0102" gives slot 01 and type 02. A reply of
    // fewer than 4 characters leaves the type empty.
    tool.report().add("type", text.size() >= 4 ? text.substr(2, 2) : "", "type");
    return tool.report().succeed();
}

// ---- Keypad ----------------------------------------------------------------------

namespace {

// The code of each named key; an unknown name is a usage error before anything is sent.
std::vector<int> KeyCodes(const std::vector<std::string> &names) {
    std::vector<int> codes;
    for (const std::string &name : names) {
        const auto code = KeyCodeByName(name);
        if (!code) throw UsageError("no key named '" + name + "' (0-9, *, ., A-H, blank, confirm, correct, cancel)");
        codes.push_back(*code);
    }
    return codes;
}

// A key switch toggles: switch again when the key was already as wanted.
void SwitchKey(Report &report, int code, bool block) {
    const short wanted = block ? QX_EPP_OK_KEY_BLOCKED : QX_EPP_OK_KEY_ENABLED;
    // The call reports the state the key has after the toggle. To block a key that was already
    // blocked, the first call answers enabled and the second brings it back to blocked.
    short result = QX_EPP_OpenKeyVoic(code + QX_EPP_KEY_SWITCH);
    if (result == QX_EPP_OK_KEY_BLOCKED || result == QX_EPP_OK_KEY_ENABLED) {
        if (result != wanted) result = QX_EPP_OpenKeyVoic(code + QX_EPP_KEY_SWITCH);
    }
    // Reached with an error code from either call, or when the second toggle still did not give
    // the wanted state.
    if (result != wanted) throw PadFailure{"QX_EPP_OpenKeyVoic", result, "switching key " + KeyLabel(code)};
    report.add("key_" + KeyLabel(code), block ? "blocked" : "enabled", "key " + KeyLabel(code));
}

}  // namespace

int RunKeypad(ToolContext &tool, const std::vector<std::string> &block, const std::vector<std::string> &enable) {
    Report &report = tool.report();
    const std::vector<int> toBlock = KeyCodes(block), toEnable = KeyCodes(enable);
    PadSession session(tool);
    if (!toBlock.empty() || !toEnable.empty()) {
        for (const int code : toBlock) SwitchKey(report, code, true);
        // Enabling comes second, so a key named in both lists ends up enabled.
        for (const int code : toEnable) SwitchKey(report, code, false);
        return report.succeed();
    }
    // Declared after the session, so that leaving by Cancel, by Ctrl-C or by an exception closes
    // the keypad before the port.
    OpenKeypad keypad(QX_EPP_KEYPAD_PLAIN);
    if (!report.json() && isatty(STDERR_FILENO)) std::fprintf(stderr, "Press keys on the pad; Cancel ends.\n");
    nlohmann::ordered_json keys = nlohmann::ordered_json::array();
    for (;;) {
        if (Interrupted()) {
            report.set("keys", keys);
            return report.unfinished("interrupted: keypad and port closed", kExitInterrupted);
        }
        char key[4] = {};
        if (QX_EPP_PinReportPressed(key, kKeyWaitSliceMs) != QX_EPP_OK) continue;
        const int code = static_cast<unsigned char>(key[0]);
        if (code == QX_EPP_KEY_REPLY_END) continue;
        // Recorded before the test for Cancel, so the list ends with the Cancel key itself. say()
        // prints for people only; scripts get the whole list from the field set at the end.
        keys.push_back(KeyLabel(code));
        report.say(KeyLabel(code));
        if (code == QX_EPP_KEY_CANCEL) break;
    }
    report.set("keys", keys);
    return report.succeed();
}

// ---- Without a pad ---------------------------------------------------------------

int RunSoftwareDes(ToolContext &tool, bool encrypt, const std::string &keyArgument, const std::string &dataArgument) {
    std::string key = SecretArgument(keyArgument, "KEY");
    // The data takes the same forms as the key, "@FILE" and "-" included. With "-" for both, the
    // key is the first line of stdin and the data the second, as only one line is read at a time.
    const std::string data = SecretArgument(dataArgument, "DATA");
    auto lengthOk = [](const std::string &hex) { return hex.size() == 16 || hex.size() == 32 || hex.size() == 48; };
    if (!lengthOk(key) || !lengthOk(data)) {
        Wipe(key);
        throw UsageError("KEY and DATA each have 16, 32 or 48 hex digits");
    }
    // Room enough for the longest result: the data is limited to 48 digits, plus a terminator.
    char result[64] = {};
    (encrypt ? QX_EPP_Des : QX_EPP_Undes)(data.c_str(), key.c_str(), result);
    Wipe(key);
    tool.report().add("data", result, "data");
    return tool.report().succeed();
}

int RunTraceDecode(ToolContext &tool, const std::string &file) {
    Report &report = tool.report();
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    // Called for each decoded line: printed straight away for people, collected for --json so that
    // stdout carries a single object.
    TraceDecoder decoder([&](const std::string &line) {
        if (report.json()) {
            lines.push_back(line);
        } else {
            std::printf("%s\n", line.c_str());
        }
    });
    decoder.feed(ReadWholeFile(file));
    // Comes before the counts are read, so that they include whatever the decoder does at the end
    // of the input.
    decoder.finish();
    report.add("frames", decoder.frames(), "frames");
    report.add("warnings", decoder.warnings(), "warnings");
    report.set("lines", lines);
    return report.succeed();
}

int RunResult(ToolContext &tool, int code) {
    tool.report().add("code", code, "code");
    // The library takes a short, so a code outside that range is narrowed for the text while the
    // reported `code` keeps the value given.
    tool.report().add("text", QX_EPP_ResultText(static_cast<short>(code)), "text");
    return tool.report().succeed();
}

}  // namespace qxtool
