// SPDX-License-Identifier: Apache-2.0
// A walk through every feature of the library, as a terminal application
// would use it, against a simulated pad on a pty: the port, the version, the
// key ceremony, a PIN entry, data and MACs, the IC card and the SAM-assisted
// download, the keypad, the pad's set-up, the second family and the logs.
// Exits non-zero when a step does not give what a pad must give.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "QX_EPP_API.h"
#include "qxsim/harness.h"

namespace {

constexpr int kPort = 3;
// Slot numbers shared by the steps: KeyCeremony loads the keys there, and the PIN, data and
// second-family steps use them.
constexpr int kMaster = 1;
constexpr int kWorking = 0;
// Sample keys of the walk-through only; a real ceremony never prints keys.
const std::string kMasterKey = "0123456789ABCDEFFEDCBA9876543210";
const std::string kWorkingKey = "1122334455667788AABBCCDDEEFF0011";
const std::string kSamKek = "0123456789ABCDEFFEDCBA9876543210";  // the simulated SAM's own key
const std::string kCardNumber = "4012345678909";

// Both Step forms, Check and the log scan in main add to this count, and it decides the exit
// status.
int gFailures = 0;

// The call runs before its outputs are read for the detail text.
template <typename Call, typename Detail>
void Step(const char *what, Call call, short expected, Detail detail) {
    const short result = call();
    const std::string text = detail();
    const bool ok = result == expected;
    if (!ok) ++gFailures;
    std::printf("%-46s %s result %d%s%s\n", what, ok ? "ok  " : "FAIL", result, text.empty() ? "" : "  ", text.c_str());
}

// Here the call has already run as an argument. C++ leaves the order of arguments open, so a
// detail that reads the call's outputs must use the template form above, or it may be built from
// buffers not yet filled.
void Step(const char *what, short result, short expected, const std::string &detail = "") {
    const bool ok = result == expected;
    if (!ok) ++gFailures;
    std::printf("%-46s %s result %d%s%s\n", what, ok ? "ok  " : "FAIL", result, detail.empty() ? "" : "  ",
                detail.c_str());
}

void Check(const char *what, bool ok, const std::string &detail = "") {
    if (!ok) ++gFailures;
    std::printf("%-46s %s%s%s\n", what, ok ? "ok  " : "FAIL", detail.empty() ? "" : "        ", detail.c_str());
}

std::string Des(const std::string &data, const std::string &key) {
    // The output is hex text. The longest value handled here is a double-length key, 32 digits and
    // the terminator.
    char out[64] = {};
    QX_EPP_Des(data.c_str(), key.c_str(), out);
    return out;
}

std::string Undes(const std::string &data, const std::string &key) {
    char out[64] = {};
    QX_EPP_Undes(data.c_str(), key.c_str(), out);
    return out;
}

// A key check value is the start of eight zero bytes encrypted under the key: 8 hex digits, so 4
// bytes.
std::string CheckValue(const std::string &key) { return Des("0000000000000000", key).substr(0, 8); }

// Presses the keys on the pad and collects its reports until it says Confirm or Cancel.
std::string EnterPin(qxsim::InProcessPad &pad, const char *keys) {
    // Keys go in only after waiting for the pad to start its entry, for up to two seconds.
    pad.waitForPinEntry(std::chrono::seconds(2));
    pad.pressKeys(keys);
    std::string reports;
    for (;;) {
        char key[4] = {};
        // A failed call or two seconds without a report ends the loop. The text gathered so far is
        // returned without an end mark, so the caller's comparison fails instead of the run
        // hanging.
        if (QX_EPP_PinReportPressed(key, 2000) != QX_EPP_OK) break;
        if (key[0] == QX_EPP_KEY_REPLY_END) continue;
        // Digits are added just as the pad reports them, so masking shows in the result: four
        // digits and Enter give ****<OK>.
        reports += key[0] == QX_EPP_KEY_CONFIRM  ? "<OK>"
                   : key[0] == QX_EPP_KEY_CANCEL ? "<CANCEL>"
                                                 : std::string(1, key[0]);
        if (key[0] == QX_EPP_KEY_CONFIRM || key[0] == QX_EPP_KEY_CANCEL) break;
    }
    return reports;
}

void PortAndVersion() {
    // This needs the simulated pad already bound to the port, which main does first. The port then
    // stays open for all the later steps, until SecondFamily closes it.
    Step("QX_EPP_OpenCom(3, 9600)", QX_EPP_OpenCom(kPort, 9600), 0);
    char version[65] = {}, serial[33] = {}, more[9] = {};
    Step("QX_EPP_PinReadVersion", [&] { return QX_EPP_PinReadVersion(version, serial, more); }, 0, [&] { return std::string(std::string("version ") + version + ", serial data " + serial); });
    char terminal[17] = {};
    Step("QX_EPP_TerminalNum (write)", QX_EPP_TerminalNum("3132333435363738", terminal), 0);
    // The write used the same buffer. Clearing it makes sure that the number printed comes from
    // the read.
    std::memset(terminal, 0, sizeof terminal);
    Step("QX_EPP_TerminalNum (read)", [&] { return QX_EPP_TerminalNum("", terminal); }, 0, [&] { return std::string(std::string("terminal ") + terminal); });
    // This empties the key store, so it has to run before KeyCeremony and not after it.
    Step("QX_EPP_PinInitialization(1): keys cleared", QX_EPP_PinInitialization(1), 0);
}

void KeyCeremony() {
    char check[64] = {};
    // The first load is plain because the verified load below needs a master key already in the
    // slot to decrypt with.
    Step("QX_EPP_PinLoadMasterKey plain, double length", QX_EPP_PinLoadMasterKey(2, kMaster, kMasterKey.c_str(), check), 0);
    // A verified load carries the new key encrypted under the slot's current master key.
    const std::string cryptogram = Des(kMasterKey, kMasterKey);
    // Adding 0x40 to the slot number asks for the verified form: slot 1 becomes 0x41. The key is
    // wrapped under itself, since the slot already holds the same key.
    Step("QX_EPP_PinLoadMasterKey verified", QX_EPP_PinLoadMasterKey(2, 0x40 + kMaster, cryptogram.c_str(), check), 0);
    Check("  master key check value matches", check == CheckValue(kMasterKey), std::string("KCV ") + check);
    const std::string wrapped = Des(kWorkingKey, kMasterKey);
    // Without this the master key's check value would still be in the buffer, and could be taken
    // for the result of the next load.
    std::memset(check, 0, sizeof check);
    // The key number packs both slots, four working keys to a master key: 0x40 + 4 * 1 + 0 is
    // 0x44, where 0x40 again means verified.
    Step("QX_EPP_PinLoadWorkKey verified",
         QX_EPP_PinLoadWorkKey(2, kMaster, 0x40 + 4 * kMaster + kWorking, wrapped.c_str(), check), 0);
    Check("  working key check value matches", check == CheckValue(kWorkingKey), std::string("KCV ") + check);
}

void PinEntry(qxsim::InProcessPad &pad) {
    // The pad encrypts the PIN under the key activated here, which is why the block can later be
    // opened on the PC with kWorkingKey.
    Step("QX_EPP_ActivWorkPin", QX_EPP_ActivWorkPin(kMaster, kWorking), 0);
    Step("QX_EPP_PinLoadCardNo", QX_EPP_PinLoadCardNo(kCardNumber.c_str()), 0);
    Step("QX_EPP_SetDesPara(4, 0x10): ISO 9564 format 0", QX_EPP_SetDesPara(QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO0), 0);
    Step("QX_EPP_OpenKeyVoic(2)", QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PIN), 0);
    Step("QX_EPP_PinStartAdd(4 digits, 30 s)", QX_EPP_PinStartAdd(4, 1, 0, 0, 30), 0);
    const std::string reports = EnterPin(pad, "1234\r");
    Check("  the pad reports masked digits", reports == "****<OK>", reports);
    char block[32] = {};
    Step("QX_EPP_PinReadPin", [&] { return QX_EPP_PinReadPin(2, block); }, 0, [&] { return std::string(std::string("PIN block ") + block); });
    // The key was loaded by KeyCeremony, so the PC can undo the pad's work and compare the clear
    // block digit by digit.
    const std::string clear = Undes(block, kWorkingKey);
    // Format 0: 04 1234 FF... XOR 0000 + the 12 account digits before the check digit.
    Check("  decrypted on the PC, it is PIN 1234 with the card", clear == "041274EDCBA9876F", clear);
    QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
}

