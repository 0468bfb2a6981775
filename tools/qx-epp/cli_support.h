// SPDX-License-Identifier: Apache-2.0
// What every qx-epp command shares: numbers in decimal or 0x hex, hex
// arguments, secrets from files or stdin, the report in plain text or JSON,
// failures with their exit status, and Ctrl-C.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>

namespace qxtool {

// Exit statuses: success, the library (or the pad) said no, a usage error,
// and interrupted by Ctrl-C as shells count it.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A JSON value as one line of text; bytes that are not UTF-8 (a trace may
// hold any) become U+FFFD instead of ending the program.
std::string JsonText(const nlohmann::ordered_json &value);

// The JSON object of a usage error ({"result": "usage", "error": message}) on
// stdout when `json`; returns the exit status of a usage error. The message
// itself goes to stderr as for people.
int UsageFailure(bool json, const std::string &message);

// What the library said went wrong in the thread's last call
// (QX_EPP_LastErrorText); empty when it had nothing to say.
std::string LibraryLastErrorText();

// A library call returned a code other than success.
struct PadFailure {
    std::string call;
    short code;
    std::string detail;  // what the tool knows beyond the code, or empty
    // A JSON value as one line of text; bytes that are not UTF-8 (a trace may
// hold any) become U+FFFD instead of ending the program.
std::string JsonText(const nlohmann::ordered_json &value);

// The JSON object of a usage error ({"result": "usage", "error": message}) on
// stdout when `json`; returns the exit status of a usage error. The message
// itself goes to stderr as for people.
int UsageFailure(bool json, const std::string &message);

// What the library said went wrong, taken when the failure is noted:
    // the calls that clean up afterwards (closing the port) start afresh.
    std::string reason = LibraryLastErrorText();
};

// A wrong argument that the parser cannot see (a key file open to others,
// a key number that does not fit --verify, a bad hex digit).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command's outputs: printed as "label: value" lines for people, or
// gathered into the one JSON object a command prints with --json.
class Report {
public:
    explicit Report(bool json) : json_(json) {}
    bool json() const { return json_; }
    void add(const std::string &name, const nlohmann::ordered_json &value, const std::string &label);
    // A field for scripts only (people see it otherwise).
    void set(const std::string &name, const nlohmann::ordered_json &value) { fields_[name] = value; }
    // A line for people only.
    void say(const std::string &text) const;
    int succeed();
    int fail(const PadFailure &failure);
    // Every call succeeded, yet the work was not done (Cancel on the pad,
    // Ctrl-C): the message on stderr, the fields so far, the exit status given.
    int unfinished(const std::string &message, int exitStatus);

private:
    bool json_;
    nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
};

// Throws PadFailure when `code` is not 0.
void Check(const char *call, short code);

// CLI11 transform: a number in decimal ("68", also "-8") or as 0x hex ("0x44"),
// handed on in decimal. A leading zero stays decimal ("010" is ten).
CLI::Validator DecimalOrHex();

// Hex text from the command line or a file: blanks and line ends dropped,
// upper case. A character that is no hex digit is a usage error naming `what`.
std::string HexArgument(const std::string &text, const std::string &what);

// A key argument: hex text as given, "@FILE" (a plain file only its owner can
// reach) or "-" (stdin, without echo on a terminal). More than the longest
// key (48 hex digits) or nothing at all is a usage error; Ctrl-C at the
// prompt throws InterruptedByUser.
std::string SecretArgument(const std::string &argument, const std::string &what);
// Overwrites a secret's characters before the string goes.
void Wipe(std::string &secret);

// Ctrl-C came while the tool waited for input of its own, before anything
// was sent: the program ends with kExitInterrupted.
struct InterruptedByUser {};

// Ctrl-C and SIGTERM set the flag; a second Ctrl-C ends the program at once.
void CatchInterrupts();
bool Interrupted();

}  // namespace qxtool
