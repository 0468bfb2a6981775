// SPDX-License-Identifier: Apache-2.0
// The command handlers, one file per interface.
#pragma once

#include "command.h"

namespace xfs4iot {

// Common (common.cpp)
Outcome CommonStatus(CommandContext &context);
Outcome CommonCapabilities(CommandContext &context);
Outcome CommonSetVersions(CommandContext &context);

// Keyboard and PinPad (keyboard.cpp)
Outcome KeyboardGetLayout(CommandContext &context);
Outcome KeyboardPinEntry(CommandContext &context);
Outcome KeyboardDataEntry(CommandContext &context);
Outcome PadReset(CommandContext &context);  // Keyboard, PinPad and KeyManagement Reset
Outcome PinPadGetPinBlock(CommandContext &context);

// Crypto (crypto.cpp)
Outcome CryptoCryptoData(CommandContext &context);
Outcome CryptoGenerateAuthentication(CommandContext &context);
Outcome CryptoVerifyAuthentication(CommandContext &context);

// KeyManagement (key_management.cpp)
Outcome KeyManagementImportKey(CommandContext &context);
Outcome KeyManagementGetKeyDetail(CommandContext &context);
Outcome KeyManagementGenerateKCV(CommandContext &context);
Outcome KeyManagementInitialization(CommandContext &context);
Outcome KeyManagementDeleteKey(CommandContext &context);
// At each connection to the pad: a key change left unfinished is settled from
// the pad's check values (or stays so, its keys "unknown", while it cannot be).
void SettleUnfinishedKeyChange();

// CardReader (card_reader.cpp)
Outcome CardReaderChipPower(CommandContext &context);
Outcome CardReaderChipIO(CommandContext &context);
Outcome CardReaderReset(CommandContext &context);

// Capabilities of the interfaces beyond Common, for the service asked.
Json PadCapabilities();
Json ChipCapabilities(const ServiceInfo &service);
Json PadStatus();
Json ChipStatus(const ServiceInfo &service);

}  // namespace xfs4iot
