// SPDX-License-Identifier: Apache-2.0
// The worker's half of the watchdog's heartbeat: proof that the thread that
// owns the pad still turns. The worker marks it between commands and at each
// slice of a key wait, and at each frame to or from the pad (its trace hook),
// so a call of many exchanges (a CryptoData of much data) is no hang, while a
// call that waits for a silent pad longer than the watchdog is one. The io
// thread's watchdog takes the mark before each ping.
#pragma once

namespace xfs4iot {

// On the worker thread: it has turned.
void WorkerTurned();
// On the io thread: whether the worker has turned since the last time it was taken.
bool TakeWorkerTurn();

}  // namespace xfs4iot
