// SPDX-License-Identifier: Apache-2.0
#include "handlers/key_ceremonies.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "protocol/client_text.h"
#include "protocol/encoding.h"

namespace xfs4iot {
namespace {

// Keys under construction at once, abandoned ones whose connection has yet to
// hear of it among them: as many as the pad has master slots.
constexpr std::size_t kMostCeremonies = 16;

// The name comes from a client, so it passes through Loggable before it reaches stderr. Callers
// pass reasons and counts, never key bytes.
void Say(const std::string &name, const std::string &what) {
    std::fprintf(stderr, "qx-xfs4iot: the key ceremony of %s %s\n", Loggable(name).c_str(), what.c_str());
}

}  // namespace

// Encrypts eight zero bytes under the key and returns the block as hex text. Any length but 8, 16
// or 24 throws before the key is used.
std::string ZeroBlockOf(const std::string &key) {
    // Single DES is triple DES with three equal keys; a double key is K1 K2 K1.
    std::array<unsigned char, 24> tripled{};
    const size_t length = key.size();
    if (length != 8 && length != 16 && length != 24) throw std::logic_error("a DES key is 8, 16 or 24 bytes");
    // The remainder repeats a short key: byte 16 of the tripled key is key[0] for both an 8-byte
    // and a 16-byte key, and key[16] for a 24-byte one.
    for (size_t i = 0; i < tripled.size(); ++i) tripled[i] = static_cast<unsigned char>(key[i % length]);
    if (length == 16) std::copy(tripled.begin(), tripled.begin() + 8, tripled.begin() + 16);
    // Freed on each way out, the throw included; a failed allocation leaves it null, which the
    // chain below tests first.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char zeros[8] = {};
    std::string block(8, '\0');
    int written = 0;
    // Each step runs only if the one before succeeded. With padding off, eight bytes in give
    // exactly eight out, the size of the block buffer.
    const bool done = cipher && EVP_EncryptInit_ex(cipher.get(), EVP_des_ede3_ecb(), nullptr, tripled.data(), nullptr) == 1 &&
                      EVP_CIPHER_CTX_set_padding(cipher.get(), 0) == 1 &&
                      EVP_EncryptUpdate(cipher.get(), reinterpret_cast<unsigned char *>(block.data()), &written, zeros,
                                        sizeof zeros) == 1 &&
                      written == 8;
    // Cleared before the result is tested, so the key copy is gone from the stack on failure as
    // well.
    OPENSSL_cleanse(tripled.data(), tripled.size());
    if (!done) throw std::runtime_error("triple DES is not available");
    return ToHex(block);
}

// Clears the key that finish put in, however the holder's scope ends, an exception included.
BuiltKey::~BuiltKey() { Wipe(bytes_); }

// Clears the key and the count but keeps owner, attributes and reason, so an abandoned ceremony
// can still be explained to its owner.
void KeyCeremonies::Ceremony::wipe() {
    OPENSSL_cleanse(key.data(), key.size());
    components = 0;
}

KeyCeremonies::KeyCeremonies(std::chrono::seconds timeout) : timeout_(timeout) {
    // Started in the body, when the mutex and the other members are already constructed, because
    // the thread uses them at once.
    timer_ = std::thread([this] { expireLoop(); });
}

KeyCeremonies::~KeyCeremonies() {
    {
        // The flag is set under the lock so that expireLoop cannot miss it between its test and
        // its wait. The lock is released before the join: the thread needs it to wake up, and
        // joining while holding it would never return.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto &[name, ceremony] : ceremonies_) ceremony.wipe();
    }
    wake_.notify_all();
    timer_.join();
}

Outcome KeyCeremonies::add(const CommandContext &command, const std::string &name, const CeremonyAttributes &attributes,
                           const std::string &component) {
    std::lock_guard lock(mutex_);
    // Checked under the lock: a connection that closes is stopped before it is
    // forgotten here, so no component outlives its connection.
    if (const StopReason stopped = command.stopReason(); stopped != StopReason::None) return Stopped(stopped);
    Map::iterator found;
    if (Outcome claimed = claim(command, name, found); !claimed.ok()) return claimed;
    // Either there was no ceremony or claim has just dropped another connection's abandoned one;
    // both ways this component is the first.
    if (found == ceremonies_.end()) {
        if (!makeRoom()) return CommandError("noKeyRam", "too many keys are under construction");
        // The key starts as zeros, so XORing in the first component simply stores it.
        found = ceremonies_.emplace(name, Ceremony{command.peer(), attributes, {}, 0, {}, {}}).first;
        Say(name, "begins");
    }
    Ceremony &ceremony = found->second;
    // Tested ahead of the full comparison, which would also catch it, to give the length an error
    // of its own. A refused component changes neither the key nor the deadline.
    if (ceremony.attributes.lengthBytes != attributes.lengthBytes) {
        return CommandError("invalidKeyLength", "every component is as long as the first");
    }
    if (ceremony.attributes != attributes) return CommandError("useViolation", "every component has the first one's attributes");
    // XOR makes the order of the components irrelevant: 3A and 5C give 66 either way. The loop
    // follows the component's size, so the caller must pass exactly the number of bytes the
    // attributes name.
    for (size_t i = 0; i < component.size(); ++i) ceremony.key[i] ^= static_cast<unsigned char>(component[i]);
    ++ceremony.components;
    // Each accepted component starts the wait anew: with a timeout of 60 s, components at 0 s and
    // 40 s move the end to 100 s. The timer thread is woken because it may be sleeping with no
    // deadline at all.
    ceremony.deadline = Clock::now() + timeout_;
    wake_.notify_all();
    return {};
}

Outcome KeyCeremonies::finish(const CommandContext &command, const std::string &name,
                              const CeremonyAttributes &attributes, BuiltKey &key) {
    std::lock_guard lock(mutex_);
    if (const StopReason stopped = command.stopReason(); stopped != StopReason::None) return Stopped(stopped);
    Map::iterator found;
    if (Outcome claimed = claim(command, name, found); !claimed.ok()) return claimed;
    if (found == ceremonies_.end()) return CommandError("keyNotFound", "no key is under construction by this name");
    Ceremony &ceremony = found->second;
    CeremonyAttributes named = attributes;  // the closing call names no length
    // The ceremony's own length is filled in, so the comparison below tests only the other
    // attributes.
    named.lengthBytes = ceremony.attributes.lengthBytes;
    if (ceremony.attributes != named) return CommandError("useViolation", "the attributes differ from the components'");
    // The ceremony stays open after this refusal, so a second component can still be added before
    // its deadline.
    if (ceremony.components < 2) {
        return CommandError("accessDenied", "under dual control a key is built from two components at least");
    }
    const auto length = static_cast<size_t>(ceremony.attributes.lengthBytes);
    // Only the bytes of the key's length are copied; the caller's BuiltKey now owns them and
    // clears them when it is destroyed.
    key.bytes().assign(reinterpret_cast<const char *>(ceremony.key.data()), length);
    Say(name, "ends with " + std::to_string(ceremony.components) + " components; its key goes to the pad");
    // Wiped first, since erasing frees the memory without clearing it. From here on the name no
    // longer counts as under construction.
    ceremony.wipe();
    ceremonies_.erase(found);
    return {};
}

bool KeyCeremonies::involves(const CommandContext &command, const std::string &name) const {
    std::lock_guard lock(mutex_);
    const auto found = ceremonies_.find(name);
    // An abandoned ceremony still concerns its owner, who has yet to be told; for other
    // connections the name is free. claim draws the same line.
    return found != ceremonies_.end() && (!found->second.abandoned || found->second.owner == command.peer());
}

void KeyCeremonies::abandon(const std::string &name, const std::string &reason) {
    std::lock_guard lock(mutex_);
    // One already abandoned is left alone, so its owner hears the first reason and not a later
    // one.
    if (const auto found = ceremonies_.find(name); found != ceremonies_.end() && !found->second.abandoned) {
        end(name, found->second, reason);
    }
}

void KeyCeremonies::abandonAll(const std::string &reason) {
    std::lock_guard lock(mutex_);
    for (auto &[name, ceremony] : ceremonies_) {
        if (!ceremony.abandoned) end(name, ceremony, reason);
    }
}

void KeyCeremonies::connectionClosed(const Peer *peer) {
    std::lock_guard lock(mutex_);
    // Abandoned ceremonies are erased along with running ones: nobody is left to tell, and a later
    // connection whose Peer got the same address must not inherit them.
    for (auto it = ceremonies_.begin(); it != ceremonies_.end();) {
        Ceremony &ceremony = it->second;
        if (ceremony.owner != peer) {
            ++it;
            continue;
        }
        if (!ceremony.abandoned) Say(it->first, "is abandoned: its connection closed");
        ceremony.wipe();
        it = ceremonies_.erase(it);
    }
}

std::map<std::string, CeremonyAttributes> KeyCeremonies::underConstruction() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, CeremonyAttributes> keys;
    for (const auto &[name, ceremony] : ceremonies_) {
        // Abandoned ones are left out, so GetKeyDetail goes back to showing what the key table
        // holds under that name. The result is a copy, usable after the lock is released.
        if (!ceremony.abandoned) keys.emplace(name, ceremony.attributes);
    }
    return keys;
}

