// A scripted pad on a real pty: it records every frame the library sends and
// answers each with what a handler returns, so link-level tests see the real
// bytes on a real line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxtest {

// Bytes for the host, sent after a pause.
struct Chunk {
    std::string bytes;
    int delayMs = 0;
};

class PtyPeer {
public:
    // Gets each whole frame the host sent (0x02 ... 0x03, or a binary 0x07
    // frame) and returns what the pad sends back: nothing means no answer.
    using Handler = std::function<std::vector<Chunk>(const std::string &frame)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    std::string slavePath() const { return slavePath_; }
    // Makes port `port` of the library open this pty (QX_EPP_COM<port>).
    void bindPort(int port);
    void setHandler(Handler handler);
    // Answers every frame with the same reply.
    void answerAll(const std::string &reply);
    // Sends bytes now, unasked (key presses).
    void send(const std::string &bytes);
    // Every frame received so far, in order.
    std::vector<std::string> frames();
    void clearFrames();
    // Waits until `count` frames have arrived or the time is up.
    bool waitForFrames(std::size_t count, int timeoutMs);
    // Closes the pad's end of the line, as a pad that is switched off.
    void hangUp();

    // A reply frame: start byte, LL, the status and data text, a checksum
    // and the end byte.
    static std::string Reply(const std::string &statusAndData);
    // The command code of a request frame ("30" for a version request).
    static std::string CommandOf(const std::string &frame);
    // The payload text of a request frame.
    static std::string PayloadOf(const std::string &frame);

private:
    void Serve();
    void TakeFrames(std::string &pending);

    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    Handler handler_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

}  // namespace qxtest
