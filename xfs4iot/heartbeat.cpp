// SPDX-License-Identifier: Apache-2.0
#include "heartbeat.h"

#include <atomic>

#include <QX_EPP_API.h>

namespace xfs4iot {
namespace {

std::atomic<bool> turned{false};

// The library calls it on the worker thread, inside the call that sends or
// reads the frame; the line's text is not looked at.
void QX_EPP_CALL FramePassed(const char *, void *) { WorkerTurned(); }

}  // namespace

void WorkerTurned() { turned.store(true, std::memory_order_relaxed); }

bool TakeWorkerTurn() { return turned.exchange(false, std::memory_order_relaxed); }

void CountPadFramesAsTurns() { QX_EPP_SetTraceHook(FramePassed, nullptr); }

}  // namespace xfs4iot