// Called with the mutex held. The entry stays in the map without its key, so that claim can give
// the owner the reason at the next step.
void KeyCeremonies::end(const std::string &name, Ceremony &ceremony, const std::string &reason) {
    ceremony.wipe();
    ceremony.abandoned = reason;
    Say(name, "is abandoned: " + reason);
}

// Whether `command` may go on with the ceremony of `name`, which `found`
// points to (or to the end when there is none to go on with).
Outcome KeyCeremonies::claim(const CommandContext &command, const std::string &name, Map::iterator &found) {
    // Called with the mutex held, as the iterator is valid only under it. An error means the step
    // is refused; success with the end means no ceremony, on which add begins one and finish
    // answers keyNotFound.
    found = ceremonies_.find(name);
    if (found == ceremonies_.end()) return {};
    Ceremony &ceremony = found->second;
    if (ceremony.owner != command.peer()) {
        if (ceremony.abandoned) {  // another connection's news, not this one's
            ceremonies_.erase(found);
            found = ceremonies_.end();
            return {};
        }
        // Neither side may go on: this step is refused now, and the owner learns the reason at its
        // next one.
        end(name, ceremony, "a step of it came from another connection");
        return CommandError("accessDenied", name + " was under construction on another connection; that ceremony is ended");
    }
    if (ceremony.abandoned) {
        // Copied because the erase destroys the original. The owner is told once; its next
        // component then begins a new ceremony.
        const std::string reason = *ceremony.abandoned;
        ceremonies_.erase(found);
        found = ceremonies_.end();
        return CommandError("accessDenied", "the ceremony of " + name + " was abandoned (" + reason +
                                                "); nothing of it is kept: begin again with the first component");
    }
    return {};
}