void DataAndMac() {
    // 48 hex digits are 24 bytes, three whole DES blocks, so the decrypted text can be compared
    // directly with no padding to strip.
    const std::string data = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    char out[256] = {}, back[256] = {};
    // The key is activated again so that this step does not rest on what PinEntry left active.
    Step("QX_EPP_ActivWorkPin", QX_EPP_ActivWorkPin(kMaster, kWorking), 0);
    Step("QX_EPP_PinAdd, double-length key, CBC", [&] { return QX_EPP_PinAdd(2, 1, data.c_str(), out); }, 0, [&] { return std::string(out); });
    // The input is the ciphertext of the step before, so the two calls have to stay in this order.
    Step("QX_EPP_PinUnAdd, double-length key, CBC", QX_EPP_PinUnAdd(2, 1, out, back), 0);
    Check("  decryption gives the data back", data == back);
    char mac[32] = {};
    Step("QX_EPP_PinCalMAC mode 1", [&] { return QX_EPP_PinCalMAC(2, 1, data.c_str(), mac); }, 0, [&] { return std::string(std::string("MAC ") + mac); });
}

void IcCard(qxsim::InProcessPad &pad) {
    char out[600] = {};
    Step("QX_EPP_SetICType(1, 0)", QX_EPP_SetICType(1, 0), 0);
    // This must come before insertCard: the step passes only when the pad refuses with the status
    // for an empty slot.
    Step("QX_EPP_ICOnPower, no card", QX_EPP_ICOnPower(out), QX_EPP_E_STATUS_E0);
    pad.insertCard(1);
    Step("QX_EPP_ICOnPower", [&] { return QX_EPP_ICOnPower(out); }, 0, [&] { return std::string(std::string("ATR ") + out); });
    std::memset(out, 0, sizeof out);
    // The APDU is hex text: class 00, instruction A4 (SELECT), parameters 00 00, length 02, then
    // the file identifier 3F00, the master file.
    Step("QX_EPP_ICControl SELECT 3F00", [&] { return QX_EPP_ICControl("00A40000023F00", out); }, 0, [&] { return std::string(out); });
    char type[16] = {};
    Step("QX_EPP_ReadICType(1)", [&] { return QX_EPP_ReadICType(1, type); }, 0, [&] { return std::string(type); });
    Step("QX_EPP_ICDownPower", QX_EPP_ICDownPower(), 0);
}

