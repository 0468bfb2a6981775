// SPDX-License-Identifier: Apache-2.0
#include "qxsim/line.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qxsim {
namespace {

// Supplies the simulator's contact with the system: a pseudo-terminal or a real serial device to
// talk through, links that give a device a COM name, and files for saved text. The two line
// classes own their descriptors and throw when set-up fails, while the link and file functions
// return a result instead. Links live in a private per-user folder that is checked at every use.
// Files are replaced through a temporary file named after the process id, which is what the later
// clean-up of leftovers goes by.
std::string SystemError(const std::string &what) { return what + ": " + std::strerror(errno); }

void MakeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
}

// Zero means unsupported. It is also the value of B0, which asks for a hang-up, so it can never be
// a wanted speed.
speed_t SpeedOf(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

std::string TempPrefixOf(const std::string &path) { return path + ".tmp"; }

// A new file for a state write, owner-only. Whatever holds the name already is
// ours by its name (this process's id) and stale: removed, never followed.
int CreateTempFile(const std::string &temp) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // O_EXCL makes open fail on an existing name, so a stale file is unlinked and the open tried
    // once more, not in a loop.
    int fd = open(temp.c_str(), kFlags, 0600);
    if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) fd = open(temp.c_str(), kFlags, 0600);
    if (fd >= 0) fchmod(fd, 0600);  // whatever the umask
    return fd;
}

// Signal 0 sends nothing and only tests that the process exists; EPERM means it does, under
// another user. Our own id counts as not running, because such a file may come from an earlier
// process with the same id. The clean-up must therefore not run while this process is writing the
// same path.
bool ProcessRuns(pid_t pid) { return pid == getpid() ? false : kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) throw std::runtime_error(SystemError("posix_openpt"));
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        close(master_);
        throw std::runtime_error(SystemError("pty set-up"));
    }
    slavePath_ = name;
    // Raw from the start: no echo, no line editing, no CR/LF translation of 0x0D.
    slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Keeping this end open for the object's life stops the master from reporting a hang-up
    // whenever the host closes its side.
    if (slaveKeep_ >= 0) MakeRaw(slaveKeep_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (slaveKeep_ >= 0) close(slaveKeep_);
    if (master_ >= 0) close(master_);
}

SerialDevice::SerialDevice(const std::string &path, int baud) {
    const speed_t speed = SpeedOf(baud);
    if (!speed) throw std::runtime_error("unsupported line speed " + std::to_string(baud));
    // O_NONBLOCK keeps open from waiting for a carrier signal.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(SystemError("open " + path));
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed here.
        close(fd_);
        throw std::runtime_error(SystemError("not a serial line: " + path));
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    // Together with cfmakeraw this gives 8 data bits, no parity and one stop bit: ten bits on the
    // line per byte.
    tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(fd_, TCSANOW, &tio);
    // Drops bytes that were queued before the new settings took effect.
    tcflush(fd_, TCIOFLUSH);
}

SerialDevice::~SerialDevice() {
    if (fd_ >= 0) close(fd_);
}

// Returns an empty string and sets the error on failure. An existing folder is accepted by mkdir's
// EEXIST, so the type, owner and mode tests below decide whether it can be used.
std::string PortLinkFolder(std::string &error) {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? std::string(runtime) + "/qx_epp"
                                                   : "/tmp/qx_epp-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = SystemError("mkdir " + folder);
        return {};
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a folder is refused too.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = folder + " is not a folder";
        return {};
    }
    // The mask keeps the group and other bits: mode 0700 gives 0 and passes, 0750 gives 050 and is
    // refused.
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        error = folder + " belongs to another user or is open to others; not used";
        return {};
    }
    return folder;
}

bool BindPortLink(int port, const std::string &device, std::string &error) {
    const std::string folder = PortLinkFolder(error);
    if (folder.empty()) return false;
    const std::string link = folder + "/COM" + std::to_string(port);
    const std::string temp = link + ".new";
    unlink(temp.c_str());
    // symlink cannot replace an existing name, so the link is made under a second name and renamed
    // over the old one. Anyone opening the port finds either the old link or the new one.
    if (symlink(device.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        // The message is built before unlink, which could change errno.
        error = SystemError("link " + link);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void UnbindPortLink(int port, const std::string &device) {
    std::string error;
    const std::string folder = PortLinkFolder(error);
    if (folder.empty()) return;
    const std::string link = folder + "/COM" + std::to_string(port);
    // Only our own link: another simulator may have taken the port since.
    char target[512];
    // readlink adds no terminator, so the returned count sets the string's length. A missing link
    // gives -1 and is ignored.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == device) unlink(link.c_str());
}

bool WriteFileAtomically(const std::string &path, const std::string &text) {
    // The temporary file sits beside the target because rename works only within one file system.
    const std::string temp = TempPrefixOf(path) + std::to_string(getpid());
    const int fd = CreateTempFile(temp);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        const ssize_t put = write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since retrying could loop forever.
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // The data is forced to disk before the rename, so a crash does not leave the final name on a
    // half-written file.
    ok = ok && fsync(fd) == 0;
    // close stands first so that it runs even after an earlier error.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void RemoveStaleTempFiles(const std::string &path) {
    namespace fs = std::filesystem;
    const fs::path file(path);
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string prefix = TempPrefixOf(file.filename().string());
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than the prefix, which also makes reading the first character
        // below valid.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const char *first = name.data() + prefix.size(), *last = name.data() + name.size();
        pid_t pid = 0;  // written as std::to_string writes it: digits, no sign, no leading zero
        const auto [stop, failed] = std::from_chars(first, last, pid);
        // Only names this program could have written pass: with prefix "pad.tmp", "pad.tmp123" is
        // considered, while "pad.tmp0123" and "pad.tmp12a" are left alone.
        if (failed != std::errc() || stop != last || *first == '0' || pid <= 0) continue;
        struct stat info {};
        if (lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
        if (!ProcessRuns(pid)) unlink(it->path().c_str());
    }
}

// The text is left unchanged if the file cannot be opened; an empty file gives an empty text and
// true.
bool ReadFile(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

}  // namespace qxsim
