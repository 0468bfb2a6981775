// SPDX-License-Identifier: Apache-2.0
// The names of the keys and where they live in the pad. The pad can neither
// list its keys nor enforce what they are for, so this table is the only
// record of both; it is kept owner-only in the state folder.
//
// A change to the pad's keys is written down before the pad is told (the
// keys it touches then read "unknown") and ended once the pad has answered,
// so a start after a crash finds what may have changed and asks the pad.
#pragma once

#include <filesystem>
#include <functional>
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

// Whether the slot holds the key: "unknown" while a change that touches it
// is unfinished or could not be proved.
enum class Loaded { No, Yes, Unknown };

// The word the messages and the table's file give a key's state: no, yes, unknown.
const char *LoadedWord(Loaded loaded);

struct KeyEntry {
    KeySlot slot;
    std::string usage;      // K0, P0, D0, M0, M1, M3
    std::string algorithm;  // D or T
    std::string modeOfUse;
    int lengthBytes = 0;
    Loaded loaded = Loaded::No;
    std::string kcv;  // hex of the check value the pad last gave for the slot
};

using KeyMap = std::map<std::string, KeyEntry>;

// A change to the pad's keys, as the table keeps it while the pad is told.
struct KeyChange {
    enum class Kind { Import, Delete, Initialize };
    Kind kind = Kind::Import;
    std::string name;      // import, delete: the key
    KeyEntry entry;        // import: the key as it is to be once loaded
    std::string expected;  // import: hex of the check value the client expects (1 to 8 bytes), or empty
    KeyMap previous;       // begin() fills it: the keys it touches as they were (a new one is absent)
};

// How each key a change touched ends: its entry, or nullopt for no such key.
using Settled = std::map<std::string, std::optional<KeyEntry>>;

class KeyTable {
public:
    // Reads <dir>/keys.json; a missing file is an empty table, an unreadable
    // one leaves the table marked lost (reported, never silently replaced).
    explicit KeyTable(std::filesystem::path dir);

    bool lost() const;
    std::string problem() const;
    std::optional<KeyEntry> find(const std::string &name) const;
    KeyMap all() const;
    std::optional<std::string> nameAt(const KeySlot &slot) const;
    bool hasMaster() const;
    // Whether the pad holds at least one key the table names as loaded.
    bool hasLoadedKey() const;
    // Whether an Initialization has ended since the table began: the pad was
    // cleared on purpose and is ready for its keys.
    bool initialized() const;

    // A free slot for a new key: a master slot, or a working slot of `master`.
    std::optional<KeySlot> freeMasterSlot() const;
    std::optional<KeySlot> freeWorkingSlot(int master) const;

    // Writes the change down, its keys "unknown", before the pad is told. False,
    // and nothing changed on disk or in memory, when it cannot be written, when
    // another change is still pending, or (but for Initialize) when the table is lost.
    bool begin(const KeyChange &change);
    // Ends the pending change with what is true of its keys. False, and the
    // change still pending, when it cannot be written.
    bool finish(const Settled &settled);
    std::optional<KeyChange> pending() const;

private:
    // Writes keys and pending change; memory takes them only once they are on disk.
    bool commit(KeyMap keys, std::optional<KeyChange> pending, bool initialized);  // callers hold mutex_
    bool save(const KeyMap &keys, const std::optional<KeyChange> &pending, bool initialized) const;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    KeyMap keys_;
    std::optional<KeyChange> pending_;
    bool initialized_ = false;
    bool lost_ = false;
    std::string problem_;
};

// What the pad answers when asked for the check value of a key's slot.
struct PadCheck {
    enum class Answer { Value, NoValue, Refused, NoAnswer };
    Answer answer = Answer::NoAnswer;
    std::string block;  // Value: hex of eight zero bytes encrypted under the slot's key
};

// How one key of an unfinished change ends. `overwrite`: the slot holds a key
// whose check value the client rejected; it is overwritten before the entry
// (loaded "no") holds.
struct Verdict {
    std::optional<KeyEntry> entry;
    bool overwrite = false;
};

// What an unfinished change left true, decided from the pad's check values
// (`askPad` reads the slot of the entry it is given, as that entry's kind of
// key); nullopt while the pad does not answer. What cannot be proved reads "unknown".
std::optional<std::map<std::string, Verdict>> Reconcile(const KeyChange &change,
                                                        const std::function<PadCheck(const KeyEntry &)> &askPad);

}  // namespace xfs4iot
