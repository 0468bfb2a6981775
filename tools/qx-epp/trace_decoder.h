// SPDX-License-Identifier: Apache-2.0
// Reads the library's wire trace (LogMMDD.txt) as text and explains it: one
// line per frame with the time, the direction, the command and its fields,
// the reply's status and its meaning, key reports by name, and warnings for
// damaged frames and replies that do not fit their request. Masked fields
// stay masked: the decoder never has more than the trace holds.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxtool {

class TraceDecoder {
public:
    using LineSink = std::function<void(const std::string &)>;
    explicit TraceDecoder(LineSink out);

    // Takes the trace text in pieces of any size; "\n" and "\r\n" line ends.
    void feed(std::string_view text);
    // Ends the input: explains a request that is still waiting for its reply.
    void finish();

    int frames() const { return frames_; }
    int warnings() const { return warnings_; }
    // Called for every reply the trace records, with its request's command code.
    std::function<void(int command)> onReply;

private:
    struct Record {
        std::string stamp;
        bool sent = false;
        std::vector<unsigned char> bytes;
        bool masked = false;  // '*' where the library hid key material
    };
    enum class Keypad { Closed, Pin, Plain };

    void takeLine(std::string line);
    void endRecord();
    void explainSent(const Record &record);
    void explainReply(const Record &record);
    void explainKeys(const Record &record);
    void explainBinary(const Record &record);
    void emit(const std::string &stamp, const char *direction, const std::string &text);
    void warn(const std::string &text);

    LineSink out_;
    std::string partial_;       // text after the last line end
    Record record_;             // the record whose hex lines are being read
    bool inHex_ = false;        // the last line was a hex line (more may follow)
    bool inText_ = false;       // the last line was a text line (raw bytes may follow)
    bool awaitingReply_ = false;
    int lastCommand_ = -1;
    std::string lastPayload_;
    std::string lastStamp_;
    Keypad keypad_ = Keypad::Closed;
    int frames_ = 0;
    int warnings_ = 0;
};

// The pad's keys by the default key-code table: "1", "*", "Cancel", "blank",
// "A"...; and a key's code by that name, any case ("enter" and "clear" too).
std::string KeyLabel(int code);
std::optional<int> KeyCodeByName(const std::string &name);

// Decodes a whole trace text into its explained lines.
std::vector<std::string> DecodeTrace(std::string_view text, int *warnings = nullptr);

}  // namespace qxtool
