// SPDX-License-Identifier: Apache-2.0
// qx-epp: the field engineer's command-line tool for the PIN pad. It calls the
// library through its public C API alone, as any integrator's program does;
// its trace decoder also reads the library's wire tables (header-only).
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QX_EPP_API.h"
#include "commands.h"

namespace {

using namespace qxtool;

// The macro has to expand to a string literal, since VersionText appends the result to a
// std::string.
constexpr const char *kToolVersion = QX_EPP_TOOL_VERSION;

// A raw string: line breaks and column spacing reach the terminal as typed here. The exit statuses
// it lists restate what main returns, so change the two together. The verified number in the
// example works out as 0x40 + 4 * 1 + 0 = 0x44, which is 68.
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

// Builds the two-line text for --version. A failing library call does not stop it: the version is
// replaced by "version unknown", and the path is added whenever the call left one, whatever the
// result was.
std::string VersionText() {
    // Zero-filled, so path reads as an empty string if the call writes nothing. The call is handed
    // no lengths, so both arrays must stay large enough for what the library writes.
    char path[4096] = {}, version[64] = {};
    const short result = QX_EPP_GetDLLVersion(path, version);
    std::string text = std::string("qx-epp ") + kToolVersion + "\nlibrary " + (result == 0 ? version : "version unknown");
    if (path[0] != '\0') text += " (" + std::string(path) + ")";
    return text;
}

// The command that runs once parsing is done.
using Command = std::function<int(ToolContext &)>;

// Binds three options straight to the fields of keys, which must therefore outlive the parser;
// callers pass a member of the options block their callback holds. The transform works on the
// typed text before CLI11 converts it to int.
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

// Adds the two ways to give data. Neither is required, so a command line with neither passes the
// parser and the command receives a DataInput with both strings empty.
void AddDataInput(CLI::App *command, DataInput &input) {
    auto *hex = command->add_option("HEX", input.hex, "the data as hex digits");
    auto *in = command->add_option("--in", input.inFile, "read the data (hex text) from FILE, - for stdin");
    // CLI11 makes the exclusion work both ways: giving HEX and --in together is a usage error in
    // either order.
    hex->excludes(in);
}

// Each subcommand adds itself to the parser with the options it keeps (held
// by its callback, so they live as long as the parser) and, once parsing is
// done, names the command to run.
using Registration = void (*)(CLI::App &app, Command &command);

// Once `sub` is parsed, `run` is the command.
void RunsAs(CLI::App *sub, Command &command, Command run) {
    // Stores the command instead of running it, so no pad work starts inside the parser and main
    // can run it under its own error handling. The callback keeps a reference to command, which
    // must still exist while parsing runs; run is moved in because this function returns long
    // before then.
    sub->final_callback([&command, run = std::move(run)] { command = run; });
}

void RegisterInfo(CLI::App &app, Command &command) {
    RunsAs(app.add_subcommand("info", "the pad's version record, terminal number, library version and path"), command,
           [](ToolContext &t) { return RunInfo(t); });
}

void RegisterInit(CLI::App &app, Command &command) {
    // On the heap because the parser writes to it after this function has returned. It starts
    // false, so init without the flag passes false to RunInit.
    auto clearKeys = std::make_shared<bool>(false);
    auto *init = app.add_subcommand("init", "initialise the pad");
    init->add_flag("--clear-keys", *clearKeys, "also clear every key (mode 1)");
    RunsAs(init, command, [clearKeys](ToolContext &t) { return RunInit(t, *clearKeys); });
}

void RegisterParam(CLI::App &app, Command &command) {
    struct Options {
        int parameter = 0, code = 0;
    };
    auto o = std::make_shared<Options>();
    auto *param = app.add_subcommand("param", "set one DES parameter: param P F");
    // Positionals are filled in the order they are added: "param 1 0x10" gives parameter 1 and
    // code 16. Swapping these two lines would swap their meaning on the command line.
    param->add_option("P", o->parameter, "parameter")->required()->transform(DecimalOrHex());
    param->add_option("F", o->code, "its code")->required()->transform(DecimalOrHex());
    RunsAs(param, command, [o](ToolContext &t) { return RunParam(t, o->parameter, o->code); });
}

// Passes everything on as typed. The 0x40 of a verified load is not added here: "load-master
// --verify 0x41 KEY" hands RunLoadMaster verify = true and number = 65.
void RegisterLoadMaster(CLI::App &app, Command &command) {
    struct Options {
        bool verify = false;
        // Optional, so that RunLoadMaster can tell an omitted --kind from an explicit 0. The help
        // text gives the omitted case a different default for a plain and a verified load.
        std::optional<int> kind;
        int number = 0;
        std::string key;
    };
    auto o = std::make_shared<Options>();
    auto *loadMaster = app.add_subcommand("load-master", "load a master key; a verified load prints its check value");
    loadMaster->add_flag("--verify", o->verify, "a verified load (NO 0x40-0x4F): the pad answers a check value");
    loadMaster->add_option("--kind", o->kind,
                           "iKMode: the key's length (1, 2, 3; default from KEY), or for --verify the length of "
                           "the key in the slot (default 0: the pad's own setting)")
        ->transform(DecimalOrHex());
    loadMaster->add_option("NO", o->number, "key number: 0-15, or 0x40 + number with --verify")
        ->required()
        ->transform(DecimalOrHex());
    // The text is kept as typed, so @FILE and - reach RunLoadMaster unresolved. CLI11 takes a lone
    // - as a value, not as an option.
    loadMaster->add_option("KEY", o->key, "the key: hex, @FILE or -")->required();
    RunsAs(loadMaster, command,
           [o](ToolContext &t) { return RunLoadMaster(t, o->verify, o->kind, o->number, o->key); });
}

// MASTER is passed separately even when WORK already contains it. For working key 2 of master 1, a
// verified load takes MASTER 1 and WORK 0x40 + 4 + 2 = 0x46 (70); the parser does not compare the
// two.
void RegisterLoadWork(CLI::App &app, Command &command) {
    struct Options {
        bool verify = false, sam = false;
        std::optional<int> kind;
        int master = 0, number = 0;
        std::string cryptogram;
    };
    auto o = std::make_shared<Options>();
    auto *loadWork = app.add_subcommand("load-work", "load a working key, encrypted under its master key");
    loadWork->add_flag("--verify", o->verify, "a verified load (WORK 0x40 + 4 * MASTER + key): prints the check value");
    // The parser accepts --sam together with --kind, and RunLoadWork is given both.
    loadWork->add_flag("--sam", o->sam, "have the pad's SAM card transform the key (iKMode 4)");
    loadWork->add_option("--kind", o->kind,
                         "iKMode: bytes of the master key that decrypt (1, 2, 3; default 0: the pad's own setting)")
        ->transform(DecimalOrHex());
    loadWork->add_option("MASTER", o->master, "master key number 0-15")->required()->transform(DecimalOrHex());
    loadWork->add_option("WORK", o->number, "working key number as QX_EPP_PinLoadWorkKey takes it: 0-3, or 0x40 + "
                                            "4 * MASTER + key with --verify (0x44 = 68: master 1, key 0)")
        ->required()
        ->transform(DecimalOrHex());
    loadWork->add_option("CRYPTOGRAM", o->cryptogram, "the key encrypted under the master key: hex, @FILE or -")
        ->required();
    RunsAs(loadWork, command, [o](ToolContext &t) {
        return RunLoadWork(t, o->verify, o->sam, o->kind, o->master, o->number, o->cryptogram);
    });
}

void RegisterPin(CLI::App &app, Command &command) {
    // The defaults come from PinOptions itself, so changing them there changes the --help text
    // too.
    auto pin = std::make_shared<PinOptions>();
    auto *pinCommand = app.add_subcommand("pin", "run a PIN entry and print the encrypted PIN block");
    AddKeySelection(pinCommand, pin->keys);
    // The match is case-sensitive: "ISO0" is refused as a usage error.
    pinCommand->add_option("--format", pin->format, "PIN block format")
        ->check(CLI::IsMember({"iso0", "iso1", "iso2", "iso3", "ascii", "ibm3624"}))
        ->capture_default_str();
    // Not marked required, because the need depends on --format. With the default iso0 and no
    // --pan, the parser passes and RunPin gets an empty pan.
    pinCommand->add_option("--pan", pin->pan, "the card number (iso0 and iso3 need it)");
    pinCommand->add_option("--length", pin->length, "most PIN digits")->transform(DecimalOrHex())->capture_default_str();
    pinCommand->add_option("--timeout", pin->timeout, "the pad's entry time-out, seconds")
        ->transform(DecimalOrHex())
        ->capture_default_str();
    RunsAs(pinCommand, command, [pin](ToolContext &t) { return RunPin(t, *pin); });
}

void RegisterCiphers(CLI::App &app, Command &command) {
    // One pass per direction. Each pass makes its own Options, so encrypt and decrypt never write
    // to the same fields, and the callback copies the loop variable because it runs after the loop
    // has ended.
    for (const bool encrypt : {true, false}) {
        struct Options {
            KeySelection keys;
            bool cbc = false;
            DataInput input;
            std::string out;
        };
        auto o = std::make_shared<Options>();
        auto *sub = app.add_subcommand(encrypt ? "encrypt" : "decrypt",
                                       encrypt ? "have the pad encrypt data" : "have the pad decrypt data");
        AddKeySelection(sub, o->keys);
        sub->add_flag("--cbc", o->cbc, "CBC across the whole data (default ECB)");
        AddDataInput(sub, o->input);
        sub->add_option("--out", o->out, "write the result to FILE");
        RunsAs(sub, command,
               [o, encrypt](ToolContext &t) { return RunCipher(t, encrypt, o->keys, o->cbc, o->input, o->out); });
    }
}

void RegisterMac(CLI::App &app, Command &command) {
    struct Options {
        int mode = 0;
        KeySelection keys;
        DataInput input;
    };
    auto o = std::make_shared<Options>();
    auto *mac = app.add_subcommand("mac", "have the pad compute a MAC");
    // Required and limited to 1-5, so the initial 0 never reaches RunMac.
    mac->add_option("--mode", o->mode, "1 X9.19, 2 SAM card algorithm, 3 PBOC, 4 UnionPay, 5 CBC MAC")
        ->required()
        ->check(CLI::Range(1, 5));
    AddKeySelection(mac, o->keys);
    AddDataInput(mac, o->input);
    RunsAs(mac, command, [o](ToolContext &t) { return RunMac(t, o->mode, o->keys, o->input); });
}

// Adds a second level of subcommands. apdu and slot can share one Options block because a single
// run picks just one of them.
void RegisterCard(CLI::App &app, Command &command) {
    struct Options {
        std::string apdu;
        int slot = 0;
        std::vector<int> slotSet;
    };
    auto o = std::make_shared<Options>();
    auto *card = app.add_subcommand("card", "the IC card in the pad's current slot");
    // "card" alone is a usage error. It has no command of its own; the nested subcommand sets it.
    card->require_subcommand(1);
    RunsAs(card->add_subcommand("on", "power the card up; prints its answer to reset"), command,
           [](ToolContext &t) { return RunCardPower(t, true); });
    RunsAs(card->add_subcommand("off", "power the card down"), command,
           [](ToolContext &t) { return RunCardPower(t, false); });
    auto *apduCommand = card->add_subcommand("apdu", "send a command APDU; prints the response and its status word");
    apduCommand->add_option("HEX", o->apdu, "the APDU")->required();
    RunsAs(apduCommand, command, [o](ToolContext &t) { return RunCardApdu(t, o->apdu); });
    auto *slotCommand = card->add_subcommand("slot", "read a slot's card type (0: the current slot), or --set it");
    // Optional, so "card slot" alone asks for slot 0.
    slotCommand->add_option("SLOT", o->slot, "slot to read (default 0: the current one)")->transform(DecimalOrHex());
    // One --set takes exactly two values, each transformed on its own: "--set 2 0x88" gives {2,
    // 136}. Without it the vector stays empty, which lets RunCardSlot tell a read from a write.
    slotCommand->add_option("--set", o->slotSet, "set SLOT's card type TYPE (0x88: CPU card) and make it current")
        ->expected(2)
        ->type_name("SLOT TYPE")
        ->transform(DecimalOrHex());
    RunsAs(slotCommand, command, [o](ToolContext &t) { return RunCardSlot(t, o->slot, o->slotSet); });
}

void RegisterKeypad(CLI::App &app, Command &command) {
    struct Options {
        std::vector<std::string> block, enable;
    };
    auto o = std::make_shared<Options>();
    auto *keypad = app.add_subcommand(
        "keypad", "plain-text mode: prints each key until Cancel or Ctrl-C; or block and enable single keys");
    // A vector option takes several words in a row, as in "--block 1 2 --enable cancel". That
    // costs nothing here, because keypad has no positionals such a list could swallow. In a shell
    // that expands it, * needs quotes.
    keypad->add_option("--block", o->block, "block these keys (0-9, *, ., A-H, blank, confirm, correct, cancel)");
    keypad->add_option("--enable", o->enable, "enable these keys again");
    RunsAs(keypad, command, [o](ToolContext &t) { return RunKeypad(t, o->block, o->enable); });
}

void RegisterTerminal(CLI::App &app, Command &command) {
    // Stays empty without --set, which is how RunTerminal can tell reading from writing.
    auto number = std::make_shared<std::string>();
    auto *terminal = app.add_subcommand("terminal", "read the terminal number, or --set it");
    terminal->add_option("--set", *number, "write this terminal number (16 hex digits)");
    RunsAs(terminal, command, [number](ToolContext &t) { return RunTerminal(t, *number); });
}

void RegisterSoftwareDes(CLI::App &app, Command &command) {
    // Works like RegisterCiphers: separate Options and a copied direction for each of des and
    // undes. 16 hex digits are 8 bytes, one DES block, so 48 make three.
    for (const bool encrypt : {true, false}) {
        struct Options {
            std::string key, data;
        };
        auto o = std::make_shared<Options>();
        auto *sub = app.add_subcommand(encrypt ? "des" : "undes",
                                       encrypt ? "the software DES: encrypt DATA under KEY (no pad needed)"
                                               : "the software DES: decrypt DATA under KEY (no pad needed)");
        sub->add_option("KEY", o->key, "16, 32 or 48 hex digits, @FILE or -")->required();
        sub->add_option("DATA", o->data, "16, 32 or 48 hex digits (one to three blocks), @FILE or -")->required();
        RunsAs(sub, command, [o, encrypt](ToolContext &t) { return RunSoftwareDes(t, encrypt, o->key, o->data); });
    }
}

void RegisterTrace(CLI::App &app, Command &command) {
    auto file = std::make_shared<std::string>();
    auto *trace = app.add_subcommand("trace", "the library's wire trace");
    // "trace" alone is a usage error, as with card.
    trace->require_subcommand(1);
    auto *decode = trace->add_subcommand("decode", "explain every frame of a wire trace (LogMMDD.txt)");
    decode->add_option("FILE", *file, "the trace, or - for stdin")->required();
    RunsAs(decode, command, [file](ToolContext &t) { return RunTraceDecode(t, *file); });
}

void RegisterResult(CLI::App &app, Command &command) {
    auto code = std::make_shared<int>(0);
    auto *result = app.add_subcommand("result", "the text of a result code");
    // Codes can be negative, so DecimalOrHex has to let a minus sign through.
    result->add_option("CODE", *code, "the code, such as -8")->required()->transform(DecimalOrHex());
    RunsAs(result, command, [code](ToolContext &t) { return RunResult(t, *code); });
}

// In the order --help lists them.
constexpr Registration kSubcommands[] = {
    RegisterInfo,   RegisterInit,   RegisterParam,    RegisterLoadMaster,  RegisterLoadWork,
    RegisterPin,    RegisterCiphers, RegisterMac,     RegisterCard,        RegisterKeypad,
    RegisterTerminal, RegisterSoftwareDes, RegisterTrace, RegisterResult,
};

// --json among the options, also when parsing them failed.
bool JsonAsked(int argc, char **argv) {
    // Searches the raw arguments, because global.json may not be set yet when parsing throws. It
    // skips the program name and stops at "--", after which words are no longer options: "inof
    // --json" gives true, "-- --json" gives false.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--json") return true;
    }
    return false;
}

