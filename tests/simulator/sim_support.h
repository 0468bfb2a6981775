// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the simulator's tests: an independent DES from OpenSSL, a
// model driven by a clock the test moves, and the tests' hex helper.
#pragma once

#include "qxsim/pad_model.h"
#include "support/hex.h"

#include <chrono>
#include <string>

namespace simtest {

using qxsim::Bytes;
using qxtest::FromHex;
using qxtest::ToHex;

// Triple DES (or single DES for 8-byte keys) in ECB, straight from OpenSSL's EVP.
Bytes EcbEncrypt(const Bytes &key, const Bytes &data);
Bytes EcbDecrypt(const Bytes &key, const Bytes &data);
Bytes CbcEncrypt(const Bytes &key, const Bytes &data);

struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    qxsim::PadModel::Clock function() {
        return [this] { return now; };
    }
};

// Runs one request command on the model.
qxsim::Reply Exec(qxsim::PadModel &pad, std::uint8_t code, const Bytes &payload = {});

}  // namespace simtest
