// SPDX-License-Identifier: Apache-2.0
// The handlers that wait in the one queue for the pad: the worker runs them,
// one at a time, and alone hands them the pad.
#pragma once

#include "handlers/shared.h"
#include "pad/pad.h"

namespace xfs4iot {

// Keyboard (keyboard.cpp)
Outcome KeyboardPinEntry(CommandContext &context, Shared &shared, Pad &pad);
Outcome KeyboardDataEntry(CommandContext &context, Shared &shared, Pad &pad);

// PinPad (pin_pad.cpp)
Outcome PinPadGetPinBlock(CommandContext &context, Shared &shared, Pad &pad);
// One physical reset that keeps the keys: Keyboard, PinPad and KeyManagement Reset.
Outcome PadReset(CommandContext &context, Shared &shared, Pad &pad);

// Crypto (crypto.cpp)
Outcome CryptoCryptoData(CommandContext &context, Shared &shared, Pad &pad);
Outcome CryptoGenerateAuthentication(CommandContext &context, Shared &shared, Pad &pad);
Outcome CryptoVerifyAuthentication(CommandContext &context, Shared &shared, Pad &pad);

// KeyManagement (key_management.cpp)
Outcome KeyManagementImportKey(CommandContext &context, Shared &shared, Pad &pad);
Outcome KeyManagementGenerateKCV(CommandContext &context, Shared &shared, Pad &pad);
Outcome KeyManagementInitialization(CommandContext &context, Shared &shared, Pad &pad);
Outcome KeyManagementDeleteKey(CommandContext &context, Shared &shared, Pad &pad);

// CardReader, chip only (card_reader.cpp)
Outcome CardReaderChipPower(CommandContext &context, Shared &shared, Pad &pad);
Outcome CardReaderChipIO(CommandContext &context, Shared &shared, Pad &pad);
Outcome CardReaderReadRawData(CommandContext &context, Shared &shared, Pad &pad);
Outcome CardReaderReset(CommandContext &context, Shared &shared, Pad &pad);

}  // namespace xfs4iot
