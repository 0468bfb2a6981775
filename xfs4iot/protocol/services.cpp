// SPDX-License-Identifier: Apache-2.0
#include "protocol/services.h"

namespace xfs4iot {

// Built once, on the first call, and const from then on, so references into the list stay valid
// while the program serves. Slot 0 marks the two entries that are no chip reader.
const std::vector<ServiceInfo> &Services() {
    static const std::vector<ServiceInfo> services{{ServiceKind::Publisher, "", 0, false},
                                                   {ServiceKind::Pad, "/qxepp", 0, false},
                                                   {ServiceKind::Chip, "/qxicc1", 1, false},
                                                   {ServiceKind::Chip, "/qxicc2", 2, false},
                                                   {ServiceKind::Chip, "/qxsam", 3, true}};
    return services;
}

}  // namespace xfs4iot
