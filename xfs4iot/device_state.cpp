// SPDX-License-Identifier: Apache-2.0
#include "device_state.h"

namespace xfs4iot {

// Keeps the pad's cached state behind one mutex and passes changes to onChange. Getters return
// copies, so no caller holds a reference into guarded fields. A device or encryption state equal
// to the stored one is not announced again.
std::string DeviceState::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

void DeviceState::setDevice(const std::string &device) {
    {
        std::lock_guard lock(mutex_);
        if (device_ == device) return;
        device_ = device;
    }
    // Announced after the lock is released: the mutex is not recursive, so a listener reading this
    // state back would otherwise deadlock.
    announce(Json{{"common", {{"device", device}}}});
    keysChanged();  // the encryption state follows the line
}

void DeviceState::setIdentity(const std::string &firmware, const std::string &serial) {
    std::lock_guard lock(mutex_);
    firmware_ = firmware;
    serial_ = serial;
}

std::string DeviceState::firmware() const {
    std::lock_guard lock(mutex_);
    return firmware_;
}

std::string DeviceState::serial() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

std::string DeviceState::chipPower(int slot) const {
    std::lock_guard lock(mutex_);
    const auto found = chipPower_.find(slot);
    return found == chipPower_.end() ? "unknown" : found->second;
}

void DeviceState::setChipPower(int slot, const std::string &power) {
    std::lock_guard lock(mutex_);
    chipPower_[slot] = power;
}

std::string DeviceState::encryptionState() const {
    // The line comes first: while the pad is not online the answer is notReady, whatever the key
    // table holds.
    if (!online()) return "notReady";
    if (keys_.lost()) return "undefined";
    return keys_.hasMaster() ? "initialized" : "notInitialized";
}

void DeviceState::keysChanged() {
    // Worked out before locking, because encryptionState takes the same mutex through online().
    const std::string state = encryptionState();
    {
        std::lock_guard lock(mutex_);
        if (state == lastEncryptionState_) return;
        lastEncryptionState_ = state;
    }
    announce(Json{{"keyManagement", {{"encryptionState", state}}}});
}

void DeviceState::announce(Json payload) {
    if (onChange) onChange(std::move(payload));
}

}  // namespace xfs4iot
