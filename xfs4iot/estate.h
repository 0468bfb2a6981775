// SPDX-License-Identifier: Apache-2.0
// What the service tells whoever runs an estate of terminals: its figures
// (metrics/), the journal under systemd, the console's health view. Wired
// here, at the top, from the few places that see everything go by: each
// completion, each change of the pad's state.
#pragma once

#include <memory>
#include <string>

#include "metrics/figures.h"
#include "metrics/health.h"
#include "pad/device_state.h"
#include "pad/worker.h"

namespace xfs4iot {

class Estate {
public:
    // `counting`: keep figures (and the health view); `journal`: entries go to the journal, not stderr.
    Estate(bool counting, bool journal);
    ~Estate();

    // Starts watching; the worker and key table must outlive this.
    void watch(Worker &worker, const DeviceState &state);
    void deviceChanged(Device device);
    // For the console's health view, every HealthHistory::kInterval on the io thread.
    void sample();
    std::string healthJson() const;
    std::string exposition();
    bool counting() const { return figures_ != nullptr; }

private:
    std::unique_ptr<Figures> figures_;
    std::unique_ptr<HealthHistory> history_;
    bool journal_;
};

}  // namespace xfs4iot
