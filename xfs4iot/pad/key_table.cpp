// SPDX-License-Identifier: Apache-2.0
#include "pad/key_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xfs4iot {
namespace {

using Json = nlohmann::json;
using Kind = KeyChange::Kind;
using Answer = PadCheck::Answer;

// Keeps the key table in memory and in keys.json, and works out how an interrupted change ended.
// begin saves the touched keys as Unknown with the change beside them; finish applies the settled
// entries and drops the pending change. Memory takes new values only after save succeeds.
// Reconcile touches no table: it compares check values read through askPad with the recorded ones
// and yields verdicts from which finish gets its entries. mutex_ is not recursive, so code holding
// it must not call a method that locks it.
constexpr std::pair<Loaded, const char *> kLoadedWords[] = {
    {Loaded::No, "no"}, {Loaded::Yes, "yes"}, {Loaded::Unknown, "unknown"}};

Loaded LoadedFromWord(const std::string &word) {
    for (const auto &[loaded, known] : kLoadedWords) {
        if (word == known) return loaded;
    }
    throw std::runtime_error("a key's loaded is neither yes, no nor unknown");
}

Json ToJson(const KeyEntry &entry) {
    return Json{{"master", entry.slot.master}, {"working", entry.slot.working}, {"usage", entry.usage},
                {"algorithm", entry.algorithm}, {"modeOfUse", entry.modeOfUse}, {"lengthBytes", entry.lengthBytes},
                {"loaded", LoadedWord(entry.loaded)}, {"kcv", entry.kcv}};
}

KeyEntry FromJson(const Json &json) {
    KeyEntry entry;
    entry.slot.master = json.at("master").get<int>();
    entry.slot.working = json.at("working").get<int>();
    entry.usage = json.at("usage").get<std::string>();
    entry.algorithm = json.at("algorithm").get<std::string>();
    entry.modeOfUse = json.at("modeOfUse").get<std::string>();
    entry.lengthBytes = json.at("lengthBytes").get<int>();
    entry.loaded = LoadedFromWord(json.at("loaded").get<std::string>());
    entry.kcv = json.at("kcv").get<std::string>();
    // Working -1 is the master key itself, so it passes. A throw here reaches the constructor,
    // which marks the whole table lost rather than dropping one entry.
    if (entry.slot.master < 0 || entry.slot.master > 15 || entry.slot.working < -1 || entry.slot.working > 3) {
        throw std::runtime_error("a key slot out of range");
    }
    return entry;
}

Json ToJson(const KeyMap &keys) {
    Json json = Json::object();
    for (const auto &[name, entry] : keys) json[name] = ToJson(entry);
    return json;
}

KeyMap KeysFromJson(const Json &json) {
    KeyMap keys;
    for (const auto &[name, entry] : json.items()) keys[name] = FromJson(entry);
    return keys;
}

constexpr std::pair<Kind, const char *> kKindNames[] = {
    {Kind::Import, "import"}, {Kind::Delete, "delete"}, {Kind::Initialize, "initialize"}};

Json ToJson(const KeyChange &change) {
    Json json{{"change", ""}, {"previous", ToJson(change.previous)}};
    for (const auto &[kind, word] : kKindNames) {
        if (kind == change.kind) json["change"] = word;
    }
    // An Initialize names no single key, and only an Import has a new entry and an expected value.
    // ChangeFromJson requires the same members under the same conditions, so the two must change
    // together.
    if (change.kind != Kind::Initialize) json["key"] = change.name;
    if (change.kind == Kind::Import) {
        json["entry"] = ToJson(change.entry);
        json["expected"] = change.expected;
    }
    return json;
}

KeyChange ChangeFromJson(const Json &json) {
    KeyChange change;
    const auto word = json.at("change").get<std::string>();
    const auto *known = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                     [&word](const auto &pair) { return word == pair.second; });
    if (known == std::end(kKindNames)) throw std::runtime_error("an unknown change " + word);
    change.kind = known->first;
    change.previous = KeysFromJson(json.at("previous"));
    if (change.kind != Kind::Initialize) change.name = json.at("key").get<std::string>();
    if (change.kind == Kind::Import) {
        change.entry = FromJson(json.at("entry"));
        change.expected = json.at("expected").get<std::string>();
    }
    return change;
}

