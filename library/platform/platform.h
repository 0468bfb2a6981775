// SPDX-License-Identifier: Apache-2.0
// What the host operating system provides to the library, behind small
// interfaces. The portable core includes this header and nothing of the
// platform's own; one source file per platform implements it. What went wrong
// is handed back as Reasons for the caller to report: the platform stands on
// the library's base alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/reasons.h"
#include "base/secret_text.h"

namespace qx::platform {

// ---- Serial line ----------------------------------------------------------

struct LineSettings {
    int baud = 9600;      // already mapped to a supported rate
    int parity = 0;       // 0 none, 1 odd, 2 even
    int dataBits = 8;     // 7 or 8
    int stopBits = 1;     // 1 or 2
};

enum class WaitResult { Readable, TimedOut, Failed };

class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Bytes in the input queue, or -1 when the queue cannot be queried.
    virtual int bytesWaiting() = 0;
    // Reads up to max bytes without blocking: the count read (0 when
    // nothing waits), or -1 on a failure.
    virtual int read(std::uint8_t *buffer, int max) = 0;
    // Writes the bytes, waiting until they are handed to the driver:
    // the count written, or -1 on a failure.
    virtual int write(const std::uint8_t *bytes, int count) = 0;
    virtual void purgeInput() = 0;
    virtual void purgeOutput() = 0;
    // Blocks until a byte waits, the deadline passes or the line fails; may
    // return TimedOut early when the calling thread has window messages
    // waiting, which the caller then dispatches (never the line itself: a
    // message may close the port and destroy the line).
    virtual WaitResult waitReadable(std::uint32_t timeoutMs) = 0;
    // The id of the process that opened the line when that is not this one
    // (a child forked after the open shares its parent's device), else 0.
    // Such a line refuses every use, and dropping it leaves the parent's
    // port, its exclusive flag and its lock as they are.
    virtual long openedByOtherProcess() const { return 0; }
};

// Opens the device that stands for serial port `port` (1 = COM1) with the
// settings, or the line a test put in its place. Returns null, with the
// reasons in `why`, when it cannot be opened or set up.
std::unique_ptr<SerialLine> OpenSerialPort(int port, const LineSettings &settings, Reasons &why);
// The platform's own device, without the test's replacement.
std::unique_ptr<SerialLine> OpenPlatformSerialPort(int port, const LineSettings &settings, Reasons &why);

// The device path port `port` maps to on this platform (for messages and docs).
std::string SerialPortName(int port, Reasons &why);

// Tests and fuzzers put their own line in place of the platform's.
using SerialOpener = std::function<std::unique_ptr<SerialLine>(int port, const LineSettings &, Reasons &)>;
void SetSerialOpenerForTesting(SerialOpener opener);

// ---- Clock and waiting ----------------------------------------------------

// The time the library keeps: every deadline and every pause is measured on it.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds from an arbitrary origin; wraps, so compare differences
    // as unsigned 32-bit numbers.
    virtual std::uint32_t nowMs() = 0;
    // Lets `ms` milliseconds pass, without giving the caller's program a turn.
    virtual void sleepMs(std::uint32_t ms) = 0;
};

// The platform's own clock.
Clock &SystemClock();
// The clock the library runs on: the platform's, or the one a test put in
// its place.
Clock &LibraryClock();
// Tests put their own clock in place of the platform's; null puts it back.
// The clock must outlive its use.
void SetClockForTesting(Clock *clock);

// Gives the caller's program a chance to run while the library waits: calls
// the idle hook if one is set and, on Windows, dispatches window messages.
// Never blocks.
void PumpMessagesOnce();
// What the caller asked to run while the library waits (empty: nothing).
using IdleHook = std::function<void()>;
void SetIdleHook(IdleHook hook);
// Calls the idle hook once, if one is set (used by PumpMessagesOnce).
void CallIdleHook();

// ---- Local time, files and folders ----------------------------------------

struct LocalTime {
    int month, day, hour, minute, second, millisecond;
};
LocalTime Now();

bool PathExists(const std::string &path);
void MakeFolder(const std::string &path);  // one level; failures are ignored
// The separator that ends a folder path on this platform ('/' or '\\').
char FolderSeparator();

// ---- Settings ---------------------------------------------------------------

// The machine's settings, read afresh on every call, never written. Why a
// settings file was refused goes to `why`.
// The trace level (0 when not set).
int ReadLogLevel(Reasons &why);
// The log folder prefix, or `fallback` when none is set.
std::string ReadLogFolder(const std::string &fallback, Reasons &why);
// The folder the logs go to when no folder is set.
std::string DefaultLogFolder();
// A setting of the library itself (SAM host key, access codes, ...), or
// `fallback` when it is not set. Values may be secret: never log them; they
// live in wiping memory, and so does every buffer the reading went through.
SecretText ReadLibrarySetting(const std::string &name, const std::string &fallback, Reasons &why);

// ---- The module itself ------------------------------------------------------

// Full path of the library's own file, or empty when it cannot be found.
std::string ModulePath();
// The version compiled into the module ("2.1.0.4"), or empty when the
// module's version information cannot be read.
std::string ModuleVersion();

}  // namespace qx::platform
