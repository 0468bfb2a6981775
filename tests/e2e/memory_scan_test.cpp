// SPDX-License-Identifier: Apache-2.0
// Clear keys do not stay in memory. The library loads master keys in the
// clear and runs a SAM-assisted download (the SAM host key and the transit
// master key from the settings file, the SAM card's answer a key in the
// clear) with the call log and the wire trace on, against the simulator as a
// program of its own; the caller then wipes its own copies, and every
// readable byte of this process is searched for the keys' text. The keys are
// made at run time and handled here as bytes only, so the only text of them
// is the one the library was given.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "sim_process.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

constexpr int kScanPort = 24;

struct SecretKey {
    const char *name;
    Bytes bytes;
};

Bytes RandomBytes(std::size_t count) {
    std::random_device source;
    Bytes bytes(count);
    for (auto &b : bytes) b = static_cast<std::uint8_t>(source());
    return bytes;
}

// The key's text, written into a buffer the caller wipes.
void WriteHex(const Bytes &bytes, char *out) {
    for (std::uint8_t b : bytes) {
        *out++ = HexDigit(b >> 4);
        *out++ = HexDigit(b);
    }
    *out = '\0';
}

// True when the `2 * count` characters at `text` are the hex text of
// bytes[from, from + count): compared digit by digit, so the text searched
// for never exists in memory itself.
bool IsHexOf(const char *text, const Bytes &bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (text[2 * i] != HexDigit(bytes[from + i] >> 4) || text[2 * i + 1] != HexDigit(bytes[from + i])) {
            return false;
        }
    }
    return true;
}

struct Mapping {
    std::uintptr_t start, end;
    std::string name;
};

// The readable mappings of this process, but the kernel's own pages and the
// huge reservations of the sanitizers' shadow memory.
std::vector<Mapping> ReadableMappings() {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        const std::size_t dash = range.find('-');
        const Mapping m{std::stoull(range.substr(0, dash), nullptr, 16), std::stoull(range.substr(dash + 1), nullptr, 16),
                        name};
        if (perms[0] != 'r' || name == "[vvar]" || name == "[vsyscall]" || m.end - m.start > (1ull << 30)) continue;
        mappings.push_back(m);
    }
    return mappings;
}

// Where each key's text (whole, or any 16-digit part of a longer key) lies
// in this process's memory, as "name at mapping+offset".
std::vector<std::string> FindInMemory(const std::vector<SecretKey> &keys) {
    std::vector<std::string> found;
    const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        ADD_FAILURE() << "cannot read /proc/self/mem";
        return found;
    }
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t kChunk = 256 * page, kOverlap = 64;
    std::vector<char> buffer(kChunk + kOverlap);
    std::vector<unsigned char> resident(256);
    for (const Mapping &m : ReadableMappings()) {
        for (std::uintptr_t at = m.start; at < m.end; at += kChunk) {
            // Pages never touched hold nothing (the sanitizers reserve a lot of them): skip
            // a chunk none of whose pages is in memory.
            const std::size_t span = std::min<std::uintptr_t>(kChunk, m.end - at);
            if (mincore(reinterpret_cast<void *>(at), span, resident.data()) == 0 &&
                std::all_of(resident.begin(), resident.begin() + static_cast<long>((span + page - 1) / page),
                            [](unsigned char r) { return (r & 1) == 0; })) {
                continue;
            }
            const std::size_t want = std::min<std::uintptr_t>(kChunk + kOverlap, m.end - at);
            const ssize_t got = pread(memory, buffer.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;  // a mapping the kernel will not show
            for (const SecretKey &key : keys) {
                // The whole key, and each 8-byte part of a longer one.
                const std::size_t parts = key.bytes.size() > 8 ? key.bytes.size() / 8 : 0;
                for (std::size_t part = 0; part <= parts; ++part) {
                    const std::size_t from = part == 0 ? 0 : 8 * (part - 1);
                    const std::size_t count = part == 0 ? key.bytes.size() : 8;
                    const char first = HexDigit(key.bytes[from] >> 4);
                    const char *end = buffer.data() + std::min<std::size_t>(static_cast<std::size_t>(got), kChunk);
                    const char *limit = buffer.data() + got;
                    for (const char *p = buffer.data(); p < end; ++p) {
                        p = static_cast<const char *>(std::memchr(p, first, static_cast<std::size_t>(end - p)));
                        if (p == nullptr) break;
                        if (static_cast<std::size_t>(limit - p) < 2 * count || !IsHexOf(p, key.bytes, from, count)) continue;
                        char where[160];
                        std::snprintf(where, sizeof where, "%s at %s+0x%zx", key.name, m.name.c_str(),
                                      static_cast<std::size_t>(at - m.start) + static_cast<std::size_t>(p - buffer.data()));
                        found.push_back(where);
                    }
                }
            }
        }
    }
    close(memory);
    return found;
}

