// SPDX-License-Identifier: Apache-2.0
// Master keys built from clear components under dual control: each custodian
// brings one component, the service XORs them together, and only the key
// they make goes to the pad. The components live here alone, in memory that
// is wiped when they are XORed in and when a ceremony ends; never in a log,
// a completion or the key table.
//
// A ceremony belongs to the connection that brought its first component (the
// custodians take turns at one console): only that connection adds to it or
// closes it. It is abandoned, its key wiped and the reason logged, when its
// connection closes, when no component comes for the time-out, or when
// another command changes the key it builds. The connection is told the
// reason at its next step on that key, so a custodian never adds a component
// to a ceremony that has silently begun again.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "protocol/command.h"

namespace xfs4iot {

// The attributes of the key a ceremony builds; every component carries the same.
struct CeremonyAttributes {
    std::string usage, algorithm, modeOfUse;
    int lengthBytes = 0;
    bool operator==(const CeremonyAttributes &) const = default;
};

// Eight zero bytes encrypted under a DES or triple DES key of 8, 16 or 24
// bytes, as upper-case hex: the key's check value is its first 4 bytes.
std::string ZeroBlockOf(const std::string &key);

// The key a finished ceremony built, wiped when it goes.
class BuiltKey {
public:
    BuiltKey() = default;
    ~BuiltKey();
    BuiltKey(const BuiltKey &) = delete;
    BuiltKey &operator=(const BuiltKey &) = delete;
    std::string &bytes() { return bytes_; }

private:
    std::string bytes_;
};

class KeyCeremonies {
public:
    using Clock = std::chrono::steady_clock;

    // A ceremony with no component for `timeout` is abandoned.
    explicit KeyCeremonies(std::chrono::seconds timeout);
    ~KeyCeremonies();
    KeyCeremonies(const KeyCeremonies &) = delete;
    KeyCeremonies &operator=(const KeyCeremonies &) = delete;

    // XORs `component` into the key `name` that `command`'s connection builds,
    // beginning a ceremony if it has none. Refused with accessDenied when
    // another connection builds the key or this connection's ceremony of it
    // was abandoned (once, with the reason); invalidKeyLength or useViolation
    // when the component differs from the first in length or attributes;
    // noKeyRam when too many keys are under construction.
    Outcome add(const CommandContext &command, const std::string &name, const CeremonyAttributes &attributes,
                const std::string &component);
    // Ends the ceremony of `name` with the key it built, for the pad (the
    // length in `attributes` is not looked at). Refused
    // as add is, and while fewer than two components are in; the ceremony is
    // over once its key is handed out, whatever becomes of the load.
    Outcome finish(const CommandContext &command, const std::string &name, const CeremonyAttributes &attributes,
                   BuiltKey &key);
    // Whether the connection of `command` builds `name` or has just lost a ceremony of it.
    bool involves(const CommandContext &command, const std::string &name) const;
    // Another command changes the key `name` (or every key): its ceremony ends.
    void abandon(const std::string &name, const std::string &reason);
    void abandonAll(const std::string &reason);
    // The connection has closed: its ceremonies end and nothing of them is kept.
    void connectionClosed(const Peer *peer);
    // The keys under construction now, with their attributes.
    std::map<std::string, CeremonyAttributes> underConstruction() const;

private:
    struct Ceremony {
        const Peer *owner = nullptr;
        CeremonyAttributes attributes;
        std::array<unsigned char, 24> key{};  // the XOR of the components so far
        int components = 0;
        Clock::time_point deadline;
        std::optional<std::string> abandoned;  // why it ended, until its connection hears it
        void wipe();
    };
    using Map = std::map<std::string, Ceremony>;

    // Callers hold mutex_.
    void end(const std::string &name, Ceremony &ceremony, const std::string &reason);
    Outcome claim(const CommandContext &command, const std::string &name, Map::iterator &found);
    bool makeRoom();
    void expireLoop();

    const std::chrono::seconds timeout_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Map ceremonies_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace xfs4iot
