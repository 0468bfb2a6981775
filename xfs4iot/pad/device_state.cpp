// SPDX-License-Identifier: Apache-2.0
#include "pad/device_state.h"

namespace xfs4iot {

// Holds what is known of the pad, its chip slots and its keys, and puts it into words for clients
// and for a status line. Setters compare and store under the mutex, then release it before
// onChange runs, so a listener can read the state back. A change of device also leads to
// keysChanged, because the encryption state is worked out from the line and the keys together.
const char *DeviceWord(Device device) {
    switch (device) {
    case Device::Starting: return "starting";
    case Device::Online: return "online";
    case Device::Offline: return "offline";
    case Device::NoDevice: return "noDevice";
    case Device::HardwareError: break;
    }
    return "hardwareError";
}

const char *ChipPowerWord(ChipPower power) {
    switch (power) {
    case ChipPower::Unknown: return "unknown";
    case ChipPower::Online: return "online";
    case ChipPower::PoweredOff: return "poweredOff";
    case ChipPower::NoCard: return "noCard";
    case ChipPower::NoDevice: return "noDevice";
    case ChipPower::HardwareError: break;
    }
    return "hardwareError";
}

const char *EncryptionWord(Encryption encryption) {
    switch (encryption) {
    case Encryption::NotReady: return "notReady";
    case Encryption::Undefined: return "undefined";
    case Encryption::Ready: return "ready";
    case Encryption::Initialized: return "initialized";
    case Encryption::NotInitialized: break;
    }
    return "notInitialized";
}

// Only Online and NoCard tell whether a card is there; a slot that is powered off or faulty does
// not, so the answer is "unknown".
const char *MediaWord(ChipPower power) {
    switch (power) {
    case ChipPower::Online: return "present";
    case ChipPower::NoCard: return "notPresent";
    default: return "unknown";
    }
}

Device DeviceState::device() const {
    std::lock_guard lock(mutex_);
    return device_;
}

// A pad with a hardware fault still counts as online, so its encryption state goes on following
// the keys.
bool DeviceState::online() const {
    const Device now = device();
    return now == Device::Online || now == Device::HardwareError;
}

void DeviceState::deviceFault(const std::string &status) {
    // Set first, so that onFault finds HardwareError in place. A repeated fault reaches onFault
    // again, though setDevice then announces nothing.
    setDevice(Device::HardwareError);
    if (onFault) onFault(status);
}

// Ends a hardware fault and nothing else: a pad that is Offline stays so. The lock's block closes
// before setDevice, which takes the mutex itself.
void DeviceState::padReset() {
    {
        std::lock_guard lock(mutex_);
        if (device_ != Device::HardwareError) return;
    }
    setDevice(Device::Online);
}

void DeviceState::setDevice(Device device) {
    {
        std::lock_guard lock(mutex_);
        if (device_ == device) return;
        device_ = device;
    }
    announce({device, std::nullopt, std::nullopt});
    keysChanged();  // the encryption state follows the line
}

void DeviceState::setIdentity(const PadIdentity &identity) {
    std::lock_guard lock(mutex_);
    identity_ = identity;
}

PadIdentity DeviceState::identity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

void DeviceState::setLibraryVersion(const std::string &version) {
    std::lock_guard lock(mutex_);
    libraryVersion_ = version;
}

std::string DeviceState::libraryVersion() const {
    std::lock_guard lock(mutex_);
    return libraryVersion_;
}

ChipPower DeviceState::chipPower(int slot) const {
    std::lock_guard lock(mutex_);
    const auto found = chipPower_.find(slot);
    return found == chipPower_.end() ? ChipPower::Unknown : found->second;
}

void DeviceState::setChipPower(int slot, ChipPower power) {
    ChipPower before = ChipPower::Unknown;
    {
        std::lock_guard lock(mutex_);
        const auto found = chipPower_.find(slot);
        if (found != chipPower_.end()) before = found->second;
        // The first report for a slot is announced even if it is Unknown. For a new slot, Online
        // is announced with Unknown as the state before; a second Online is silent; NoCard is then
        // announced with Online before it.
        if (found != chipPower_.end() && before == power) return;
        chipPower_[slot] = power;
    }
    announce({std::nullopt, std::nullopt, ChipPowerChange{slot, power, before}});
}

// The order decides: without a line the keys do not count, and a lost key table outweighs a loaded
// key. Only when no key is loaded does it matter whether the pad is initialized.
Encryption DeviceState::encryption() const {
    if (!online()) return Encryption::NotReady;
    if (keys_.lost()) return Encryption::Undefined;
    if (keys_.hasLoadedKey()) return Encryption::Ready;
    return keys_.initialized() ? Encryption::Initialized : Encryption::NotInitialized;
}

void DeviceState::keysChanged() {
    // Worked out before locking, since encryption() takes the mutex through online(). If another
    // key is loaded while the state is Ready, it stays Ready and nothing is announced.
    const Encryption state = encryption();
    {
        std::lock_guard lock(mutex_);
        if (state == lastEncryption_) return;
        lastEncryption_ = state;
    }
    announce({std::nullopt, state, std::nullopt});
}

void DeviceState::announce(const StatusChange &change) {
    if (onChange) onChange(change);
}

namespace {

const char *DeviceInWords(Device device) {
    switch (device) {
    case Device::Starting: return "looking for the pad";
    case Device::Online: return "the pad answers";
    case Device::Offline: return "the pad does not answer; trying again";
    case Device::NoDevice: return "no pad on its port; trying again";
    case Device::HardwareError: break;
    }
    return "the pad reports a hardware fault";
}

// Each text brings its own "; " because it is appended to the device's words; NotReady adds
// nothing, as those words already tell why.
const char *KeysInWords(Encryption encryption) {
    switch (encryption) {
    case Encryption::Ready: return "; keys loaded";
    case Encryption::Initialized: return "; initialized, no key loaded";
    case Encryption::NotInitialized: return "; no key loaded";
    case Encryption::Undefined: return "; the key table is lost";
    case Encryption::NotReady: break;
    }
    return "";
}

}  // namespace

// Online with a loaded key gives "the pad answers; keys loaded"; Offline gives the device's words
// alone, because encryption() is then NotReady.
std::string StatusWords(const DeviceState &state) {
    return std::string(DeviceInWords(state.device())) + KeysInWords(state.encryption());
}

}  // namespace xfs4iot
