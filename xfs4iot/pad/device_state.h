// SPDX-License-Identifier: Apache-2.0
// What the service knows about the pad, kept up to date by the worker and
// read at once by the commands that answer from cached state. The states are
// kept as enums; the messages that report them give each its standard word.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "pad/key_table.h"

namespace xfs4iot {

// Who the pad says it is.
struct PadIdentity {
    std::string firmware;
    std::string serial;
};

enum class Device { Starting, Online, Offline, NoDevice, HardwareError };
enum class ChipPower { Unknown, Online, PoweredOff, NoCard, NoDevice, HardwareError };
// Ready with at least one key loaded, Initialized when an Initialization
// left none, NotInitialized before either, Undefined while the key table is
// lost, NotReady while the pad is away.
enum class Encryption { NotReady, Undefined, Ready, Initialized, NotInitialized };

// The standard's words: starting, online, offline, noDevice, hardwareError;
// unknown, online, poweredOff, noCard, noDevice, hardwareError; notReady, undefined,
// ready, initialized, notInitialized.
const char *DeviceWord(Device device);
const char *ChipPowerWord(ChipPower power);
const char *EncryptionWord(Encryption encryption);
// Whether a card is in the slot, as far as the chip's power tells: present
// once it answered a power-up, notPresent when the pad found none, unknown
// otherwise (the pad has no card sensor).
const char *MediaWord(ChipPower power);

// A chip's power in one IC slot.
struct ChipPowerChange {
    int slot = 0;
    ChipPower power = ChipPower::Unknown;
    ChipPower before = ChipPower::Unknown;
};

// What changed, as Common.StatusChangedEvent reports it: the device, the
// keys, or a chip's power.
struct StatusChange {
    std::optional<Device> device;
    std::optional<Encryption> encryption;
    std::optional<ChipPowerChange> chip;
};

class DeviceState {
public:
    explicit DeviceState(KeyTable &keys) : keys_(keys) {}

    KeyTable &keys() { return keys_; }
    const KeyTable &keys() const { return keys_; }

    Device device() const;
    // The pad answers: online, or reporting a fault of its own.
    bool online() const;
    void setDevice(Device device);
    // The pad answered with a status that means a fault of the device: it is
    // reported as a hardware error until a reset of the pad or a new opening
    // of its line succeeds. `status` says which, in words.
    void deviceFault(const std::string &status);
    // A reset of the pad succeeded: a fault it reported is over.
    void padReset();

    void setIdentity(const PadIdentity &identity);
    PadIdentity identity() const;
    void setLibraryVersion(const std::string &version);
    std::string libraryVersion() const;

    ChipPower chipPower(int slot) const;
    void setChipPower(int slot, ChipPower power);

    Encryption encryption() const;
    // Tells every client that the key state may have changed.
    void keysChanged();

    // Receive each change and each fault of the device; set once before the worker starts.
    std::function<void(const StatusChange &)> onChange;
    std::function<void(const std::string &status)> onFault;

private:
    void announce(const StatusChange &change);
    KeyTable &keys_;
    mutable std::mutex mutex_;
    Device device_ = Device::Starting;
    PadIdentity identity_;
    std::string libraryVersion_;
    std::map<int, ChipPower> chipPower_;
    std::optional<Encryption> lastEncryption_;
};

// The pad's state as systemctl status shows it: no keys, PINs or card numbers.
std::string StatusWords(const DeviceState &state);

}  // namespace xfs4iot