bool SameSlot(const KeySlot &a, const KeySlot &b) { return a.master == b.master && a.working == b.working; }

KeyEntry Marked(KeyEntry entry, Loaded loaded) {
    entry.loaded = loaded;
    return entry;
}

// The keys while the change runs: what it touches may be either way.
KeyMap During(KeyMap keys, const KeyChange &change) {
    // The previous entries go in first, so that an import replacing a key of the same name ends
    // with the new entry's slot and length.
    for (const auto &[name, entry] : change.previous) keys[name] = Marked(entry, Loaded::Unknown);
    if (change.kind == Kind::Import) keys[change.name] = Marked(change.entry, Loaded::Unknown);
    return keys;
}

bool SyncFolder(const std::filesystem::path &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

KeyTable::KeyTable(std::filesystem::path dir) : file_(std::move(dir) / "keys.json") {
    // With O_NOFOLLOW a link in the file's place fails to open with an error other than ENOENT, so
    // the table is lost, not empty.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        lost_ = true;
        problem_ = file_.string() + ": " + std::strerror(errno);
        return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    try {
        const Json json = Json::parse(text);
        keys_ = KeysFromJson(json.at("keys"));
        if (const auto pending = json.find("pending"); pending != json.end()) pending_ = ChangeFromJson(*pending);
        // save writes this member only when it is true, so its absence means false.
        initialized_ = json.value("initialized", false);
    } catch (const std::exception &error) {
        // keys_ may already be filled when the pending change fails to parse; clearing both keeps
        // a lost table from showing half of what was read.
        keys_.clear();
        pending_.reset();
        lost_ = true;
        problem_ = file_.string() + " cannot be read: " + error.what();
    }
}

bool KeyTable::lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::string KeyTable::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

std::optional<KeyEntry> KeyTable::find(const std::string &name) const {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(name);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

KeyMap KeyTable::all() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

std::optional<std::string> KeyTable::nameAt(const KeySlot &slot) const {
    std::lock_guard lock(mutex_);
    for (const auto &[name, entry] : keys_) {
        // An entry holds its slot whatever its loaded state, so a key marked No or Unknown still
        // keeps the slot from being offered as free.
        if (SameSlot(entry.slot, slot)) return name;
    }
    return std::nullopt;
}

bool KeyTable::hasMaster() const {
    std::lock_guard lock(mutex_);
    for (const auto &[name, entry] : keys_) {
        if (entry.slot.isMaster() && entry.loaded == Loaded::Yes) return true;
    }
    return false;
}

bool KeyTable::hasLoadedKey() const {
    std::lock_guard lock(mutex_);
    for (const auto &[name, entry] : keys_) {
        if (entry.loaded == Loaded::Yes) return true;
    }
    return false;
}

bool KeyTable::initialized() const {
    std::lock_guard lock(mutex_);
    return initialized_;
}

std::optional<KeySlot> KeyTable::freeMasterSlot() const {
    for (int master = 0; master < 16; ++master) {
        // nameAt locks mutex_ on each call, so this loop must not hold it. The slot is not
        // reserved until begin records a key in it.
        if (!nameAt({master, -1})) return KeySlot{master, -1};
    }
    return std::nullopt;
}

std::optional<KeySlot> KeyTable::freeWorkingSlot(int master) const {
    // With {3, 0} and {3, 1} named, master 3 gives {3, 2}; with all four named it gives nullopt.
    for (int working = 0; working < 4; ++working) {
        if (!nameAt({master, working})) return KeySlot{master, working};
    }
    return std::nullopt;
}

// An Initialization is the one change a lost table takes: the pad is to
// forget every key, so there is nothing left for the lost table to name.
bool KeyTable::begin(const KeyChange &change) {
    std::lock_guard lock(mutex_);
    // Only one change can be pending, since a second would replace the record needed to settle the
    // first.
    if (pending_ || (lost_ && change.kind != Kind::Initialize)) return false;
    KeyChange recorded = change;
    // The caller's previous is dropped for the table's own entries, which later serve to restore
    // or recognise the old keys. It stays empty for an import or delete of a name the table lacks.
    recorded.previous.clear();
    if (change.kind == Kind::Initialize) {
        recorded.previous = keys_;  // none when the table is lost
    } else if (const auto found = keys_.find(change.name); found != keys_.end()) {
        recorded.previous[change.name] = found->second;
    }
    KeyMap during = During(keys_, recorded);
    // initialized_ is saved as it stands, because an Initialization counts only from finish on.
    if (!save(during, recorded, initialized_)) return false;
    keys_ = std::move(during);
    pending_ = std::move(recorded);
    // Only an Initialize gets this far with a lost table, and a readable file has just replaced
    // the old one.
    lost_ = false;
    problem_.clear();
    return true;
}

bool KeyTable::finish(const Settled &settled) {
    std::lock_guard lock(mutex_);
    KeyMap keys = keys_;
    // A touched key left out of `settled` would stay Unknown, as begin marked it, with no pending
    // change left to settle it.
    for (const auto &[name, entry] : settled) {
        if (entry) keys[name] = *entry;
        else keys.erase(name);
    }
    // Read before commit replaces pending_. Once true, the flag stays true through later changes.
    const bool initializing = pending_ && pending_->kind == KeyChange::Kind::Initialize;
    return commit(std::move(keys), std::nullopt, initialized_ || initializing);
}

std::optional<KeyChange> KeyTable::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool KeyTable::commit(KeyMap keys, std::optional<KeyChange> pending, bool initialized) {
    // When the write fails, memory still holds the pending change, so it can be settled again
    // later.
    if (lost_ || !save(keys, pending, initialized)) return false;
    initialized_ = initialized;
    keys_ = std::move(keys);
    pending_ = std::move(pending);
    return true;
}

// Written to a new file beside the table and renamed over it, so a crash
// leaves the old table or the new one; a link in the table's place is
// replaced, never followed.
bool KeyTable::save(const KeyMap &keys, const std::optional<KeyChange> &pending, bool initialized) const {
    Json json{{"keys", ToJson(keys)}};
    if (initialized) json["initialized"] = true;
    if (pending) json["pending"] = ToJson(*pending);
    const std::string text = json.dump(2) + "\n";
    const std::filesystem::path temporary = file_.string() + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL fails if the name exists, hence the unlink before it, which clears what a crash left
    // behind. Mode 0600 keeps the file owner-only.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The contents must be on disk before the rename, or a crash could leave the table's name on
    // an incomplete file. A short write counts as a failure.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    return SyncFolder(file_.parent_path());
}

namespace {

bool Shows(const PadCheck &check, const std::string &kcv) {
    // Only as many digits as kcv has are compared: A1B2C3 matches any block that begins with
    // A1B2C3. An empty kcv matches nothing, and the comparison is case-sensitive.
    return check.answer == Answer::Value && !kcv.empty() && check.block.compare(0, kcv.size(), kcv) == 0;
}

// The entry as the pad showed it: loaded as given, with the check value read.
KeyEntry AsRead(KeyEntry entry, Loaded loaded, const PadCheck &check) {
    entry.loaded = loaded;
    // Eight hex digits are the first four bytes of the block.
    entry.kcv = check.answer == Answer::Value ? check.block.substr(0, 8) : "";
    return entry;
}

// One key of the change. Only this change wrote to its slot since the table
// was last true, so the slot holds the key as it was, the key as it was to
// be, or (delete, a rejected import) a value nobody may use.
std::optional<Verdict> SettleKey(const KeyChange &change, const std::optional<KeyEntry> &previous,
                                 const std::function<PadCheck(const KeyEntry &)> &askPad) {
    const bool import = change.kind == Kind::Import;
    // A delete or Initialize must come with a previous entry, as it is dereferenced here;
    // Reconcile sees to that.
    const KeyEntry &asked = import ? change.entry : *previous;
    const PadCheck check = askPad(asked);
    if (check.answer == Answer::NoAnswer) return std::nullopt;
    // The new key is tried before the old, so if both share a check value the import counts as
    // done. Without an expected value this never matches.
    if (import && Shows(check, change.expected)) return Verdict{AsRead(change.entry, Loaded::Yes, check)};
    if (previous && !previous->kcv.empty()) {
        // One reading serves both keys when their lengths agree. If a 24-byte key was to replace a
        // 16-byte one, the slot is read again as the old kind.
        const bool sameKind = previous->lengthBytes == asked.lengthBytes;
        const PadCheck before = sameKind ? check : askPad(*previous);
        if (before.answer == Answer::NoAnswer) return std::nullopt;
        // The old key is still there, so the change never took effect and its entry returns as
        // recorded.
        if (Shows(before, previous->kcv)) return Verdict{previous};
    }
    if (check.answer == Answer::NoValue) {
        // An empty slot: the key named is not in the pad.
        if (!previous || change.kind == Kind::Initialize) return Verdict{};
        // A deleted or replaced key keeps its name, marked No; the line above instead returns no
        // entry, which makes finish erase the name.
        return Verdict{AsRead(*previous, Loaded::No, check)};
    }
    if (check.answer == Answer::Value) {
        // The slot shows neither the expected value nor a recorded old one, so the import is
        // treated as rejected. The empty check leaves the entry without a kcv.
        if (import && !change.expected.empty()) return Verdict{AsRead(change.entry, Loaded::No, {}), true};
        const bool wasUnusable = previous && previous->loaded == Loaded::No;
        // The old check value did not show, so a delete with one on record has taken effect. With
        // none on record, only a key already marked No can stay No; otherwise the result is
        // Unknown.
        if (change.kind == Kind::Delete && (wasUnusable || !previous->kcv.empty())) {
            return Verdict{AsRead(*previous, Loaded::No, {})};
        }
        if (change.kind == Kind::Initialize && wasUnusable) return Verdict{previous};
    }
    // A refused reading ends here, as does an import without an expected value whose slot shows an
    // unrecognised one. A value that was read is still kept as the kcv.
    return Verdict{AsRead(asked, Loaded::Unknown, check)};
}

}  // namespace

const char *LoadedWord(Loaded loaded) {
    for (const auto &[known, word] : kLoadedWords) {
        if (known == loaded) return word;
    }
    return "unknown";
}

std::optional<std::map<std::string, Verdict>> Reconcile(const KeyChange &change,
                                                        const std::function<PadCheck(const KeyEntry &)> &askPad) {
    std::map<std::string, Verdict> verdicts;
    auto settle = [&](const std::string &name, const std::optional<KeyEntry> &previous) {
        auto verdict = SettleKey(change, previous, askPad);
        if (verdict) verdicts[name] = std::move(*verdict);
        return verdict.has_value();
    };
    if (change.kind == Kind::Initialize) {
        for (const auto &[name, previous] : change.previous) {
            // One silent key discards the verdicts gathered so far, so the change stays pending as
            // a whole and its keys are read again next time.
            if (!settle(name, previous)) return std::nullopt;
        }
        return verdicts;
    }
    const auto found = change.previous.find(change.name);
    const auto previous = found == change.previous.end() ? std::nullopt : std::optional(found->second);
    // The empty map means settled with nothing to alter, unlike nullopt, which means the pad gave
    // no answer.
    if (change.kind == Kind::Delete && !previous) return verdicts;  // nothing was there to delete
    if (!settle(change.name, previous)) return std::nullopt;
    return verdicts;
}

}  // namespace xfs4iot
