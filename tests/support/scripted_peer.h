// SPDX-License-Identifier: Apache-2.0
// A scripted pad: it records every frame the library sends and answers each
// with what a handler returns. PtyPeer plays it on a real pty, MemoryPad on a
// line in memory in virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qxtest {

// Bytes for the host, sent after a pause.
struct Chunk {
    std::string bytes;
    int delayMs = 0;
};

class ScriptedPeer {
public:
    // Gets each whole frame the host sent (0x02 ... 0x03, or a binary 0x07
    // frame) and returns what the pad sends back: nothing means no answer.
    using Handler = std::function<std::vector<Chunk>(const std::string &frame)>;

    virtual ~ScriptedPeer() = default;

    // Makes port `port` of the library open this pad's line.
    virtual void bindPort(int port) = 0;
    // Sends bytes now, unasked (key presses).
    virtual void send(const std::string &bytes) = 0;
    // The pad's end of the line goes away, as a pad that is switched off.
    virtual void hangUp() = 0;
    // The device path of the host's end of the line; empty for a line in memory.
    virtual std::string slavePath() const { return {}; }

    void setHandler(Handler handler);
    Handler handler();
    // Answers every frame with the same reply.
    void answerAll(const std::string &reply);
    // Every frame received so far, in order.
    std::vector<std::string> frames();
    void clearFrames();

    // A reply frame: start byte, LL, the status and data text, a checksum
    // and the end byte.
    static std::string Reply(const std::string &statusAndData);
    // The command code of a request frame ("30" for a version request).
    static std::string CommandOf(const std::string &frame);
    // The payload text of a request frame.
    static std::string PayloadOf(const std::string &frame);

protected:
    // Takes the whole frames out of what arrived, records each and answers it
    // through deliver(); bytes outside frames are dropped.
    void takeBytes(std::string &pending);
    // Sends the handler's answer to one frame.
    virtual void deliver(const std::vector<Chunk> &chunks) = 0;

    std::mutex mutex_;

private:
    Handler handler_;
    std::vector<std::string> frames_;
};

}  // namespace qxtest
