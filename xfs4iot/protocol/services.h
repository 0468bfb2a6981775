// SPDX-License-Identifier: Apache-2.0
// The services on the port: the publisher, the pad's, one chip reader per IC
// slot of the pad and one for its SAM.
#pragma once

#include <string>
#include <vector>

namespace xfs4iot {

enum class ServiceKind { Publisher, Pad, Chip };

struct ServiceInfo {
    ServiceKind kind;
    std::string path;  // lower case, below /xfs4iot/v1.0
    int icSlot = 0;    // chip services: the pad's IC slot
    bool permanent = false;
};

// In the order the publisher lists them; the publisher's path is empty.
const std::vector<ServiceInfo> &Services();

}  // namespace xfs4iot
