// SPDX-License-Identifier: Apache-2.0
// The worker's half of the watchdog's heartbeat: proof that the thread that
// owns the pad still turns. The worker marks it between commands and at each
// slice of a key wait; with frames counted, each frame to or from the pad
// marks it too. The io thread's watchdog takes the mark before each ping.
#pragma once

namespace xfs4iot {

// On the worker thread: it has turned.
void WorkerTurned();
// On the io thread: whether the worker has turned since the last time it was taken.
bool TakeWorkerTurn();
// From now on each frame the library sends or receives counts as a turn, so a
// call of many exchanges (a CryptoData of much data) is no hang, while a call
// that waits for a silent pad is one once it waits longer than the watchdog.
void CountPadFramesAsTurns();

}  // namespace xfs4iot
