// SPDX-License-Identifier: Apache-2.0
// A scripted pad on a real pty, so link-level tests see the real bytes on a
// real line.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "support/scripted_peer.h"

namespace qxtest {

class PtyPeer final : public ScriptedPeer {
public:
    PtyPeer();
    ~PtyPeer() override;
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    std::string slavePath() const override { return slavePath_; }
    // Makes port `port` of the library open this pty (QX_EPP_COM<port>).
    void bindPort(int port) override;
    void send(const std::string &bytes) override;
    // Closes the pad's end of the line, as a pad that is switched off.
    void hangUp() override;

private:
    void Serve();
    void deliver(const std::vector<Chunk> &chunks) override;

    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string slavePath_;
    std::thread thread_;
};

}  // namespace qxtest
