// SPDX-License-Identifier: Apache-2.0
// ServicePublisher: where the services of this port are.
#include "handlers/at_once/at_once.h"

namespace xfs4iot {

// The URIs name the host as the client can reach it, never an address the
// service merely listens on (0.0.0.0).
Outcome ServicePublisherGetServices(CommandContext &context, Shared &) {
    const std::string root = context.serviceRoot();
    Json list = Json::array();
    for (const auto &service : Services()) {
        if (service.kind != ServiceKind::Publisher) list.push_back({{"serviceURI", root + service.path}});
    }
    Outcome outcome;
    outcome.payload = Json{{"vendorName", "QX"}, {"services", list}};
    context.event("ServicePublisher.ServiceDetailEvent", outcome.payload);
    return outcome;
}

}  // namespace xfs4iot
