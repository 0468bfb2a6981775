// SPDX-License-Identifier: Apache-2.0
// The qx-epp commands. Each takes the options the parser filled in, talks to
// the library's public C API only, and returns the program's exit status.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.h"
#include "trace_tap.h"

namespace qxtool {

struct GlobalOptions {
    int port = 1;
    int baud = 9600;
    bool json = false;
    bool verbose = false;
};

// What runs around every command: the report, and the library's trace when
// --verbose or a progress bar needs it.
class ToolContext {
public:
    explicit ToolContext(const GlobalOptions &options);
    ~ToolContext();
    const GlobalOptions &options() const { return options_; }
    Report &report() { return report_; }
    // The tap, made on first use (it then follows the trace from that call on).
    TraceTap &tap();

private:
    GlobalOptions options_;
    Report report_;
    std::unique_ptr<TraceTap> tap_;
};

struct KeySelection {
    int master = 0;
    int work = 0;
    int kind = 0;
};

struct DataInput {
    std::string hex;     // HEX on the command line
    std::string inFile;  // or --in FILE
};

int RunInfo(ToolContext &tool);
int RunInit(ToolContext &tool, bool clearKeys);
int RunParam(ToolContext &tool, int parameter, int code);
int RunLoadMaster(ToolContext &tool, bool verify, std::optional<int> kind, int number, const std::string &key);
int RunLoadWork(ToolContext &tool, bool verify, bool sam, std::optional<int> kind, int master, int work,
                const std::string &cryptogram);

struct PinOptions {
    KeySelection keys;
    std::string format = "iso0";
    std::string pan;
    int length = 6;
    int timeout = 30;
};
int RunPin(ToolContext &tool, const PinOptions &options);

int RunCipher(ToolContext &tool, bool encrypt, const KeySelection &keys, bool cbc, const DataInput &input,
              const std::string &outFile);
int RunMac(ToolContext &tool, int mode, const KeySelection &keys, const DataInput &input);

int RunCardPower(ToolContext &tool, bool on);
int RunCardApdu(ToolContext &tool, const std::string &apdu);
int RunCardSlot(ToolContext &tool, int slot, const std::vector<int> &set);

int RunKeypad(ToolContext &tool, const std::vector<std::string> &block, const std::vector<std::string> &enable);
int RunTerminal(ToolContext &tool, const std::string &set);
int RunSoftwareDes(ToolContext &tool, bool encrypt, const std::string &key, const std::string &data);
int RunTraceDecode(ToolContext &tool, const std::string &file);
int RunResult(ToolContext &tool, int code);

}  // namespace qxtool