class MemoryScan : public ::testing::Test {
protected:
    void TearDown() override {
        QX_EPP_CloseCom();
        if (HasFailure()) scratch_.keep();
    }

    // The settings file holds the library's own keys; it is written from a
    // buffer that is wiped, never through a stream's buffers.
    void writeSettings(int level) {
        char text[512];
        int n = std::snprintf(text, sizeof text, "[DEBUGTRACE]\nDEBUG=%d\n[NBQX]\nLOGPATH=%s/logs/\n[QX_EPP]\nSamHostKey=",
                              level, scratch_.path().c_str());
        WriteHex(hostKey_.bytes, text + n);
        n += static_cast<int>(2 * hostKey_.bytes.size());
        n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "\nTransitMasterKey=");
        WriteHex(transitKey_.bytes, text + n);
        n += static_cast<int>(2 * transitKey_.bytes.size());
        text[n++] = '\n';
        const int file = open((scratch_.settingsFile()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(file, 0);
        EXPECT_EQ(write(file, text, static_cast<std::size_t>(n)), n);
        close(file);
        explicit_bzero(text, sizeof text);
    }

    TestFolder scratch_{"qx_memscan"};
    const SecretKey hostKey_{"SAM host key", RandomBytes(16)};
    const SecretKey transitKey_{"transit master key", RandomBytes(8)};
};

TEST_F(MemoryScan, NoClearKeyIsLeftInMemoryAfterTheLoads) {
    const SecretKey master{"clear master key", RandomBytes(16)};
    const SecretKey nbqxMaster{"master key loaded through NBQX_", RandomBytes(24)};
    const SecretKey samWorking{"working key the SAM card hands back", RandomBytes(8)};
    writeSettings(11);
    SimChild sim({"--port", std::to_string(kScanPort), "--no-pace"});
    ASSERT_FALSE(sim.readUntil("ready").empty());
    ASSERT_EQ(QX_EPP_OpenCom(kScanPort, 115200), QX_EPP_OK);

    char masterText[33], nbqxText[49], check[9];
    WriteHex(master.bytes, masterText);
    WriteHex(nbqxMaster.bytes, nbqxText);
    // The SAM card transforms the key and hands it back in the clear; the
    // transit master key replaces master key 5 and the key is loaded under it.
    EXPECT_EQ(sim.say("card insert 2"), "ok slot 2 holds a card");
    EXPECT_EQ(QX_EPP_SetICType(2, 0x88), QX_EPP_OK);
    char answer[509];
    EXPECT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_OK);
    const std::string cryptogram = ToHex(Encrypt(kSimulatorSamKek, samWorking.bytes));
    EXPECT_EQ(QX_EPP_PinLoadWorkKey(4, 5, 0x55, cryptogram.c_str(), check), QX_EPP_OK);
    writeSettings(12);  // the second family's own lines
    EXPECT_EQ(NBQX_DownloadKey(0x02, -1, 3, nbqxText, check), 0);
    writeSettings(11);
    // Last, so that its frame is the last one sent.
    EXPECT_EQ(QX_EPP_PinLoadMasterKey(2, 0x01, masterText, check), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    explicit_bzero(masterText, sizeof masterText);
    explicit_bzero(nbqxText, sizeof nbqxText);

    // The logs were written (masked), so every path that handles the keys ran.
    bool traced = false;
    for (const auto &entry : fs::directory_iterator(scratch_.path() / "logs")) traced |= entry.path().filename().string()[0] == 'L';
    EXPECT_TRUE(traced);

    const auto found = FindInMemory({master, nbqxMaster, samWorking, hostKey_, transitKey_});
    for (const std::string &where : found) ADD_FAILURE() << where;
}

}  // namespace
}  // namespace qxtest
