// SPDX-License-Identifier: Apache-2.0
#include "cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <regex>

#include "QX_EPP_API.h"

namespace qxtool {

std::string JsonText(const nlohmann::ordered_json &value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int UsageFailure(bool json, const std::string &message) {
    if (json) std::printf("%s\n", JsonText({{"result", "usage"}, {"error", message}}).c_str());
    return kExitUsage;
}

void Report::add(const std::string &name, const nlohmann::ordered_json &value, const std::string &label) {
    fields_[name] = value;
    if (json_) return;
    const std::string text = value.is_string() ? value.get<std::string>() : JsonText(value);
    std::printf("%s: %s\n", label.c_str(), text.c_str());
    std::fflush(stdout);
}

void Report::say(const std::string &text) const {
    if (json_) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

int Report::succeed() {
    if (json_) {
        nlohmann::ordered_json object = {{"result", 0}};
        object.update(fields_);
        std::printf("%s\n", JsonText(object).c_str());
    }
    return kExitOk;
}

int Report::fail(const PadFailure &failure) {
    const std::string text = QX_EPP_ResultText(failure.code);
    const std::string &reason = failure.reason;
    std::fprintf(stderr, "qx-epp: %s: %d %s\n", failure.call.c_str(), failure.code, text.c_str());
    if (!failure.detail.empty()) std::fprintf(stderr, "qx-epp: %s\n", failure.detail.c_str());
    if (!reason.empty()) std::fprintf(stderr, "qx-epp: %s\n", reason.c_str());
    if (json_) {
        nlohmann::ordered_json object = {{"result", failure.code}, {"call", failure.call}, {"error", text}};
        if (!failure.detail.empty()) object["detail"] = failure.detail;
        if (!reason.empty()) object["reason"] = reason;
        object.update(fields_);
        std::printf("%s\n", JsonText(object).c_str());
    }
    return kExitRefused;
}

int Report::unfinished(const std::string &message, int exitStatus) {
    std::fprintf(stderr, "qx-epp: %s\n", message.c_str());
    if (json_) {
        nlohmann::ordered_json object = {{"result", 0}};
        object.update(fields_);
        std::printf("%s\n", JsonText(object).c_str());
    }
    return exitStatus;
}

void Check(const char *call, short code) {
    if (code != 0) throw PadFailure{call, code, {}};
}

CLI::Validator DecimalOrHex() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            static const std::regex kDecimal(R"(-?[0-9]+)"), kHex(R"(0[xX][0-9a-fA-F]+)");
            if (std::regex_match(value, kDecimal)) {
                value = std::to_string(std::stoll(value));
            } else if (std::regex_match(value, kHex)) {
                value = std::to_string(std::stoll(value.substr(2), nullptr, 16));
            } else {
                throw CLI::ValidationError("'" + value + "' is not a number (decimal, or 0x hex)");
            }
            return {};
        },
        "NUMBER");
}

std::string HexArgument(const std::string &text, const std::string &what) {
    std::string hex;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw UsageError(what + ": '" + std::string(1, c) + "' is not a hex digit");
        }
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return hex;
}

void Wipe(std::string &secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

namespace {

// The longest key or block a secret argument holds: 48 hex digits. Blanks
// and line ends around them are allowed; input longer than this is refused
// without reading on.
constexpr std::size_t kLongestSecretDigits = 48;
constexpr std::size_t kLongestSecretInput = 1024;

[[noreturn]] void RefuseTooLong(const std::string &what) {
    throw UsageError(what + ": longer than the longest key (" + std::to_string(kLongestSecretDigits) + " hex digits)");
}

// A key file must be a plain file of the caller's own that nobody else can
// read or change: otherwise the key is as public as on the command line. It
// is opened without waiting, so a fifo or a device is refused, not waited on.
std::string ReadOwnerOnlyFile(const std::string &path, const std::string &what) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw UsageError(what + ": cannot open " + path + ": " + std::strerror(errno));
    struct stat info {};
    const bool statted = fstat(fd, &info) == 0;
    std::string problem;
    if (!statted || !S_ISREG(info.st_mode)) {
        problem = path + " is not a plain file";
    } else if (info.st_uid != geteuid()) {
        problem = path + " belongs to someone else";
    } else if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        problem = path + " has mode " + mode + ": others can reach it (chmod 600 " + path + ")";
    }
    if (!problem.empty()) {
        close(fd);
        throw UsageError(what + ": refused: " + problem);
    }
    std::string text(kLongestSecretInput + 1, '\0');
    std::size_t size = 0;
    for (ssize_t got; size < text.size() && (got = read(fd, text.data() + size, text.size() - size)) > 0;) {
        size += static_cast<std::size_t>(got);
    }
    close(fd);
    text.resize(size);
    if (size > kLongestSecretInput) {
        Wipe(text);
        RefuseTooLong(what);
    }
    return text;
}

// One byte of stdin, read by itself (nothing is buffered beyond the line):
// false at the end of the input, on an error or once Ctrl-C came, also when
// it came before the wait began.
bool ReadStdinByte(char &byte) {
    constexpr int kSliceMs = 250;
    for (;;) {
        if (Interrupted()) return false;
        pollfd ready{STDIN_FILENO, POLLIN, 0};
        const int polled = poll(&ready, 1, kSliceMs);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) continue;
        const ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return true;
        if (got == 0 || errno != EINTR) return false;
    }
}

// One line from stdin, at most kLongestSecretInput characters; on a terminal
// it is not echoed. Ctrl-C while it waits ends the program as interrupted.
std::string ReadStdinSecret(const std::string &what) {
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "%s: ", what.c_str());
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    line.reserve(kLongestSecretInput + 1);
    for (char c; line.size() <= kLongestSecretInput && ReadStdinByte(c) && c != '\n';) line += c;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (Interrupted()) {
        Wipe(line);
        throw InterruptedByUser{};
    }
    if (line.size() > kLongestSecretInput) {
        Wipe(line);
        RefuseTooLong(what);
    }
    return line;
}

}  // namespace

std::string SecretArgument(const std::string &argument, const std::string &what) {
    std::string raw;
    if (argument == "-") {
        raw = ReadStdinSecret(what);
    } else if (!argument.empty() && argument[0] == '@') {
        raw = ReadOwnerOnlyFile(argument.substr(1), what);
    } else {
        raw = argument;
    }
    std::string hex;
    try {
        hex = HexArgument(raw, what);
        Wipe(raw);
    } catch (const UsageError &) {
        Wipe(raw);
        // The message names the character only when it came from the command line.
        if (argument == "-" || argument[0] == '@') throw UsageError(what + ": not hex text");
        throw;
    }
    if (hex.size() > kLongestSecretDigits) {
        Wipe(hex);
        RefuseTooLong(what);
    }
    if (hex.empty()) throw UsageError(what + ": empty");
    return hex;
}

namespace {
volatile std::sig_atomic_t gInterrupted = 0;

void OnInterrupt(int signal) {
    gInterrupted = 1;
    std::signal(signal, SIG_DFL);  // a second Ctrl-C ends the program at once
}
}  // namespace

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() { return gInterrupted != 0; }

std::string LibraryLastErrorText() {
    char text[1024] = {};
    if (QX_EPP_LastErrorText(text, sizeof text) != QX_EPP_OK) return {};
    return text;
}

}  // namespace qxtool
