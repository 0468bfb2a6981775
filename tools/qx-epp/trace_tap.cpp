#include "trace_tap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qxtool {
namespace {

// The settings file the library reads (README, "Settings").
std::string UserSettingsFile() {
    const char *configured = std::getenv("QX_EPP_CONFIG");
    return configured && *configured ? configured : "/etc/qx_epp/qx_epp.ini";
}

std::string PrivateFolder() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    const fs::path base = runtime && *runtime && fs::is_directory(runtime, error) ? fs::path(runtime)
                                                                                 : fs::temp_directory_path();
    std::string pattern = (base / "qx-epp.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a private folder in " + base.string());
    return pattern;  // mkdtemp makes it 0700
}

bool TrustedOwner(const struct stat &info) { return info.st_uid == 0 || info.st_uid == geteuid(); }

// Why the library would ignore the user's settings file: someone but its
// owner or root could change it or a folder above it. Empty when the library
// reads it. The private copy must not make such a file trusted.
std::string Untrusted(const std::string &file) {
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "it is not a regular file";
    if (!TrustedOwner(info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "someone but its owner or root can change it";
    }
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error) return "its folder cannot be checked";
    for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
        if (stat(folder.c_str(), &info) != 0 || !TrustedOwner(info) ||
            ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)) {
            return "someone but its owner or root can change its folder " + folder.string();
        }
        if (folder == folder.root_path()) return {};
    }
}

void WritePrivateSettings(const std::string &path, const std::string &traceFolder, const std::string &userFile) {
    std::ostringstream text;
    text << "; written by qx-epp for one run: the library traces into this folder\n"
         << "[DEBUGTRACE]\nDEBUG=10\n[NBQX]\nLOGPATH=" << traceFolder << "/\n"
         << "; the user's settings, as they are\n";
    if (std::ifstream user(userFile); user) {
        if (const std::string why = Untrusted(userFile); why.empty()) {
            text << user.rdbuf();
        } else {
            std::fprintf(stderr, "qx-epp: settings file %s ignored, as the library ignores it: %s\n",
                         userFile.c_str(), why.c_str());
        }
    }
    const std::string content = text.str();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

TraceTap::TraceTap(TraceDecoder::LineSink out)
    : decoder_(out ? std::move(out) : [](const std::string &) {}) {
    const std::string userFile = UserSettingsFile();
    folder_ = PrivateFolder();
    try {
        WritePrivateSettings(folder_ + "/settings.ini", folder_, userFile);
    } catch (...) {
        fs::remove_all(folder_);
        throw;
    }
    if (const char *configured = std::getenv("QX_EPP_CONFIG")) {
        hadConfig_ = true;
        savedConfig_ = configured;
    }
    setenv("QX_EPP_CONFIG", (folder_ + "/settings.ini").c_str(), 1);
}

TraceTap::~TraceTap() {
    poll();
    decoder_.finish();
    if (hadConfig_) {
        setenv("QX_EPP_CONFIG", savedConfig_.c_str(), 1);
    } else {
        unsetenv("QX_EPP_CONFIG");
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

void TraceTap::poll() {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(folder_, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Log", 0) != 0 || entry.path().extension() != ".txt") continue;
        const bool known = std::any_of(files_.begin(), files_.end(), [&](const auto &f) { return f.first == name; });
        if (!known) files_.emplace_back(name, 0);  // a new day's file follows the old one
    }
    for (auto &[name, offset] : files_) {
        std::ifstream file(folder_ + "/" + name, std::ios::binary);
        if (!file.seekg(offset)) continue;
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        offset += static_cast<long>(text.size());
        decoder_.feed(text);
    }
}

ProgressBar::ProgressBar(std::string what, int total) : what_(std::move(what)), total_(std::max(total, 1)) {}

ProgressBar::~ProgressBar() { clear(); }

bool ProgressBar::Wanted() { return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO); }

void ProgressBar::update(int done) {
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - drawn_ < std::chrono::milliseconds(200) && done < total_) return;
    drawn_ = now;
    constexpr int kWidth = 30;
    done = std::clamp(done, 0, total_);
    const int filled = kWidth * done / total_;
    std::string estimate = "estimating";
    if (done > 0) {
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const int left = static_cast<int>(elapsed / done * (total_ - done) + 0.5);
        estimate = "about " + std::to_string(left) + " s left";
    }
    std::fprintf(stderr, "\r%s [%s%s] %d/%d segments, %s\033[K", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done, total_, estimate.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace qxtool
