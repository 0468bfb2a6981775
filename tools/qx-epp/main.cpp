// SPDX-License-Identifier: Apache-2.0
// qx-epp: the field engineer's command-line tool for the PIN pad, built on
// the library's public C API alone (as any integrator's program is).
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "QX_EPP_API.h"
#include "commands.h"

namespace {

using namespace qxtool;

constexpr const char *kToolVersion = QX_EPP_TOOL_VERSION;

const char kFooter[] = R"(Numbers are decimal or 0x hex: 68 and 0x44 are the same.
Key numbers are passed as the library's calls take them:
  load-master NO             0-15; with --verify 0x40 + master (0x41: master 1)
  load-work MASTER WORK      WORK 0-3; with --verify 0x40 + 4 * MASTER + working key
                             (working key 0 of master 1: load-work --verify 1 0x44 ..., or 68)
  --master M --work W        as QX_EPP_ActivWorkPin: --master 1 --work 0 is working key 0 of master 1
  --kind K                   the calls' iKMode: 0 as the pad is set; 1, 2, 3 working key of
                             8, 16, 24 bytes; 4, 5, 6 master key of 8, 16, 24 bytes
Keys: hex digits, @FILE (a file only you can read) or - (stdin, not echoed).
Exit status: 0 success, 1 the library or the pad said no (code and text on stderr),
2 a usage error, 130 interrupted by Ctrl-C (keypad and port closed).)";

std::string VersionText() {
    char path[4096] = {}, version[64] = {};
    const short result = QX_EPP_GetDLLVersion(path, version);
    std::string text = std::string("qx-epp ") + kToolVersion + "\nlibrary " + (result == 0 ? version : "version unknown");
    if (path[0] != '\0') text += " (" + std::string(path) + ")";
    return text;
}

// The command that runs once parsing is done.
using Command = std::function<int(ToolContext &)>;

void AddKeySelection(CLI::App *command, KeySelection &keys) {
    command->add_option("--master", keys.master, "master key number, as QX_EPP_ActivWorkPin takes it")
        ->transform(DecimalOrHex())
        ->capture_default_str();
    command->add_option("--work", keys.work, "working key number, as QX_EPP_ActivWorkPin takes it")
        ->transform(DecimalOrHex())
        ->capture_default_str();
    command->add_option("--kind", keys.kind, "key kind, the calls' iKMode (0: as the pad is set)")
        ->transform(DecimalOrHex())
        ->capture_default_str();
}

void AddDataInput(CLI::App *command, DataInput &input) {
    auto *hex = command->add_option("HEX", input.hex, "the data as hex digits");
    auto *in = command->add_option("--in", input.inFile, "read the data (hex text) from FILE, - for stdin");
    hex->excludes(in);
}

// --json among the options, also when parsing them failed.
bool JsonAsked(int argc, char **argv) {
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--json") return true;
    }
    return false;
}

