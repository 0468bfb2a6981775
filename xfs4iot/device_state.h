// SPDX-License-Identifier: Apache-2.0
// What the service knows about the pad, kept up to date by the worker and
// read at once by the commands that answer from cached state.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "envelope.h"
#include "key_table.h"

namespace xfs4iot {

class DeviceState {
public:
    explicit DeviceState(KeyTable &keys) : keys_(keys) {}

    KeyTable &keys() { return keys_; }

    // starting, online, offline, noDevice, hardwareError
    std::string device() const;
    bool online() const { return device() == "online"; }
    void setDevice(const std::string &device);

    void setIdentity(const std::string &firmware, const std::string &serial);
    std::string firmware() const;
    std::string serial() const;

    // unknown, online, poweredOff, noCard, hardwareError
    std::string chipPower(int slot) const;
    void setChipPower(int slot, const std::string &power);

    // ready when masters are in, notInitialized without one, notReady while the pad is away
    std::string encryptionState() const;
    // Tells every client that the key state may have changed.
    void keysChanged();

    // Receives each Common.StatusChangedEvent payload; set once before the worker starts.
    std::function<void(Json)> onChange;

private:
    void announce(Json payload);
    KeyTable &keys_;
    mutable std::mutex mutex_;
    std::string device_ = "starting";
    std::string firmware_, serial_;
    std::map<int, std::string> chipPower_;
    std::string lastEncryptionState_;
};

}  // namespace xfs4iot
