// SPDX-License-Identifier: Apache-2.0
#include "program_defaults.h"

namespace qxtest {

namespace {

// Reads the three start values from the store's DEFAULTS section and falls back to built-in hex
// strings for absent entries.
const QString kSection = QStringLiteral("DEFAULTS");
// Room for 48 hex digits, that is 24 key bytes; longer entries are cut.
constexpr int kMaxKeyChars = 48;

}  // namespace

ProgramDefaults readProgramDefaults(const KeyValueStore& store) {
    return {
        store.read(kSection, QStringLiteral("SampleMasterKey"), QStringLiteral("1234567890ABCDEF"), kMaxKeyChars),
        store.read(kSection, QStringLiteral("SampleWorkKey"), QStringLiteral("FEDCBA0987654321"), kMaxKeyChars),
        store.read(kSection, QStringLiteral("PinPageKey"), QStringLiteral("1111111111111111"), kMaxKeyChars),
    };
}

}  // namespace qxtest
