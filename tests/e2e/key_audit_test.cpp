// SPDX-License-Identifier: Apache-2.0
// The key-material audit: the whole key ceremony, a SAM-assisted download, PIN
// entries, data and MACs through both families, with the call log and the wire
// trace at every level, against the simulator program. Afterwards no log,
// trace or simulator output may hold a clear key, the library's key settings,
// an access code or the clear PIN, in any of the forms the files write bytes
// in; and the simulator's state file, which must hold keys, is owner-only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "crypto_oracle.h"
#include "sim_process.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

constexpr int kAuditPort = 23;
constexpr char kCardNumber[] = "6225881234567890";
constexpr char kPin[] = "739204618573";

const Bytes kFirstMaster = FromHex("0123456789ABCDEFFEDCBA9876543210");
const Bytes kSecondMaster = FromHex("1F2E3D4C5B6A79880A1B2C3D4E5F6071");
const Bytes kNbqxMaster = FromHex("7A6B5C4D3E2F1021324354657687980A");
const Bytes kWorking = FromHex("89ABCDEF0123456776543210FEDCBA98");
const Bytes kSamWorking = FromHex("5A1B3C2D4E6F7081");

struct Secret {
    std::string name;
    std::string value;  // hex digits, or characters for the texts that go out as they are
    bool text = false;
};

std::vector<Secret> Secrets() {
    return {
        {"first clear master key", ToHex(kFirstMaster)},
        {"second clear master key", ToHex(kSecondMaster)},
        {"master key loaded through NBQX_", ToHex(kNbqxMaster)},
        {"clear working key", ToHex(kWorking)},
        {"working key the SAM card transforms", ToHex(kSamWorking)},
        {"SAM host key", "404142434445464748494A4B4C4D4E4F"},
        {"transit master key", "1C2B3A4958677685"},
        {"key-code access code", "QXKC", true},
        {"serial-number access code", "QXN", true},
        {"clear PIN", kPin, true},
        {"whole card number", kCardNumber, true},
    };
}

std::string Lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Bytes as the trace's hex lines write them: "01 23 ".
std::string Spaced(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += hex.substr(i, 2) + " ";
    return out;
}

// Every form a secret can take in a log: its text in either case, its bytes
// spaced as in the trace, the hex of its characters (a frame's hex line), and
// each 8-byte part of a key alone.
std::vector<std::string> Forms(const Secret &secret) {
    std::vector<std::string> forms;
    const auto add = [&forms](const std::string &hex) {
        forms.insert(forms.end(), {hex, Lower(hex), Spaced(hex), Spaced(AsciiHex(hex))});
    };
    if (secret.text) {
        forms.insert(forms.end(), {secret.value, AsciiHex(secret.value), Spaced(AsciiHex(secret.value))});
        return forms;
    }
    add(secret.value);
    for (std::size_t at = 0; secret.value.size() > 16 && at < secret.value.size(); at += 16) {
        add(secret.value.substr(at, 16));
    }
    return forms;
}

