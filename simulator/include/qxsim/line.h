// SPDX-License-Identifier: Apache-2.0
// The line the simulated pad sits on: a new pty, or a real serial device.
#pragma once

#include <string>

namespace qxsim {

// A pty whose slave end the host opens. The master is ours; a slave descriptor is
// kept open so the master never sees a hang-up between the host's opens.
class Pty {
public:
    Pty();  // throws std::runtime_error when no pty can be had
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    int masterFd() const { return master_; }
    const std::string &slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slaveKeep_ = -1;
    std::string slavePath_;
};

// A serial device in raw 8N1 at the given speed. Throws std::runtime_error.
class SerialDevice {
public:
    SerialDevice(const std::string &path, int baud);
    ~SerialDevice();
    SerialDevice(const SerialDevice &) = delete;
    SerialDevice &operator=(const SerialDevice &) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// The per-user run folder the library looks in for COM<N> links:
// $XDG_RUNTIME_DIR/qx_epp, else /tmp/qx_epp-<uid>. Created 0700 when missing;
// refused (empty result, reason in `error`) when it belongs to someone else or
// others can reach it.
std::string PortLinkFolder(std::string &error);
// Points COM<port> in that folder at `device`, replacing an old link. False with a reason.
bool BindPortLink(int port, const std::string &device, std::string &error);
void UnbindPortLink(int port, const std::string &device);

// Writes the text to `path` through a temporary file in the same folder and a
// rename, owner-only (0600). The temporary file, `path`.tmp<pid>, is always
// created afresh (never opened through a link or over an existing file).
// False on failure.
bool WriteFileAtomically(const std::string &path, const std::string &text);
// Removes what writers killed part-way left of their writes to `path`: regular
// files `path`.tmp<pid> of this user whose process no longer runs. Links and
// anything else are left alone.
void RemoveStaleTempFiles(const std::string &path);
bool ReadFile(const std::string &path, std::string &text);

}  // namespace qxsim