int ReportUsageError(CLI::App &app, const CLI::ParseError &error, bool json) {
    // Prints CLI11's message for the user. Its return value is dropped on purpose: CLI11 has its
    // own error numbers, while the program's status comes from UsageFailure.
    app.exit(error);
    return UsageFailure(json, error.what());
}

}  // namespace

// Runs in two phases. Parsing fills the options and picks a command; only then is a ToolContext
// made and the command called with it. Each failure is turned into an exit status here, so
// commands may throw from any depth.
int main(int argc, char **argv) {
    CLI::App app{"qx-epp: drive the encrypting PIN pad from the command line", "qx-epp"};
    // The footer, the fallthrough setting and the subcommand limit are inherited when a subcommand
    // is created, so these calls must come before the registrations below.
    app.footer(kFooter);
    app.require_subcommand(1);
    // Lets a subcommand hand options it does not know to the main parser, so "info --port 3" works
    // as well as "--port 3 info".
    app.fallthrough();
    GlobalOptions global;
    // The command line wins over QX_EPP_PORT, which wins over the default of 1.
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
            // Leaves the parser before it checks for a subcommand, so "qx-epp --version" is valid
            // on its own. The first handler below turns it into status 0.
            throw CLI::Success();
        },
        "print the tool's and the library's versions");

    // Empty until a subcommand's callback assigns it. The callbacks refer to this variable, so it
    // must be in scope for the whole parse.
    Command command;
    for (const Registration registration : kSubcommands) registration(app, command);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &success) {
        // Also serves --help, whose exception derives from Success; app.exit prints the help text.
        // This handler has to precede the ParseError one, since Success is itself a ParseError.
        return app.exit(success);
    } catch (const CLI::RequiredError &error) {
        // An unknown word before the subcommand makes the subcommand look
        // missing: name the word instead.
        if (app.remaining().empty()) return ReportUsageError(app, error, JsonAsked(argc, argv));
        return ReportUsageError(app, CLI::ExtrasError(app.remaining()), JsonAsked(argc, argv));
    } catch (const CLI::ParseError &error) {
        return ReportUsageError(app, error, JsonAsked(argc, argv));
    }

    // Placed after parsing and before the ToolContext exists, so it is in force before any command
    // starts.
    CatchInterrupts();
    try {
        // Made inside the outer try, so an exception from its constructor is handled below as
        // well. It is destroyed before any of the outer handlers run.
        ToolContext tool(global);
        try {
            // Never empty here: a parse that returns normally has seen one subcommand, and its
            // callback has set the command.
            return command(tool);
        } catch (const PadFailure &failure) {
            // Caught in the inner try because the report belongs to tool, which no longer exists
            // in the outer handlers.
            return tool.report().fail(failure);
        }
    } catch (const InterruptedByUser &) {
        std::fprintf(stderr, "qx-epp: interrupted: nothing was sent\n");
        return kExitInterrupted;
    } catch (const UsageError &error) {
        std::fprintf(stderr, "qx-epp: %s\nRun with --help for more information.\n", error.what());
        // Parsing has succeeded by now, so global.json can be used directly and JsonAsked is not
        // needed. CLI11 takes no part in this error, hence the message printed above.
        return UsageFailure(global.json, error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "qx-epp: %s\n", error.what());
        return kExitRefused;
    }
}
