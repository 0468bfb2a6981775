// SPDX-License-Identifier: Apache-2.0
// The pad's key store: 16 master keys with four working keys under each, held
// in wiping memory, the pair that PIN, data and MAC commands use, and those
// commands. A key leaves the store only as a check value or through a cipher,
// except to the saved state and to tests.
#pragma once

#include "qxsim/des_parameters.h"
#include "qxsim/pad_types.h"
#include "qxsim/secret_bytes.h"

#include <array>
#include <optional>

namespace qxsim {

struct KeyTable {
    std::array<std::optional<SecretBytes>, kMasterKeyCount> master{};
    std::array<std::array<std::optional<SecretBytes>, kWorkingKeysPerMaster>, kMasterKeyCount> working{};
};

class KeyStore {
public:
    Reply loadMasterKey(ByteView p, const DesParameters &params);   // 0x32
    Reply loadWorkingKey(ByteView p, const DesParameters &params);  // 0x33
    Reply selectKeys(ByteView p);                                     // 0x43
    Reply crypt(ByteView p, const DesParameters &params, bool encrypt) const;  // 0x36, 0x37
    Reply mac(ByteView p, const DesParameters &params) const;                  // 0x41

    // The key PIN, data and MAC commands use: the selected working key (key use
    // 2x, 3x) or master key (6x, 7x), cut to the 8, 16 or 24 bytes key use asks
    // for. A view into the store; nullopt with the status that refuses the command.
    std::optional<ByteView> operationKey(std::uint8_t keyUse, std::uint8_t &failure) const;

    // Lengths 8, 16 or 24; numbers out of range throw std::out_of_range.
    void setMasterKey(int master, ByteView key);
    void setWorkingKey(int master, int working, ByteView key);
    const std::optional<SecretBytes> &masterKey(int master) const { return table_.master.at(master); }
    const std::optional<SecretBytes> &workingKey(int master, int working) const {
        return table_.working.at(master).at(working);
    }

    void deselect() { selectedMaster_ = selectedWorking_ = 0; }
    void clear() { table_ = {}; }
    const KeyTable &table() const { return table_; }
    void replace(KeyTable table) { table_ = std::move(table); }

private:
    KeyTable table_;
    int selectedMaster_ = 0, selectedWorking_ = 0;
};

}  // namespace qxsim