void SamAssistedDownload() {
    char out[600] = {}, check[64] = {};
    // The slot chosen here stays current on the pad, so the function ends by powering the SAM down
    // and going back to slot 1.
    Step("QX_EPP_SetICType(2, 0): the SAM slot", QX_EPP_SetICType(2, 0), 0);
    Step("QX_EPP_ICOnPower (SAM)", QX_EPP_ICOnPower(out), 0);
    const std::string samKey = "A1B2C3D4E5F60718";
    // The new key travels encrypted under the SAM's key, which lets the SAM recover it. The PC
    // keeps the clear key only to check the result.
    const std::string forCard = Des(samKey, kSamKek);
    Step("QX_EPP_PinLoadWorkKey through the SAM", QX_EPP_PinLoadWorkKey(4, 2, 1, forCard.c_str(), check), 0);
    // The pad now holds the card's key as working key 1 of master key 2: it
    // encrypts as the same key does on the PC.
    char encrypted[32] = {};
    QX_EPP_ActivWorkPin(2, 1);
    // The first argument is 1 here, for a single-length key of 16 hex digits; DataAndMac passes 2
    // for its double-length key.
    QX_EPP_PinAdd(1, 0, "0000000000000000", encrypted);
    Check("  the pad encrypts with the card's key", encrypted == Des("0000000000000000", samKey), encrypted);
    QX_EPP_ICDownPower();
    QX_EPP_SetICType(1, 0);
}

void Keypad(qxsim::InProcessPad &pad) {
    Step("QX_EPP_OpenKeyVoic(3): plain-text keypad", QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_PLAIN), 0);
    pad.pressKeys("7A");
    // Reads one key and skips the end-of-reply marks. A timeout gives '?', which matches neither
    // expected key, so the check fails instead of waiting for ever.
    auto nextKey = [] {
        char key[4] = {};
        do {
            if (QX_EPP_PinReportPressed(key, 1000) != QX_EPP_OK) return '?';
        } while (key[0] == QX_EPP_KEY_REPLY_END);
        return key[0];
    };
    const char first = nextKey();
    // The two reads are separate statements because their order matters: 7 was pressed first, then
    // A.
    char key[2] = {nextKey(), 0};
    Check("  keys arrive by their codes", first == '7' && key[0] == 'A', std::string(1, first) + key[0]);
    // The same code toggles the key: '1' is 0x31, which makes 0xB1 with the switch value. The
    // second call must follow, as SecondFamily types a PIN with a 1 in it.
    Step("QX_EPP_OpenKeyVoic(0xB1): key 1 blocked", QX_EPP_OpenKeyVoic(QX_EPP_KEY_SWITCH + '1'), QX_EPP_OK_KEY_BLOCKED);
    Step("QX_EPP_OpenKeyVoic(0xB1): key 1 enabled", QX_EPP_OpenKeyVoic(QX_EPP_KEY_SWITCH + '1'), QX_EPP_OK_KEY_ENABLED);
    Step("QX_EPP_OpenKeyVoic(0): keypad closed", QX_EPP_OpenKeyVoic(QX_EPP_KEYPAD_CLOSED), 0);
}

