// SPDX-License-Identifier: Apache-2.0
// Serial lines on Windows: a COM port opened for overlapped I/O.
//
// Reads never wait in the driver: the line asks ClearCommError how many bytes
// are queued and reads only those. With the time-outs set here a read on an
// empty queue returns at once on Windows but stays pending under Wine, and
// WaitCommEvent is not usable there either, so waiting for input polls the
// queue in short slices, and hands back to the caller, which dispatches
// window messages, as soon as one arrives.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace qx::platform {
namespace {

constexpr DWORD kQueueBytes = 10000;
constexpr DWORD kWriteTotalMs = 5000;
// A write waits this long for the driver, plus the time the bytes need on
// the line at its rate, so a long frame at a slow rate is not cut short.
constexpr DWORD kWriteWaitMs = 1000;
// How long a read of bytes that are already queued may take to complete.
constexpr DWORD kReadWaitMs = 1000;
// One slice of waiting for input: short enough that a reply is seen at once,
// long enough that a wait costs no CPU.
constexpr DWORD kPollSliceMs = 5;

BYTE ParityFor(int parity) {
    if (parity == 1) return ODDPARITY;
    if (parity == 2) return EVENPARITY;
    return NOPARITY;
}

// An event handle that closes itself.
class Event {
public:
    Event() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

class Win32SerialLine final : public SerialLine {
public:
    Win32SerialLine(HANDLE device, int baud) : device_(device), baud_(baud) {}
    ~Win32SerialLine() override { CloseHandle(device_); }

    bool eventsReady() const { return readEvent_.get() != nullptr && writeEvent_.get() != nullptr; }

    int bytesWaiting() override {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(device_, &errors, &status)) return -1;
        return static_cast<int>(std::min<DWORD>(status.cbInQue, 0x7FFFFFFF));
    }

    int read(std::uint8_t *buffer, int max) override {
        if (max <= 0) return 0;
        const int waiting = bytesWaiting();
        if (waiting <= 0) return waiting;  // never read an empty queue
        const DWORD wanted = static_cast<DWORD>(std::min(max, waiting));
        OVERLAPPED request{};
        request.hEvent = readEvent_.get();
        ResetEvent(request.hEvent);
        DWORD got = 0;
        if (ReadFile(device_, buffer, wanted, &got, &request)) return static_cast<int>(got);
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        return Finish(request, kReadWaitMs);
    }

    int write(const std::uint8_t *bytes, int count) override {
        if (count <= 0) return 0;
        OVERLAPPED request{};
        request.hEvent = writeEvent_.get();
        ResetEvent(request.hEvent);
        DWORD put = 0;
        if (WriteFile(device_, bytes, static_cast<DWORD>(count), &put, &request)) return static_cast<int>(put);
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        return Finish(request, kWriteWaitMs + AirTimeMs(count));
    }

    void purgeInput() override { PurgeComm(device_, PURGE_RXCLEAR); }
    void purgeOutput() override { PurgeComm(device_, PURGE_TXCLEAR); }

    WaitResult waitReadable(std::uint32_t timeoutMs) override {
        const DWORD start = GetTickCount();
        for (;;) {
            const int waiting = bytesWaiting();
            if (waiting > 0) return WaitResult::Readable;
            if (waiting < 0) return WaitResult::Failed;
            const DWORD spent = GetTickCount() - start;
            if (spent >= timeoutMs) return WaitResult::TimedOut;
            const DWORD slice = std::min<DWORD>(kPollSliceMs, timeoutMs - spent);
            // A window message ends the wait early; the caller dispatches it.
            // Not here: its handler may close the port, and this line with it.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT) == WAIT_OBJECT_0) {
                return WaitResult::TimedOut;
            }
        }
    }

private:
    // Milliseconds that `count` bytes take on the line (start, 8 data, parity, 2 stop bits at most).
    DWORD AirTimeMs(int count) const {
        const int baud = baud_ > 0 ? baud_ : 9600;
        return static_cast<DWORD>((static_cast<long long>(count) * 12 * 1000) / baud);
    }

    // Completes a pending request: the byte count, or -1 when it failed or
    // did nothing within `waitMs` (then it is cancelled; what it did counts).
    int Finish(OVERLAPPED &request, DWORD waitMs) {
        DWORD done = 0;
        if (WaitForSingleObject(request.hEvent, waitMs) == WAIT_OBJECT_0 &&
            GetOverlappedResult(device_, &request, &done, FALSE)) {
            return static_cast<int>(done);
        }
        // The buffer must outlive the request: cancel and wait for the end.
        CancelIo(device_);
        GetOverlappedResult(device_, &request, &done, TRUE);
        return done > 0 ? static_cast<int>(done) : -1;
    }

    HANDLE device_;
    int baud_;
    Event readEvent_;
    Event writeEvent_;
};

// Starts from the device's own settings and changes only the rate, parity,
// data bits and stop bits.
bool ApplySettings(HANDLE device, const LineSettings &settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(device, &dcb)) return false;
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    dcb.Parity = ParityFor(settings.parity);
    dcb.ByteSize = settings.dataBits == 7 ? 7 : 8;
    dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    return SetCommState(device, &dcb) != FALSE;
}

// Reads return at once with whatever is waiting; a write may take 5 s in all.
// A device that refuses them still works: the line reads only queued bytes
// and gives up on a write itself.
void ApplyTimeouts(HANDLE device) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalMs;
    SetCommTimeouts(device, &timeouts);
}

// The system's own text for an error code, without its final full stop.
std::string SystemMessage(DWORD code) {
    char *text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "system error " + std::to_string(code) : message;
}

std::string OpenFailure(int port, const std::string &name, const std::string &reason) {
    return "port " + std::to_string(port) + ": " + name + " " + reason;
}

}  // namespace

std::unique_ptr<SerialLine> OpenPlatformSerialPort(int port, const LineSettings &settings, Reasons &why) {
    const std::string name = SerialPortName(port, why);
    if (name.empty()) {
        why.add("port " + std::to_string(port) + " does not exist: ports are numbered from 1");
        return nullptr;
    }
    // Read and write, no sharing, existing device only, overlapped.
    HANDLE device = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows answers a port another program holds with "access denied".
        why.add(OpenFailure(port, name, error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                                            ? "is in use by another program (" + SystemMessage(error) + ")"
                                            : "cannot be opened: " + SystemMessage(error)));
        return nullptr;
    }
    auto line = std::make_unique<Win32SerialLine>(device, settings.baud);  // owns the device from here
    ApplyTimeouts(device);
    if (!line->eventsReady() || !ApplySettings(device, settings) || !SetupComm(device, kQueueBytes, kQueueBytes)) {
        why.add(OpenFailure(port, name, "refused the line settings: " + SystemMessage(GetLastError())));
        return nullptr;
    }
    return line;
}

// Ports 1 to 9 have plain names; from 10 on only the device namespace knows them.
std::string SerialPortName(int port, Reasons &) {
    if (port < 1) return {};
    char name[32];
    std::snprintf(name, sizeof name, port < 10 ? "COM%d" : "\\\\.\\COM%d", port);
    return name;
}

}  // namespace qx::platform