int ReportUsageError(CLI::App &app, const CLI::ParseError &error, bool json) {
    app.exit(error);
    return UsageFailure(json, error.what());
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"qx-epp: drive the encrypting PIN pad from the command line", "qx-epp"};
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    GlobalOptions global;
    app.add_option("--port", global.port, "serial port number (1 = COM1; see QX_EPP_COM<N>)")
        ->transform(DecimalOrHex())
        ->envname("QX_EPP_PORT")
        ->capture_default_str();
    app.add_option("--baud", global.baud, "line rate")->transform(DecimalOrHex())->capture_default_str();
    app.add_flag("--json", global.json, "print one JSON object on stdout");
    app.add_flag("--verbose", global.verbose, "show the frames on the line (stderr), masked as in the wire trace");
    app.add_flag_callback(
        "--version",
        [] {
            std::printf("%s\n", VersionText().c_str());
            throw CLI::Success();
        },
        "print the tool's and the library's versions");

    Command command;
    auto set = [&command](Command c) { return [&command, c] { command = c; }; };

    app.add_subcommand("info", "the pad's version record, terminal number, library version and path")
        ->final_callback(set([](ToolContext &t) { return RunInfo(t); }));

    static bool clearKeys = false;
    auto *init = app.add_subcommand("init", "initialise the pad");
    init->add_flag("--clear-keys", clearKeys, "also clear every key (mode 1)");
    init->final_callback(set([](ToolContext &t) { return RunInit(t, clearKeys); }));

    static int parameter = 0, code = 0;
    auto *param = app.add_subcommand("param", "set one DES parameter: param P F");
    param->add_option("P", parameter, "parameter")->required()->transform(DecimalOrHex());
    param->add_option("F", code, "its code")->required()->transform(DecimalOrHex());
    param->final_callback(set([](ToolContext &t) { return RunParam(t, parameter, code); }));

    static bool verifyMaster = false;
    static std::optional<int> masterKind;
    static int masterNumber = 0;
    static std::string masterKey;
    auto *loadMaster = app.add_subcommand("load-master", "load a master key; a verified load prints its check value");
    loadMaster->add_flag("--verify", verifyMaster, "a verified load (NO 0x40-0x4F): the pad answers a check value");
    loadMaster->add_option("--kind", masterKind,
                           "iKMode: the key's length (1, 2, 3; default from KEY), or for --verify the length of "
                           "the key in the slot (default 0: the pad's own setting)")
        ->transform(DecimalOrHex());
    loadMaster->add_option("NO", masterNumber, "key number: 0-15, or 0x40 + number with --verify")
        ->required()
        ->transform(DecimalOrHex());
    loadMaster->add_option("KEY", masterKey, "the key: hex, @FILE or -")->required();
    loadMaster->final_callback(set([](ToolContext &t) {
        return RunLoadMaster(t, verifyMaster, masterKind, masterNumber, masterKey);
    }));

    static bool verifyWork = false, sam = false;
    static std::optional<int> workKind;
    static int workMaster = 0, workNumber = 0;
    static std::string cryptogram;
    auto *loadWork = app.add_subcommand("load-work", "load a working key, encrypted under its master key");
    loadWork->add_flag("--verify", verifyWork, "a verified load (WORK 0x40 + 4 * MASTER + key): prints the check value");
    loadWork->add_flag("--sam", sam, "have the pad's SAM card transform the key (iKMode 4)");
    loadWork->add_option("--kind", workKind,
                         "iKMode: bytes of the master key that decrypt (1, 2, 3; default 0: the pad's own setting)")
        ->transform(DecimalOrHex());
    loadWork->add_option("MASTER", workMaster, "master key number 0-15")->required()->transform(DecimalOrHex());
    loadWork->add_option("WORK", workNumber, "working key number as QX_EPP_PinLoadWorkKey takes it: 0-3, or 0x40 + "
                                             "4 * MASTER + key with --verify (0x44 = 68: master 1, key 0)")
        ->required()
        ->transform(DecimalOrHex());
    loadWork->add_option("CRYPTOGRAM", cryptogram, "the key encrypted under the master key: hex, @FILE or -")
        ->required();
    loadWork->final_callback(set([](ToolContext &t) {
        return RunLoadWork(t, verifyWork, sam, workKind, workMaster, workNumber, cryptogram);
    }));

    static PinOptions pin;
    auto *pinCommand = app.add_subcommand("pin", "run a PIN entry and print the encrypted PIN block");
    AddKeySelection(pinCommand, pin.keys);
    pinCommand->add_option("--format", pin.format, "PIN block format")
        ->check(CLI::IsMember({"iso0", "iso1", "iso2", "iso3", "ascii", "ibm3624"}))
        ->capture_default_str();
    pinCommand->add_option("--pan", pin.pan, "the card number (iso0 and iso3 need it)");
    pinCommand->add_option("--length", pin.length, "most PIN digits")->transform(DecimalOrHex())->capture_default_str();
    pinCommand->add_option("--timeout", pin.timeout, "the pad's entry time-out, seconds")
        ->transform(DecimalOrHex())
        ->capture_default_str();
    pinCommand->final_callback(set([](ToolContext &t) { return RunPin(t, pin); }));

    for (const bool encrypt : {true, false}) {
        struct Cipher {
            KeySelection keys;
            bool cbc = false;
            DataInput input;
            std::string out;
        };
        static Cipher ciphers[2];
        Cipher &c = ciphers[encrypt ? 0 : 1];
        auto *sub = app.add_subcommand(encrypt ? "encrypt" : "decrypt",
                                       encrypt ? "have the pad encrypt data" : "have the pad decrypt data");
        AddKeySelection(sub, c.keys);
        sub->add_flag("--cbc", c.cbc, "CBC across the whole data (default ECB)");
        AddDataInput(sub, c.input);
        sub->add_option("--out", c.out, "write the result to FILE");
        sub->final_callback(set([&c, encrypt](ToolContext &t) { return RunCipher(t, encrypt, c.keys, c.cbc, c.input, c.out); }));
    }

    static int macMode = 0;
    static KeySelection macKeys;
    static DataInput macInput;
    auto *mac = app.add_subcommand("mac", "have the pad compute a MAC");
    mac->add_option("--mode", macMode, "1 X9.19, 2 SAM card algorithm, 3 PBOC, 4 UnionPay, 5 CBC MAC")
        ->required()
        ->check(CLI::Range(1, 5));
    AddKeySelection(mac, macKeys);
    AddDataInput(mac, macInput);
    mac->final_callback(set([](ToolContext &t) { return RunMac(t, macMode, macKeys, macInput); }));

    auto *card = app.add_subcommand("card", "the IC card in the pad's current slot");
    card->require_subcommand(1);
    card->add_subcommand("on", "power the card up; prints its answer to reset")
        ->final_callback(set([](ToolContext &t) { return RunCardPower(t, true); }));
    card->add_subcommand("off", "power the card down")->final_callback(set([](ToolContext &t) { return RunCardPower(t, false); }));
    static std::string apdu;
    auto *apduCommand = card->add_subcommand("apdu", "send a command APDU; prints the response and its status word");
    apduCommand->add_option("HEX", apdu, "the APDU")->required();
    apduCommand->final_callback(set([](ToolContext &t) { return RunCardApdu(t, apdu); }));
    static int slot = 0;
    static std::vector<int> slotSet;
    auto *slotCommand = card->add_subcommand("slot", "read a slot's card type (0: the current slot), or --set it");
    slotCommand->add_option("SLOT", slot, "slot to read (default 0: the current one)")->transform(DecimalOrHex());
    slotCommand->add_option("--set", slotSet, "set SLOT's card type TYPE (0x88: CPU card) and make it current")
        ->expected(2)
        ->type_name("SLOT TYPE")
        ->transform(DecimalOrHex());
    slotCommand->final_callback(set([](ToolContext &t) { return RunCardSlot(t, slot, slotSet); }));

    static std::vector<std::string> block, enable;
    auto *keypad = app.add_subcommand(
        "keypad", "plain-text mode: prints each key until Cancel or Ctrl-C; or block and enable single keys");
    keypad->add_option("--block", block, "block these keys (0-9, *, ., A-H, blank, confirm, correct, cancel)");
    keypad->add_option("--enable", enable, "enable these keys again");
    keypad->final_callback(set([](ToolContext &t) { return RunKeypad(t, block, enable); }));

    static std::string terminalSet;
    auto *terminal = app.add_subcommand("terminal", "read the terminal number, or --set it");
    terminal->add_option("--set", terminalSet, "write this terminal number (16 hex digits)");
    terminal->final_callback(set([](ToolContext &t) { return RunTerminal(t, terminalSet); }));

    for (const bool encrypt : {true, false}) {
        static std::string desKey[2], desData[2];
        const int i = encrypt ? 0 : 1;
        auto *sub = app.add_subcommand(encrypt ? "des" : "undes",
                                       encrypt ? "the software DES: encrypt DATA under KEY (no pad needed)"
                                               : "the software DES: decrypt DATA under KEY (no pad needed)");
        sub->add_option("KEY", desKey[i], "16, 32 or 48 hex digits, @FILE or -")->required();
        sub->add_option("DATA", desData[i], "16, 32 or 48 hex digits (one to three blocks), @FILE or -")->required();
        sub->final_callback(set([i, encrypt](ToolContext &t) { return RunSoftwareDes(t, encrypt, desKey[i], desData[i]); }));
    }

    static std::string traceFile;
    auto *trace = app.add_subcommand("trace", "the library's wire trace");
    trace->require_subcommand(1);
    auto *decode = trace->add_subcommand("decode", "explain every frame of a wire trace (LogMMDD.txt)");
    decode->add_option("FILE", traceFile, "the trace, or - for stdin")->required();
    decode->final_callback(set([](ToolContext &t) { return RunTraceDecode(t, traceFile); }));

    static int resultCode = 0;
    auto *result = app.add_subcommand("result", "the text of a result code");
    result->add_option("CODE", resultCode, "the code, such as -8")->required()->transform(DecimalOrHex());
    result->final_callback(set([](ToolContext &t) { return RunResult(t, resultCode); }));

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &success) {
        return app.exit(success);
    } catch (const CLI::RequiredError &error) {
        // An unknown word before the subcommand makes the subcommand look
        // missing: name the word instead.
        if (app.remaining().empty()) return ReportUsageError(app, error, JsonAsked(argc, argv));
        return ReportUsageError(app, CLI::ExtrasError(app.remaining()), JsonAsked(argc, argv));
    } catch (const CLI::ParseError &error) {
        return ReportUsageError(app, error, JsonAsked(argc, argv));
    }

    CatchInterrupts();
    try {
        ToolContext tool(global);
        try {
            return command(tool);
        } catch (const PadFailure &failure) {
            return tool.report().fail(failure);
        }
    } catch (const InterruptedByUser &) {
        std::fprintf(stderr, "qx-epp: interrupted: nothing was sent\n");
        return kExitInterrupted;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "qx-epp: %s\nRun with --help for more information.\n", error.what());
        return UsageFailure(global.json, error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "qx-epp: %s\n", error.what());
        return kExitRefused;
    }
}
