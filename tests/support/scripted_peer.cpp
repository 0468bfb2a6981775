// SPDX-License-Identifier: Apache-2.0
#include "support/scripted_peer.h"

#include "support/hex.h"

namespace qxtest {
namespace {

// Cuts the host's byte stream into frames, records them and asks the handler for the answers. A
// text frame runs from 0x02 to 0x03; a binary one starts with 0x07 and its second byte fixes its
// length, 0 meaning an unknown command. The handler and the frame list are shared between threads,
// so they are reached under mutex_ and handed out as copies.
std::size_t BinaryFrameLength(unsigned char command) {
    if (command == 0x1C) return 31;
    if (command == 0x0C) return 15;
    return 0;
}

}  // namespace

void ScriptedPeer::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

ScriptedPeer::Handler ScriptedPeer::handler() {
    std::lock_guard lock(mutex_);
    return handler_;
}

void ScriptedPeer::answerAll(const std::string &reply) {
    setHandler([reply](const std::string &) { return std::vector<Chunk>{{reply, 0}}; });
}

std::vector<std::string> ScriptedPeer::frames() {
    std::lock_guard lock(mutex_);
    return frames_;
}

void ScriptedPeer::clearFrames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

std::string ScriptedPeer::Reply(const std::string &statusAndData) {
    const Bytes body = FromHex(statusAndData);
    const auto length = static_cast<std::uint8_t>(body.size());
    std::uint8_t sum = length;
    // The length byte counts in the sum: "15" is one byte, so 01 ^ 15 = 14 and the text between
    // the markers is 011514.
    for (std::uint8_t byte : body) sum ^= byte;
    // Appended rather than "\x02" + std::string(...): g++ 12 at -O3 reports a
    // false -Wrestrict overlap for a literal added to a temporary string.
    std::string frame = "\x02";
    frame.append(ToHex({&length, 1})).append(statusAndData).append(ToHex({&sum, 1})).push_back('\x03');
    return frame;
}

std::string ScriptedPeer::CommandOf(const std::string &frame) { return frame.size() >= 5 ? frame.substr(3, 2) : ""; }

// Eight characters surround the payload: five before it (start, length, command) and three after
// (checksum, end).
std::string ScriptedPeer::PayloadOf(const std::string &frame) {
    return frame.size() >= 8 ? frame.substr(5, frame.size() - 8) : "";
}

void ScriptedPeer::takeBytes(std::string &pending) {
    for (;;) {
        const std::size_t start = pending.find_first_of(std::string("\x02\x07", 2));
        if (start == std::string::npos) {
            pending.clear();
            return;
        }
        pending.erase(0, start);
        std::size_t length = 0;
        if (pending[0] == 0x02) {
            const std::size_t end = pending.find('\x03');
            // The unfinished frame stays in `pending` for the next call.
            if (end == std::string::npos) return;
            length = end + 1;
        } else {
            if (pending.size() < 2) return;
            length = BinaryFrameLength(static_cast<unsigned char>(pending[1]));
            if (length == 0) {
                pending.erase(0, 1);
                continue;
            }
            if (pending.size() < length) return;
        }
        const std::string frame = pending.substr(0, length);
        pending.erase(0, length);
        Handler answer;
        {
            std::lock_guard lock(mutex_);
            frames_.push_back(frame);
            answer = handler_;
        }
        // Runs without the lock, so a handler may itself call frames() or setHandler().
        if (answer) deliver(answer(frame));
    }
}

}  // namespace qxtest
