// SPDX-License-Identifier: Apache-2.0
// QX_EPP_API.dll end to end on Windows (run under Wine here) against the pad
// simulator on a COM port: the library is loaded by file name and every
// export is bound by its plain name, as a terminal application does.
//
// The simulator's front panel is worked by the script that runs this program:
// a line "@sim <command>" on standard output is passed on to the simulator as
// a control command (such as "key 1 2 3 4 confirm"). Every other line is a
// check result or a "#" note; the last one counts the checks.
//
//   wine_scenario.exe [--port N] [--second-port M] [--log-folder C:\dir\]
//
// --second-port names a port of ten or more that reaches the same simulator
// once the first port is closed (so the "\\.\COMnn" form of the name is used).
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "QX_EPP_API.h"
#include "support/hex.h"

namespace {

// ---- Checks ------------------------------------------------------------------

int gPassed = 0;
int gFailed = 0;

bool Check(bool ok, const std::string &what, const std::string &detail = {}) {
    if (ok) {
        ++gPassed;
        std::printf("ok - %s\n", what.c_str());
    } else {
        ++gFailed;
        std::printf("FAIL - %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    return ok;
}

bool CheckResult(short result, short expected, const std::string &what) {
    return Check(result == expected, what, "result " + std::to_string(result) + ", expected " + std::to_string(expected));
}

bool CheckText(const std::string &got, const std::string &expected, const std::string &what) {
    return Check(got == expected, what, "got \"" + got + "\", expected \"" + expected + "\"");
}

void AskSimulator(const std::string &request) { std::printf("@sim %s\n", request.c_str()); }

// ---- Binding -----------------------------------------------------------------

struct Api {
#define QX_EXPORT(name, bytes) decltype(&::name) name = nullptr;
#include "qx_export_list.inc"
#undef QX_EXPORT
};

// Binds every export that the header declares by its plain name; a missing
// export, or one that is only there with its stdcall decoration, fails.
bool BindAll(HMODULE library, Api &api) {
    std::string missing, decorated;
    int count = 0;
#define QX_EXPORT(name, bytes)                                                                          \
    ++count;                                                                                            \
    api.name = reinterpret_cast<decltype(api.name)>(reinterpret_cast<void (*)()>(GetProcAddress(library, #name))); \
    if (api.name == nullptr) missing += " " #name;                                                      \
    if (GetProcAddress(library, #name "@" #bytes) != nullptr) decorated += " " #name "@" #bytes;
#include "qx_export_list.inc"
#undef QX_EXPORT
    Check(decorated.empty(), "no export carries its stdcall decoration", decorated);
    return Check(missing.empty(), "all " + std::to_string(count) + " exports bound by their plain names",
                 "missing" + missing);
}

// ---- Settings and files ------------------------------------------------------

constexpr const char *kProfileFile = "C:\\system.ini";
constexpr const char *kSettingsKey = "SOFTWARE\\NBQX";

void SetLogLevel(int level) {
    WritePrivateProfileStringA("DEBUGTRACE", "DEBUG", std::to_string(level).c_str(), kProfileFile);
}

bool SettingsKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Sets a string value of HKLM\SOFTWARE\NBQX, or removes it for an empty value.
bool SetSetting(const char *name, const std::string &value) {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKey, &key) != ERROR_SUCCESS) return false;
    const LONG done = value.empty() ? RegDeleteValueA(key, name)
                                    : RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                                                     static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return done == ERROR_SUCCESS;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The day's call log or wire trace in `folder`.
std::string DayFile(const std::string &folder, const char *kind, const char *extension) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d%02d.%s", kind, now.wMonth, now.wDay, extension);
    return folder + name;
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Upper-case hex digits only, as the library writes them.
bool IsHex(const std::string &text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return qxtest::HexValue(c) >= 0 && !std::islower(static_cast<unsigned char>(c));
           });
}

std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- Waiting hooks -------------------------------------------------------------

// Counts what the library lets run while it waits for the pad.
struct Turns {
    int idleHook = 0;
    int windowMessages = 0;
};
Turns gTurns;
constexpr UINT kProbeMessage = WM_APP + 1;
constexpr UINT kCallMessage = WM_APP + 2;   // calls the library from inside a wait
constexpr UINT kCloseMessage = WM_APP + 3;  // closes the port from inside a wait

// What the calls made from inside a wait returned.
struct InMessage {
    short reentrant = 1;
    short close = 1;
};
InMessage gInMessage;
const Api *gApi = nullptr;

void QX_EPP_CALL CountIdle(void *) { ++gTurns.idleHook; }

LRESULT CALLBACK ProbeWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kProbeMessage) {
        ++gTurns.windowMessages;
        return 0;
    }
    if (message == kCallMessage && gApi != nullptr) {
        char version[15] = {}, serial[17] = {}, further[5] = {};
        gInMessage.reentrant = gApi->QX_EPP_PinReadVersion(version, serial, further);
        return 0;
    }
    if (message == kCloseMessage && gApi != nullptr) {
        gInMessage.close = gApi->QX_EPP_CloseCom();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeProbeWindow() {
    WNDCLASSA type{};
    type.lpfnWndProc = ProbeWindow;
    type.hInstance = GetModuleHandleA(nullptr);
    type.lpszClassName = "QxEppScenarioProbe";
    RegisterClassA(&type);
    return CreateWindowExA(0, type.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}

ULONGLONG ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME &t) { return ((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000; };
    return ms(kernel) + ms(user);
}

// ---- The scenario ----------------------------------------------------------------

struct Options {
    int port = 5;
    int secondPort = 0;
    std::string logFolder = "C:\\qx_epp_logs\\";
};

Options ParseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--port") options.port = std::atoi(argv[i + 1]);
        if (name == "--second-port") options.secondPort = std::atoi(argv[i + 1]);
        if (name == "--log-folder") options.logFolder = argv[i + 1];
    }
    return options;
}

class Scenario {
public:
    Scenario(const Api &api, HMODULE library, const Options &options)
        : api_(api), library_(library), options_(options) {}

    void Run() {
        LibraryVersion();
        MissingPortSaysWhy();
        OpenAndLogSettings();
        PadVersion();
        WaitsLetTheCallerRun();
        CallsFromAWindowMessage();
        ThreadsTakeTurns();
        Keys();
        PinEntry();
        DataAndMac();
        IcCard();
        LibrarySettings();
        LogFiles();
        Close();
        SecondPortName();
    }

private:
    // Needs no pad: the file's own path and its version resource.
    void LibraryVersion() {
        char path[100] = {};
        char version[16] = {};
        CheckResult(api_.QX_EPP_GetDLLVersion(path, version), 0, "QX_EPP_GetDLLVersion before any port is open");
        char expected[MAX_PATH] = {};
        GetModuleFileNameA(library_, expected, sizeof expected);
        CheckText(Upper(path), Upper(std::string(expected).substr(0, sizeof path - 1)), "library path");
        CheckText(version, "2.1.0.4", "library version from the version resource");
    }

    // A port that is not there: -2, and the library's reason names the device
    // and gives Windows' own text for the error.
    void MissingPortSaysWhy() {
        CheckResult(api_.QX_EPP_OpenCom(77, 9600), QX_EPP_E_OPEN_FAILED, "QX_EPP_OpenCom of a port that is not there");
        char text[1024] = {};
        CheckResult(api_.QX_EPP_LastErrorText(text, sizeof text), 0, "QX_EPP_LastErrorText");
        const std::string prefix = "port 77: \\\\.\\COM77 cannot be opened: ";
        Check(std::string(text).rfind(prefix, 0) == 0 && std::strlen(text) > prefix.size(),
              "the reason names the device and the system's text", text);
    }

    // The first logged call creates the settings key when it is missing.
    void OpenAndLogSettings() {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSettingsKey);
        SetLogLevel(11);
        CheckResult(api_.QX_EPP_OpenCom(options_.port, 9600), 0, "QX_EPP_OpenCom COM" + std::to_string(options_.port));
        Check(SettingsKeyExists(), "the first logged call created HKLM\\SOFTWARE\\NBQX");
        Check(Contains(ReadFile(DayFile("c:\\nbqx\\trace\\", "Para", "log")), "QX_EPP_OpenCom"),
              "without LOGPATH the call log goes to c:\\nbqx\\trace\\");
        Check(SetSetting("LOGPATH", options_.logFolder), "LOGPATH set to " + options_.logFolder);
        CheckResult(api_.QX_EPP_OpenCom(options_.port, 115200), 0, "QX_EPP_OpenCom again keeps the open port");
    }

    void PadVersion() {
        char version[15] = {}, serial[17] = {}, further[5] = {};
        CheckResult(api_.QX_EPP_PinReadVersion(version, serial, further), 0, "QX_EPP_PinReadVersion");
        Check(std::strlen(version) > 0, "version text", version);
        CheckResult(api_.QX_EPP_SetDesPara(1, 0x30), 0, "QX_EPP_SetDesPara");
    }

    // While the library waits for the pad, the caller's window messages are
    // dispatched and its idle hook runs. What the wait costs is printed.
    void WaitsLetTheCallerRun() {
        const HWND probe = MakeProbeWindow();
        Check(probe != nullptr, "message-only window for the probe");
        api_.QX_EPP_SetIdleHook(CountIdle, nullptr);
        gTurns = {};
        PostMessageA(probe, kProbeMessage, 0, 0);
        char key[4] = {};
        DrainKeyReports();
        const ULONGLONG cpuBefore = ProcessCpuMs();
        const DWORD wallBefore = GetTickCount();
        CheckResult(api_.QX_EPP_PinReportPressed(key, 1000), QX_EPP_E_NO_REPLY, "QX_EPP_PinReportPressed with no key times out");
        std::printf("# a 1000 ms key wait took %lu ms and %llu ms of CPU\n",
                    static_cast<unsigned long>(GetTickCount() - wallBefore),
                    static_cast<unsigned long long>(ProcessCpuMs() - cpuBefore));
        Check(gTurns.windowMessages == 1, "a window message posted before the wait was dispatched during it");
        Check(gTurns.idleHook > 0, "the idle hook ran during the wait");
        api_.QX_EPP_SetIdleHook(nullptr, nullptr);
        DestroyWindow(probe);
    }

    // A window message dispatched during a wait may call the library: any
    // call is refused with -10, but closing the port ends the wait at once.
    void CallsFromAWindowMessage() {
        const HWND probe = MakeProbeWindow();
        gApi = &api_;
        gInMessage = {};
        char key[4] = {};
        DrainKeyReports();
        PostMessageA(probe, kCallMessage, 0, 0);
        CheckResult(api_.QX_EPP_PinReportPressed(key, 500), QX_EPP_E_NO_REPLY, "a key wait with a window message that calls in");
        CheckResult(gInMessage.reentrant, QX_EPP_E_REENTERED, "QX_EPP_PinReadVersion from a message during a wait is refused");
        PostMessageA(probe, kCloseMessage, 0, 0);
        const DWORD before = GetTickCount();
        CheckResult(api_.QX_EPP_PinReportPressed(key, -1), QX_EPP_E_NO_REPLY, "a key wait for ever ends when a message closes the port");
        Check(GetTickCount() - before < 5000, "at once, not for ever");
        CheckResult(gInMessage.close, 0, "QX_EPP_CloseCom from a message during a wait");
        CheckResult(api_.QX_EPP_OpenCom(options_.port, 115200), 0, "QX_EPP_OpenCom again after it");
        gApi = nullptr;
        DestroyWindow(probe);
    }

    // Two threads call at once; each gets its own replies.
    struct Caller {
        const Api *api;
        bool version;
        int wrong = 0;
    };
    static DWORD WINAPI CallTwentyTimes(void *context) {
        Caller &caller = *static_cast<Caller *>(context);
        for (int i = 0; i < 20; ++i) {
            char first[17] = {}, second[17] = {}, third[5] = {};
            const short result = caller.version ? caller.api->QX_EPP_PinReadVersion(first, second, third)
                                                : caller.api->QX_EPP_TerminalNum(nullptr, first);
            const char *expected = caller.version ? "QX-EPP-SIM1.00" : "0000000000000000";
            if (result != 0 || std::strcmp(first, expected) != 0) ++caller.wrong;
        }
        return 0;
    }
    void ThreadsTakeTurns() {
        Caller versions{&api_, true}, numbers{&api_, false};
        HANDLE threads[] = {CreateThread(nullptr, 0, CallTwentyTimes, &versions, 0, nullptr),
                            CreateThread(nullptr, 0, CallTwentyTimes, &numbers, 0, nullptr)};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        for (HANDLE thread : threads) CloseHandle(thread);
        Check(versions.wrong == 0 && numbers.wrong == 0, "two threads calling at once get only their own replies",
              std::to_string(versions.wrong + numbers.wrong) + " of 40 calls wrong");
    }

    // The end byte of the last reply stays queued and reads as a key report;
    // it follows the reply at once, so a short wait for it is enough.
    void DrainKeyReports() {
        char key[4] = {};
        for (int i = 0; i < 16 && api_.QX_EPP_PinReportPressed(key, 100) == QX_EPP_OK; ++i) {
        }
    }

    static constexpr const char *kMasterKey = "0123456789ABCDEFFEDCBA9876543210";
    static constexpr const char *kNewMasterKey = "1133557799BBDDFF0022446688AACCEE";
    static constexpr const char *kWorkingKey = "89ABCDEF0123456776543210FEDCBA98";
    static constexpr const char *kZeroBlock = "0000000000000000";
    static constexpr char kEndByte = 0x03;  // ends every reply; left queued by the reader

    std::string Des(const std::string &data, const std::string &key) {
        std::string out(data.size() + 1, '\0');
        api_.QX_EPP_Des(data.c_str(), key.c_str(), out.data());
        return out.c_str();
    }

    std::string Undes(const std::string &data, const std::string &key) {
        std::string out(data.size() + 1, '\0');
        api_.QX_EPP_Undes(data.c_str(), key.c_str(), out.data());
        return out.c_str();
    }

    // Master key 1 plainly, then replaced by a verified load (the new key
    // travels encrypted under the old one), then its working key 0 verified.
    // A check value is the key's encryption of a zero block, cut to 8 digits.
    void Keys() {
        char check[9] = {};
        CheckResult(api_.QX_EPP_PinLoadMasterKey(2, 1, kMasterKey, check), 0, "QX_EPP_PinLoadMasterKey plainly");
        const std::string newMaster = Des(kNewMasterKey, kMasterKey);
        CheckResult(api_.QX_EPP_PinLoadMasterKey(2, 0x41, newMaster.c_str(), check), 0,
                    "QX_EPP_PinLoadMasterKey verified");
        CheckText(check, Des(kZeroBlock, kNewMasterKey).substr(0, 8), "master key check value");
        const std::string wrapped = Des(kWorkingKey, kNewMasterKey);
        CheckResult(api_.QX_EPP_PinLoadWorkKey(2, 1, 0x40 + 4 * 1 + 0, wrapped.c_str(), check), 0,
                    "QX_EPP_PinLoadWorkKey verified");
        CheckText(check, Des(kZeroBlock, kWorkingKey).substr(0, 8), "working key check value");
        keysLoaded_ = true;
    }

    // A PIN entry with keys pressed on the simulator's panel; the block is
    // ISO 9564 format 0 under the working key.
    void PinEntry() {
        if (!keysLoaded_) return;
        const std::string account = "123456789012";
        CheckResult(api_.QX_EPP_ActivWorkPin(1, 0), 0, "QX_EPP_ActivWorkPin");
        CheckResult(api_.QX_EPP_PinLoadCardNo(("6222" + account + "7").c_str()), 0, "QX_EPP_PinLoadCardNo");
        CheckResult(api_.QX_EPP_OpenKeyVoic(2), 0, "QX_EPP_OpenKeyVoic opens the keypad for a PIN");
        CheckResult(api_.QX_EPP_PinStartAdd(4, 1, 1, 0, 30), 0, "QX_EPP_PinStartAdd");
        AskSimulator("key 1 2 3 4 confirm");
        std::string reports;
        for (int i = 0; i < 8 && reports.find('\r') == std::string::npos; ++i) {
            char key[4] = {};
            if (api_.QX_EPP_PinReportPressed(key, 10000) != QX_EPP_OK) break;
            if (key[0] != kEndByte) reports += key[0];
        }
        CheckText(reports, "****\r", "key reports of the PIN entry");
        char block[17] = {};
        CheckResult(api_.QX_EPP_PinReadPin(2, block), 0, "QX_EPP_PinReadPin");
        Check(IsHex(block, 16), "PIN block of 16 hex digits", block);
        const std::string clear = Undes(block, kWorkingKey);
        CheckText(clear, Xor("041234FFFFFFFFFF", "0000" + account),
                  "PIN block decrypts to format 0 of 1234 and the card number");
    }

    static std::string Xor(const std::string &a, const std::string &b) {
        std::string out;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            out += qxtest::HexDigit(static_cast<unsigned>(qxtest::HexValue(a[i]) ^ qxtest::HexValue(b[i])));
        return out;
    }

    void DataAndMac() {
        if (!keysLoaded_) return;
        const std::string data = "00112233445566778899AABBCCDDEEFF";
        char cipher[33] = {}, plain[33] = {}, mac[17] = {};
        CheckResult(api_.QX_EPP_ActivWorkPin(1, 0), 0, "QX_EPP_ActivWorkPin for data");
        CheckResult(api_.QX_EPP_PinAdd(2, 0, data.c_str(), cipher), 0, "QX_EPP_PinAdd");
        Check(IsHex(cipher, 32) && cipher != data, "ciphertext of 32 hex digits", cipher);
        CheckResult(api_.QX_EPP_PinUnAdd(2, 0, cipher, plain), 0, "QX_EPP_PinUnAdd");
        CheckText(plain, data, "decryption gives the data back");
        CheckResult(api_.QX_EPP_PinCalMAC(2, 5, data.c_str(), mac), 0, "QX_EPP_PinCalMAC");
        Check(IsHex(mac, 16), "MAC of 16 hex digits", mac);
    }

    // A card in slot 1: power, one APDU, power off.
    void IcCard() {
        CheckResult(api_.QX_EPP_SetICType(1, 0x88), 0, "QX_EPP_SetICType slot 1");
        AskSimulator("card insert 1");
        char answer[509] = {};
        short powered = -8;
        // The panel acts as the request reaches it: ask until the card is in.
        for (const DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
            powered = api_.QX_EPP_ICOnPower(answer);
            if (powered != 7) break;  // 7: no card in the slot yet
        }
        CheckResult(powered, 0, "QX_EPP_ICOnPower");
        Check(std::strlen(answer) > 0, "answer to reset", answer);
        char response[509] = {};
        CheckResult(api_.QX_EPP_ICControl("00A40000023F00", response), 0, "QX_EPP_ICControl SELECT");
        CheckText(response, "9000", "SELECT of the master file");
        CheckResult(api_.QX_EPP_ICDownPower(), 0, "QX_EPP_ICDownPower");
    }

    // The library's own settings come from the registry key too: the pad
    // refuses a serial number sent with a wrong access code.
    void LibrarySettings() {
        const char *serial = "0123456789ABCDEF";
        Check(SetSetting("SerialAccessCode", "000000"), "SerialAccessCode set in the registry");
        CheckResult(api_.QX_EPP_WriteSerial(0, serial), QX_EPP_E_STATUS_C4, "the pad refuses the access code from the registry");
        Check(SetSetting("SerialAccessCode", ""), "SerialAccessCode removed");
        CheckResult(api_.QX_EPP_WriteSerial(0, serial), 0, "QX_EPP_WriteSerial with the default access code");
        char version[15] = {}, serialRead[17] = {}, further[5] = {};
        CheckResult(api_.QX_EPP_PinReadVersion(version, serialRead, further), 0, "QX_EPP_PinReadVersion after it");
        CheckText(serialRead, serial, "the serial number the pad reports");
    }

    // Level 11: the call log and the wire trace in the LOGPATH folder; the
    // trace never shows a clear master key.
    void LogFiles() {
        const std::string callLog = ReadFile(DayFile(options_.logFolder, "Para", "log"));
        const std::string trace = ReadFile(DayFile(options_.logFolder, "Log", "txt"));
        Check(Contains(callLog, "QX_EPP_PinReadVersion"), "call log line of QX_EPP_PinReadVersion");
        Check(Contains(trace, "Send[ASC]=") && Contains(trace, "Send[BCD]="), "wire trace of a frame sent");
        Check(Contains(trace, "Recv[ASC]=") && Contains(trace, "Recv[BCD]="), "wire trace of a reply received");
        if (keysLoaded_) Check(!Contains(trace, kMasterKey), "no clear master key in the wire trace");
        SetLogLevel(0);
    }

    void Close() { CheckResult(api_.QX_EPP_CloseCom(), 0, "QX_EPP_CloseCom"); }

    // Ports from 10 on are opened by their device-namespace name.
    void SecondPortName() {
        if (options_.secondPort < 10) return;
        const std::string name = "COM" + std::to_string(options_.secondPort);
        CheckResult(api_.QX_EPP_OpenCom(options_.secondPort, 9600), 0, "QX_EPP_OpenCom " + name);
        char version[15] = {}, serial[17] = {}, further[5] = {};
        CheckResult(api_.QX_EPP_PinReadVersion(version, serial, further), 0, "the pad answers on " + name);
        CheckResult(api_.QX_EPP_CloseCom(), 0, "QX_EPP_CloseCom " + name);
    }

    const Api &api_;
    HMODULE library_;
    Options options_;
    bool keysLoaded_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // the script reads the requests as they come
    const Options options = ParseOptions(argc, argv);
    const HMODULE library = LoadLibraryA("QX_EPP_API.dll");
    if (Check(library != nullptr, "LoadLibraryA(\"QX_EPP_API.dll\")")) {
        Api api;
        if (BindAll(library, api)) Scenario(api, library, options).Run();
        FreeLibrary(library);
    }
    std::printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
