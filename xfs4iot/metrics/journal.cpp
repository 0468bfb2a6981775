// SPDX-License-Identifier: Apache-2.0
#include "metrics/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace xfs4iot {

// Writes structured entries to the systemd journal and tells whether stderr already leads there.
// The test parses the device and inode from the environment and compares them with those of
// descriptor 2, so a variable inherited by a process whose stderr was redirected does not count.
// Both entry functions build NAME=value strings and hand them to one sender.
bool StderrIsJournal() {
    const char *stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    return ::fstat(2, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

namespace {

// Each field is NAME=value; the journal takes them as they are, so none holds a line end.
void Send(const std::vector<std::string> &fields) {
    // The parts only point into the strings, so the fields must outlive the send; the const_cast
    // is there because iovec has no const pointer.
    std::vector<iovec> parts;
    for (const auto &field : fields) parts.push_back({const_cast<char *>(field.data()), field.size()});
    sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}

}  // namespace

void JournalCommandEntry(const JournalCommand &entry) {
    const std::string command(entry.command), code(entry.code), id = std::to_string(entry.requestId);
    char seconds[32];
    // Fixed six decimals, so 0.0123 becomes 0.012300.
    std::snprintf(seconds, sizeof seconds, "%.6f", entry.seconds);
    std::vector<std::string> fields{
        "MESSAGE=" + command + " " + id + " " + code,
        "PRIORITY=" + std::to_string(code == "success" ? LOG_INFO : LOG_NOTICE),
        "SYSLOG_IDENTIFIER=qx-xfs4iot",
        "QX_COMMAND=" + command,
        "QX_REQUEST_ID=" + id,
        "QX_COMPLETION_CODE=" + code,
        std::string("QX_DURATION_SECONDS=") + seconds,
    };
    // An unknown connection or user leaves its field out instead of sending an empty one.
    if (!entry.connection.empty()) fields.push_back("QX_CONNECTION=" + std::string(entry.connection));
    if (entry.user) fields.push_back("QX_PEER_UID=" + std::to_string(*entry.user));
    Send(fields);
}

void JournalDeviceState(std::string_view state) {
    const std::string word(state);
    // The comparison is exact and case-sensitive; any other word is sent as a notice.
    const bool away = word == "offline" || word == "noDevice" || word == "hardwareError";
    Send({"MESSAGE=the pad is " + word, "PRIORITY=" + std::to_string(away ? LOG_WARNING : LOG_NOTICE),
          "SYSLOG_IDENTIFIER=qx-xfs4iot", "QX_DEVICE_STATE=" + word});
}

}  // namespace xfs4iot
