// SPDX-License-Identifier: Apache-2.0
#include "pad/heartbeat.h"

#include <atomic>

namespace xfs4iot {
namespace {

// One flag, set by the worker and cleared as it is read, so repeated marks count once.
std::atomic<bool> turned{false};

}  // namespace

void WorkerTurned() { turned.store(true, std::memory_order_relaxed); }

bool TakeWorkerTurn() { return turned.exchange(false, std::memory_order_relaxed); }

}  // namespace xfs4iot
