// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "key_value_store.h"

#include <QString>

namespace qxtest {

// Values the form starts with that are the program's choice: the sample
// master key and working-key cryptogram on the key page, and the key the PIN
// page decrypts a block with when no working key was stored for the pair.
// An engineer overrides them in section [DEFAULTS] of the key store; the
// program only reads that section.
struct ProgramDefaults {
    QString sampleMasterKey;
    QString sampleWorkKeyCryptogram;
    QString pinPageKey;
};

ProgramDefaults readProgramDefaults(const KeyValueStore& store);

}  // namespace qxtest
