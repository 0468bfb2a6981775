// SPDX-License-Identifier: Apache-2.0
// Drives the XFS4IoT service's message decoder with arbitrary text: it must
// never throw or crash, and whatever it reads must make an acknowledge that
// serialises (names and ids echoed from hostile input included).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const xfs4iot::IncomingCommand command = xfs4iot::DecodeCommand(text);
    if (command.rejection == xfs4iot::Rejection::None && (command.requestId < 1 || command.name.empty())) __builtin_trap();
    const auto acknowledge = xfs4iot::Acknowledge(command, command.rejection);
    (void)acknowledge.dump(-1, ' ', false, xfs4iot::Json::error_handler_t::replace);
    return 0;
}
