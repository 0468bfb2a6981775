// SPDX-License-Identifier: Apache-2.0
// The systemd journal, when the service runs under systemd: one structured
// entry per command and one per change of the pad's state, with fields a
// monitoring system can filter on. Never a payload, a key or a digit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xfs4iot {

// What the journal keeps of one command.
struct JournalCommand {
    std::string_view command;  // as the service's log line shows it
    std::int64_t requestId = 0;
    std::string_view code;
    double seconds = 0;
    std::string_view connection;   // ADDRESS:PORT of the client's end
    std::optional<unsigned> user;  // the uid owning the client's socket, on this machine
};

// Whether stderr is the journal's stream: systemd says so in $JOURNAL_STREAM
// (the device and inode of the stream it gave), which must be stderr's own.
bool StderrIsJournal();

void JournalCommandEntry(const JournalCommand &entry);
// Offline, no device and hardware error are warnings; the rest notices.
void JournalDeviceState(std::string_view state);

}  // namespace xfs4iot
