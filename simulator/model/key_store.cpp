// SPDX-License-Identifier: Apache-2.0
#include "qxsim/key_store.h"

#include "des_ops.h"

namespace qxsim {
namespace {

// Bytes of the key a key-loading mode asks for; 0 takes the key as long as it is.
std::size_t LoadingLength(std::uint8_t mode) {
    switch (mode) {
    case QX_EPP_LOAD_8_BYTES: return 8;
    case QX_EPP_LOAD_16_BYTES: return 16;
    case QX_EPP_LOAD_24_BYTES: return 24;
    default: return 0;
    }
}

// The key a download is encrypted under: the master key, or as many of its bytes as the loading mode asks for.
ByteView TransportKey(const SecretBytes &master, std::size_t modeLength) {
    // Callers must first refuse a mode length above the master key's size, because FirstBytes
    // would quietly return a shorter key.
    return modeLength ? des::FirstBytes(master, modeLength) : master.view();
}

}  // namespace

// The first byte chooses the way in: 00 to 0F stores the field as a clear key, 40 to 4F replaces
// the key of slot number minus 0x40 with one encrypted under it. The rest is the key field of 8,
// 16 or 24 bytes.
Reply KeyStore::loadMasterKey(ByteView p, const DesParameters &params) {
    if (p.empty()) return Refuse();
    const int number = p[0];
    const ByteView field = p.subspan(1);
    if (!des::ValidKeyLength(field.size())) return Refuse();
    const std::size_t modeLength = LoadingLength(params.loading);

    if (number <= 0x0F) {
        // For a clear key the loading mode fixes the exact length; for an encrypted one, further
        // down, it only says how much of the old master key decrypts it.
        if (modeLength && field.size() != modeLength) return Refuse();
        Bytes check = des::CheckValue(field);
        setMasterKey(number, field);
        return params.check == QX_EPP_CHECK_EVERY_DOWNLOAD ? Ok(check) : Ok();
    }
    if (number < 0x40 || number > 0x4F) return Refuse();
    // Verified: the new key arrives encrypted under the slot's current master key.
    auto &slot = table_.master[number - 0x40];
    if (!slot) return Refuse(status::kNoKey);
    if (modeLength > slot->size()) return Refuse();
    // The old key is needed to decrypt the new one, so the slot is overwritten only afterwards.
    // The check value must also be taken before the move, which empties key.
    SecretBytes key = des::DecryptKey(TransportKey(*slot, modeLength), field);
    Bytes check = des::CheckValue(key);
    slot = std::move(key);
    return Ok(check);
}

// Takes a master number, a working key number and the key encrypted under that master. Numbers
// from 0x40 to 0x7F ask for a check value in the reply and count through all masters in one run.
Reply KeyStore::loadWorkingKey(ByteView p, const DesParameters &params) {
    if (p.size() < 2) return Refuse();
    const int master = p[0];
    int working = p[1];
    const bool verified = working >= 0x40 && working <= 0x7F;
    if (master > 0x0F) return Refuse();
    if (verified) {
        // The run holds kWorkingKeysPerMaster numbers for each master: 0x40 is key 0 of master 0,
        // and 0x40 + kWorkingKeysPerMaster is key 0 of master 1. The master it yields must agree
        // with the first byte.
        if ((working - 0x40) / kWorkingKeysPerMaster != master) return Refuse();
        working = (working - 0x40) % kWorkingKeysPerMaster;
    } else if (working >= kWorkingKeysPerMaster) {
        return Refuse();
    }
    const ByteView field = p.subspan(2);
    if (!des::ValidKeyLength(field.size())) return Refuse();
    const auto &under = table_.master[master];
    if (!under) return Refuse(status::kNoKey);
    const std::size_t modeLength = LoadingLength(params.loading);
    if (modeLength > under->size()) return Refuse();
    SecretBytes key = des::DecryptKey(TransportKey(*under, modeLength), field);
    Bytes check = des::CheckValue(key);
    // Nothing is stored until every check has passed, so a refused download leaves the old working
    // key in place.
    table_.working[master][working] = std::move(key);
    return verified || params.check == QX_EPP_CHECK_EVERY_DOWNLOAD ? Ok(check) : Ok();
}

// Bypasses the download checks: the key's length is not tested, and a number out of range throws
// from at().
void KeyStore::setMasterKey(int master, ByteView key) { table_.master.at(master) = SecretBytes(key); }

void KeyStore::setWorkingKey(int master, int working, ByteView key) {
    table_.working.at(master).at(working) = SecretBytes(key);
}

Reply KeyStore::selectKeys(ByteView p) {
    if (p.size() != 2 || p[0] > 0x0F) return Refuse();
    int working = p[1];
    // Accepts both numberings of loadWorkingKey. Only the place within a master is taken from the
    // number; the master comes from the first byte.
    if (working >= 0x40 && working <= 0x7F) working = (working - 0x40) % kWorkingKeysPerMaster;
    else if (working >= kWorkingKeysPerMaster) return Refuse();
    // The slots may still be empty: a missing key is reported by operationKey when the selection
    // is used.
    selectedMaster_ = p[0];
    selectedWorking_ = working;
    return Ok();
}

// Finds the selected key that the use code asks for, cut to the wanted length. The view points
// into the key table, so it must be used before that key is replaced. On failure the status goes
// into failure, which is left alone on success.
std::optional<ByteView> KeyStore::operationKey(std::uint8_t keyUse, std::uint8_t &failure) const {
    const bool fromMaster = keyUse >= QX_EPP_USE_MASTER_8;
    // The low digit is tested first: 0x13 gives 24 bytes, 0x10 gives 16 and 0x00 gives 8.
    const std::size_t length = (keyUse & 0x0F) == 0x03 ? 24 : (keyUse & 0x10) ? 16 : 8;
    const auto &key = fromMaster ? table_.master[selectedMaster_] : table_.working[selectedMaster_][selectedWorking_];
    if (!key) {
        failure = status::kNoKey;
        return std::nullopt;
    }
    // A longer key is cut to size, but a shorter one is refused, never stretched.
    if (key->size() < length) {
        failure = status::kRefused;
        return std::nullopt;
    }
    return des::FirstBytes(*key, length);
}

Reply KeyStore::crypt(ByteView p, const DesParameters &params, bool encrypt) const {
    // No padding is added here, so the host must send whole blocks.
    if (p.empty() || p.size() % 8) return Refuse();
    std::uint8_t failure = status::kOk;
    auto key = operationKey(params.keyUse, failure);
    if (!key) return Refuse(failure);
    // The high digit of the data parameter picks single DES under K1 (1) or the whole key (2),
    // the low digit ECB (0) or CBC (1).
    if ((params.data & 0xF0) == QX_EPP_DATA_SINGLE_DES) key = des::FirstBytes(*key, 8);
    const bool cbc = params.data & QX_EPP_DATA_CBC;
    return Ok(cbc ? (encrypt ? des::CbcEncrypt(*key, p) : des::CbcDecrypt(*key, p))
                  : (encrypt ? des::EcbEncrypt(*key, p) : des::EcbDecrypt(*key, p)));
}

Reply KeyStore::mac(ByteView p, const DesParameters &params) const {
    if (p.empty()) return Refuse();
    std::uint8_t failure = status::kOk;
    auto key = operationKey(params.keyUse, failure);
    if (!key) return Refuse(failure);
    Bytes data(p.begin(), p.end());
    // Rounds up to whole blocks with zero bytes: 13 bytes become 16, while 16 stay 16.
    data.resize((data.size() + 7) / 8 * 8, 0x00);
    switch (params.mac) {
    case QX_EPP_MAC_X919: return Ok(des::RetailMac(*key, data));
    case QX_EPP_MAC_CBC_WHOLE_KEY: return Ok(des::CbcMac(*key, data));
    // Any other code gives a CBC-MAC with single DES under K1, even when the selected key is
    // longer.
    default: return Ok(des::CbcMac(des::FirstBytes(*key, 8), data));
    }
}

}  // namespace qxsim