// Room for one more ceremony: an abandoned one nobody has asked about goes first.
bool KeyCeremonies::makeRoom() {
    // Only a new name needs room, so ceremonies already running can take components while the map
    // is full.
    if (ceremonies_.size() < kMostCeremonies) return true;
    for (auto it = ceremonies_.begin(); it != ceremonies_.end(); ++it) {
        // The first abandoned one in name order goes. Its key was wiped when it ended, so only the
        // notice to its owner is lost. Running ceremonies are never evicted; 16 of them make this
        // return false.
        if (it->second.abandoned) {
            ceremonies_.erase(it);
            return true;
        }
    }
    return false;
}

void KeyCeremonies::expireLoop() {
    const std::string reason = "no step came for " + std::to_string(timeout_.count()) + " s";
    // Held throughout except while waiting, when the condition variable releases it; so end is
    // called under the lock as it requires.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        auto next = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto &[name, ceremony] : ceremonies_) {
            // Its deadline may lie in the past; counting it would end it again on each pass and
            // keep the thread from sleeping.
            if (ceremony.abandoned) continue;
            if (ceremony.deadline <= now) end(name, ceremony, reason);
            else next = std::min(next, ceremony.deadline);
        }
        // The maximum means nothing is running, so only a notification can bring work. After any
        // wake, even one without cause, the loop tests the flag and scans all deadlines again.
        if (next == Clock::time_point::max()) wake_.wait(lock);
        else wake_.wait_until(lock, next);
    }
}

}  // namespace xfs4iot