class KeyAudit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(SimProgramPath())) << "build qx-epp-sim first: " << SimProgramPath();
        logs_ = (scratch_.path() / "logs").string() + "/";
        setLevel(0);
    }
    void TearDown() override {
        QX_EPP_CloseCom();
        unsetenv(("QX_EPP_COM" + std::to_string(kAuditPort)).c_str());
        if (HasFailure()) scratch_.keep();
    }

    void setLevel(int level) {
        std::ofstream(scratch_.settingsFile()) << "[DEBUGTRACE]\nDEBUG=" << level << "\n[NBQX]\nLOGPATH=" << logs_ << "\n";
    }

    // Presses the keys on the pad and reads the reports until Confirm's.
    static void EnterPin(SimChild &sim, bool secondFamily) {
        ASSERT_EQ(sim.say(std::string("keys ") + kPin), "ok 12 keys");
        ASSERT_EQ(sim.say("key confirm"), "ok 1 key");
        char key[4] = {};
        for (int reports = 0; reports < 20 && key[0] != '\r'; ++reports) {
            ASSERT_EQ(secondFamily ? NBQX_GetOnechar(key, 3000) : QX_EPP_PinReportPressed(key, 3000), 0);
        }
        ASSERT_EQ(key[0], '\r');
    }

    void RunEverything(SimChild &sim) {
        char check[9] = {}, block[17] = {}, out[129] = {}, mac[17] = {};
        ASSERT_EQ(QX_EPP_OpenCom(kAuditPort, 115200), QX_EPP_OK);

        // The ceremony: a master key in the clear, the next under it, a working key under that.
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x01, ToHex(kFirstMaster).c_str(), check), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadMasterKey(2, 0x41, ToHex(Encrypt(kFirstMaster, kSecondMaster)).c_str(), check), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadWorkKey(2, 1, 0x46, ToHex(Encrypt(kSecondMaster, kWorking)).c_str(), check), QX_EPP_OK);
        ASSERT_EQ(NBQX_DownloadKey(0x02, -1, 2, ToHex(kNbqxMaster).c_str(), check), 0);
        ASSERT_EQ(NBQX_DownloadKey(0x4A, 2, 2, ToHex(Encrypt(kNbqxMaster, kWorking)).c_str(), check), 0);

        // The SAM card in slot 2 transforms a key; the transit master key replaces master key 5.
        ASSERT_EQ(sim.say("card insert 2"), "ok slot 2 holds a card");
        ASSERT_EQ(QX_EPP_SetICType(2, 0x88), QX_EPP_OK);
        char answer[509] = {};
        ASSERT_EQ(QX_EPP_ICOnPower(answer), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadWorkKey(4, 5, 0x55, ToHex(Encrypt(kSimulatorSamKek, kSamWorking)).c_str(), check), QX_EPP_OK);

        // PIN entries through both families.
        ASSERT_EQ(QX_EPP_ActivWorkPin(1, 2), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinLoadCardNo(kCardNumber), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_OpenKeyVoic(2), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinStartAdd(12, 1, 1, 0, 30), QX_EPP_OK);
        EnterPin(sim, false);
        ASSERT_EQ(QX_EPP_PinReadPin(2, block), QX_EPP_OK);
        ASSERT_EQ(NBQX_InputPin(2, 1, 2, 12, 1, kCardNumber, 30), 0);
        EnterPin(sim, true);
        ASSERT_EQ(NBQX_GetPinBlock(block), 0);

        // Data and MACs through both families.
        ASSERT_EQ(QX_EPP_ActivWorkPin(1, 2), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinAdd(2, 1, "00112233445566778899AABBCCDDEEFF", out), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_PinUnAdd(2, 1, out, out), QX_EPP_OK);
        ASSERT_EQ(NBQX_En_Decrypt(1, 2, 2, 0, "0011223344556677", out, 1), 0);
        ASSERT_EQ(QX_EPP_PinCalMAC(2, 1, "FFEEDDCCBBAA99887766", mac), QX_EPP_OK);
        ASSERT_EQ(NBQX_MAC(2, 2, 2, 3, "FFEEDDCCBBAA99887766", mac, 1), 0);

        // The two binary frames carry the access codes.
        std::string codes;
        for (int key = 0; key < 24; ++key) codes += ToHex({static_cast<std::uint8_t>(0x61 + key)});
        ASSERT_EQ(QX_EPP_WriteKeyValue(codes.c_str()), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_WriteSerial(1, "3132333435363738"), QX_EPP_OK);
        ASSERT_EQ(QX_EPP_CloseCom(), QX_EPP_OK);
    }

    TestFolder scratch_{"qx_audit"};
    std::string logs_;
};

std::string ReadWhole(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST_F(KeyAudit, NoSecretReachesALogATraceOrTheSimulatorsOutput) {
    const fs::path state = scratch_.path() / "pad.state";
    SimChild sim({"--port", std::to_string(kAuditPort), "--no-pace", "--state", state.string()});
    for (std::string line; !(line = sim.readLine()).empty() && line.rfind("ready", 0) != 0;) {
    }
    for (int level : {1, 2, 11, 12}) {
        SCOPED_TRACE("log level " + std::to_string(level));
        setLevel(level);
        RunEverything(sim);
        if (HasFatalFailure()) return;
    }
    setLevel(0);

    std::vector<std::pair<std::string, std::string>> outputs{{"simulator output", sim.stopAndCollectOutput()}};
    for (const auto &entry : fs::recursive_directory_iterator(scratch_.path() / "logs")) {
        if (entry.is_regular_file()) outputs.emplace_back(entry.path().filename().string(), ReadWhole(entry.path()));
    }
    // All four levels wrote: the call logs of both families and the trace.
    std::string everything;
    for (const auto &[name, text] : outputs) everything += text;
    for (const char *expected : {"QX_EPP_PinLoadMasterKey", "NBQX_DownloadKey", "Send[ASC]=", "Recv[BCD]="}) {
        EXPECT_NE(everything.find(expected), std::string::npos) << expected;
    }

    for (const Secret &secret : Secrets()) {
        for (const std::string &form : Forms(secret)) {
            for (const auto &[name, text] : outputs) {
                EXPECT_EQ(text.find(form), std::string::npos) << secret.name << " as \"" << form << "\" in " << name;
            }
        }
    }

    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the state file holds the pad's keys";
}

}  // namespace
}  // namespace qxtest
