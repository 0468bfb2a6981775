// SPDX-License-Identifier: Apache-2.0
#include "key_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace xfs4iot {
namespace {

using Json = nlohmann::json;

// The names written here must match those FromJson asks for: at() throws on a missing one, so
// renaming a field on one side makes existing files load as lost.
Json ToJson(const KeyEntry &entry) {
    return Json{{"master", entry.slot.master}, {"working", entry.slot.working}, {"usage", entry.usage},
                {"algorithm", entry.algorithm}, {"modeOfUse", entry.modeOfUse}, {"lengthBytes", entry.lengthBytes},
                {"loaded", entry.loaded}, {"kcv", entry.kcv}};
}

KeyEntry FromJson(const Json &json) {
    KeyEntry entry;
    entry.slot.master = json.at("master").get<int>();
    entry.slot.working = json.at("working").get<int>();
    entry.usage = json.at("usage").get<std::string>();
    entry.algorithm = json.at("algorithm").get<std::string>();
    entry.modeOfUse = json.at("modeOfUse").get<std::string>();
    entry.lengthBytes = json.at("lengthBytes").get<int>();
    entry.loaded = json.at("loaded").get<std::string>();
    entry.kcv = json.at("kcv").get<std::string>();
    // Working -1 passes because it marks the master key itself. A master of 16 or a working of 4
    // throws, and the constructor then gives up the whole table, not just this entry.
    if (entry.slot.master < 0 || entry.slot.master > 15 || entry.slot.working < -1 || entry.slot.working > 3) {
        throw std::runtime_error("a key slot out of range");
    }
    return entry;
}

bool SameSlot(const KeySlot &a, const KeySlot &b) { return a.master == b.master && a.working == b.working; }

}  // namespace

KeyTable::KeyTable(std::filesystem::path dir) : file_(std::move(dir) / "keys.json") {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that does not exist counts as an empty table. Other failures, such as a
        // symbolic link refused by O_NOFOLLOW, mark the table lost.
        if (errno == ENOENT) return;
        lost_ = true;
        problem_ = file_.string() + ": " + std::strerror(errno);
        return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // An empty file does not parse, so it ends in the catch below as a lost table, unlike a
    // missing one.
    try {
        const Json json = Json::parse(text);
        for (const auto &[name, entry] : json.at("keys").items()) keys_[name] = FromJson(entry);
    } catch (const std::exception &error) {
        // Entries read before the bad one are dropped too, so a lost table starts out empty rather
        // than half filled.
        keys_.clear();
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

// Returns a copy, so the caller can use the entry after the lock is released.
std::optional<KeyEntry> KeyTable::find(const std::string &name) const {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(name);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, KeyEntry> KeyTable::all() const {
    std::lock_guard lock(mutex_);
    return keys_;
}

// If two entries share a slot, the name that sorts first is returned.
std::optional<std::string> KeyTable::nameAt(const KeySlot &slot) const {
    std::lock_guard lock(mutex_);
    for (const auto &[name, entry] : keys_) {
        if (SameSlot(entry.slot, slot)) return name;
    }
    return std::nullopt;
}

bool KeyTable::hasMaster() const {
    std::lock_guard lock(mutex_);
    for (const auto &[name, entry] : keys_) {
        // A master key whose state is "unknown" does not count, only "yes".
        if (entry.slot.isMaster() && entry.loaded == "yes") return true;
    }
    return false;
}

// Takes no lock here because nameAt locks for each probe, and the mutex is not recursive. A slot
// reported free is not reserved until put records it.
std::optional<KeySlot> KeyTable::freeMasterSlot() const {
    for (int master = 0; master < 16; ++master) {
        if (!nameAt({master, -1})) return KeySlot{master, -1};
    }
    return std::nullopt;
}

std::optional<KeySlot> KeyTable::freeWorkingSlot(int master) const {
    // With working slots 0 and 1 taken this gives 2; with all four taken the result is empty.
    for (int working = 0; working < 4; ++working) {
        if (!nameAt({master, working})) return KeySlot{master, working};
    }
    return std::nullopt;
}

bool KeyTable::put(const std::string &name, const KeyEntry &entry) {
    std::lock_guard lock(mutex_);
    keys_[name] = entry;
    return save();
}

bool KeyTable::setLoaded(const std::string &name, const std::string &loaded) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(name);
    // An unknown name leaves nothing to write, so it counts as success.
    if (found == keys_.end()) return true;
    found->second.loaded = loaded;
    return save();
}

bool KeyTable::clear() {
    std::lock_guard lock(mutex_);
    keys_.clear();
    // Must come before save, which refuses to write while the table is lost.
    lost_ = false;
    problem_.clear();
    return save();
}

// Written to a new file beside the table and renamed over it, so a crash
// leaves the old table or the new one; a link in the table's place is
// replaced, never followed.
bool KeyTable::save() {
    // Keeps an unreadable file on disk as it is until clear is called.
    if (lost_) return false;
    Json keys = Json::object();
    for (const auto &[name, entry] : keys_) keys[name] = ToJson(entry);
    const std::string text = Json{{"keys", keys}}.dump(2) + "\n";
    const std::filesystem::path temporary = file_.string() + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL demands a new file, so a leftover from an interrupted save has to be unlinked first
    // or this open would fail.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure, and fsync comes before the rename so the new name never
    // points at data not yet flushed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace xfs4iot
