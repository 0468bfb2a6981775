// SPDX-License-Identifier: Apache-2.0
// The names of the keys and where they live in the pad. The pad can neither
// list its keys nor enforce what they are for, so this table is the only
// record of both; it is kept owner-only in the state folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace xfs4iot {

struct KeySlot {
    int master = 0;    // 0..15
    int working = -1;  // 0..3, or -1 for the master key itself
    bool isMaster() const { return working < 0; }
};

struct KeyEntry {
    KeySlot slot;
    std::string usage;      // K0, P0, D0, M0, M1, M3
    std::string algorithm;  // D or T
    std::string modeOfUse;
    int lengthBytes = 0;
    std::string loaded = "no";  // no, yes, unknown
    std::string kcv;            // hex of the last check value
};

class KeyTable {
public:
    // Reads <dir>/keys.json; a missing file is an empty table, an unreadable
    // one leaves the table marked lost (reported, never silently replaced).
    explicit KeyTable(std::filesystem::path dir);

    bool lost() const;
    std::string problem() const;
    std::optional<KeyEntry> find(const std::string &name) const;
    std::map<std::string, KeyEntry> all() const;
    std::optional<std::string> nameAt(const KeySlot &slot) const;
    bool hasMaster() const;

    // A free slot for a new key: a master slot, or a working slot of `master`.
    std::optional<KeySlot> freeMasterSlot() const;
    std::optional<KeySlot> freeWorkingSlot(int master) const;

    // Each change is written to disk before it returns; false when it could not be.
    bool put(const std::string &name, const KeyEntry &entry);
    bool setLoaded(const std::string &name, const std::string &loaded);
    bool clear();  // after the pad cleared all keys; also ends a lost table

private:
    bool save();  // callers hold mutex_
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, KeyEntry> keys_;
    bool lost_ = false;
    std::string problem_;
};

}  // namespace xfs4iot