void PadSetUp() {
    // Two hex digits for each key: 48 digits make 24 codes. They are ASCII, so 31 is the key 1 and
    // 0D is Enter.
    Step("QX_EPP_WriteKeyValue (24 codes)",
         QX_EPP_WriteKeyValue("3132333435363738392A30231B080D254142434445464748"), 0);
    Step("QX_EPP_WriteSerial", QX_EPP_WriteSerial(1, "0123456789ABCDEF"), 0);
    char path[260] = {}, version[32] = {};
    Step("QX_EPP_GetDLLVersion", [&] { return QX_EPP_GetDLLVersion(path, version); }, 0, [&] { return std::string(std::string(version) + "  " + path); });
    Check("  the library says 2.1.0.4", std::string(version) == "2.1.0.4");
}

// This family works on the port QX_EPP_OpenCom opened and with the keys KeyCeremony loaded. It
// closes the port at its end, so it has to be the last step.
void SecondFamily(qxsim::InProcessPad &pad) {
    char version[65] = {}, serial[33] = {}, more[9] = {};
    Step("NBQX_ReadVersion", NBQX_ReadVersion(version, serial, more), 0);
    Step("NBQX_InputPin2 (4 digits)", NBQX_InputPin2(kMaster, kWorking, 4, 30), 0);
    Check("  the pad reports masked digits", EnterPin(pad, "4321\r") == "****<OK>");
    char block[32] = {};
    Step("NBQX_GetPinBlock", [&] { return NBQX_GetPinBlock(block); }, 0, [&] { return std::string(block); });
    char terminal[17] = {};
    Step("NBQX_Terminal (read)", [&] { return NBQX_Terminal("", terminal); }, 0, [&] { return std::string(terminal); });
    Step("NBQX_ClosePort", NBQX_ClosePort(), 0);
}

std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream file(path);
    // Reads the bytes as they are, white space included. A file that cannot be opened gives an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// With --keep DIR the run's settings and logs go to DIR and stay there (for
// comparing two runs); otherwise to a folder of its own, removed at the end.
int main(int argc, char **argv) {
    const bool keep = argc == 3 && std::string(argv[1]) == "--keep";
    // Wrong arguments exit with 2, so a caller can tell them from a failed step, which exits with
    // 1.
    if (argc != 1 && !keep) {
        std::fprintf(stderr, "usage: qx-epp-walkthrough [--keep DIR]\n");
        return 2;
    }
    // The process id in the name keeps runs at the same time out of each other's folders.
    const auto folder = keep ? std::filesystem::path(argv[2])
                             : std::filesystem::temp_directory_path() / ("qx-epp-walkthrough-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto settings = folder / "qx_epp.ini";
    // The stream is a temporary and closes at the end of this statement, so the settings are
    // complete on disk before the library is first called.
    std::ofstream(settings) << "[DEBUGTRACE]\nDEBUG=11\n[NBQX]\nLOGPATH=" << (folder / "logs").string() << "/\n";
    setenv("QX_EPP_CONFIG", settings.c_str(), 1);

    qxsim::InProcessPad pad;
    // Binding comes before PortAndVersion, which opens this port number. The pad lives until main
    // returns, so it outlasts every step.
    pad.bindPort(kPort);
    std::printf("Simulated pad on %s, reached as port %d\n\n", pad.devicePath().c_str(), kPort);

    // The order matters: the port is opened first, then keys are loaded, then used, and the last
    // step closes the port.
    PortAndVersion();
    KeyCeremony();
    PinEntry(pad);
    DataAndMac();
    IcCard(pad);
    SamAssistedDownload();
    Keypad(pad);
    PadSetUp();
    SecondFamily(pad);

    std::printf("\nCall log and wire trace in %s:\n", (folder / "logs").c_str());
    for (const auto &entry : std::filesystem::directory_iterator(folder / "logs")) {
        const std::string text = ReadAll(entry.path());
        std::printf("  %s, %zu bytes\n", entry.path().filename().c_str(), text.size());
        // KeyCeremony sent this key in plain form, so finding its digits in a log means that
        // masking did not cover it.
        if (text.find(kMasterKey) != std::string::npos) {
            ++gFailures;
            std::printf("  FAIL: the clear master key is in %s\n", entry.path().filename().c_str());
        }
    }
    if (!keep) std::filesystem::remove_all(folder);
    std::printf("\n%s: %d step(s) failed\n", gFailures == 0 ? "Walk-through complete" : "Walk-through FAILED", gFailures);
    return gFailures == 0 ? 0 : 1;
}
