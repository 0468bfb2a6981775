// SPDX-License-Identifier: Apache-2.0
// The host's end of a simulated pad's pty, for tests that speak raw bytes.
#pragma once

#include "qxsim/pad_model.h"

#include <chrono>
#include <string>

namespace simtest {

class PtyHost {
public:
    explicit PtyHost(const std::string &path);
    ~PtyHost();
    void send(const qxsim::Bytes &bytes);
    // Reads until the end byte 0x03 (included) or the deadline; whatever arrived.
    qxsim::Bytes readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads exactly `count` bytes, or fewer at the deadline.
    qxsim::Bytes readCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd_ = -1;
};

}  // namespace simtest
