# SPDX-License-Identifier: Apache-2.0
"""Key import with check values, key details, data encryption and MACs, checked by an independent DES."""
import pytest

import oracle
from conftest import b64, unb64, validate
from keys import MASTERS, WORKING, import_master, import_working, load_all


@pytest.fixture(scope="module")
def pad(rig):
    client = rig.connect()
    return client, load_all(client)


def test_each_import_returns_the_check_value_of_the_key_it_loaded(pad):
    _, results = pad
    clear = {**MASTERS, **{name: spec[3] for name, spec in WORKING.items()}}
    for name, result in results.items():
        payload = result.payload
        assert unb64(payload["verificationData"]) == oracle.kcv(clear[name]), name
        attributes = payload["verifyAttributes"]
        assert (attributes["keyUsage"], attributes["modeOfUse"], attributes["cryptoMethod"]) == ("00", "V", "kcvZero")
        assert attributes["algorithm"] == ("D" if len(clear[name]) == 8 else "T")
        assert payload["keyLength"] == 8 * len(clear[name]), name


def test_key_details_describe_every_loaded_key(pad):
    client, _ = pad
    result = client.command("KeyManagement.GetKeyDetail", {})
    validate(result.completion, "keymanagement-getkeydetail-completion")
    details = result.payload["keyDetails"]
    assert details["MK01"]["loaded"] == "yes"
    assert details["MK01"]["keyBlockInfo"]["keyUsage"] == "K0"
    for name, (usage, algorithm, mode, clear, _) in WORKING.items():
        info = details[name]["keyBlockInfo"]
        assert details[name]["loaded"] == "yes"
        assert (info["keyUsage"], info["algorithm"], info["modeOfUse"]) == (usage, algorithm, mode)
        assert info["keyLength"] in (None, 8 * len(clear))
    one = client.command("KeyManagement.GetKeyDetail", {"keyName": "PINKEY"})
    assert set(one.payload["keyDetails"]) == {"PINKEY"}
    missing = client.command("KeyManagement.GetKeyDetail", {"keyName": "NOSUCHKEY"})
    assert (missing.code, missing.error) == ("commandErrorCode", "keyNotFound")


def test_generate_kcv_matches(pad):
    client, _ = pad
    result = client.command("KeyManagement.GenerateKCV", {"key": "DATAKEY", "keyCheckMode": "zero"})
    assert result.code == "success"
    assert unb64(result.payload["kcv"]) == oracle.kcv(WORKING["DATAKEY"][3])
    self_check = client.command("KeyManagement.GenerateKCV", {"key": "DATAKEY", "keyCheckMode": "self"})
    assert (self_check.code, self_check.error) == ("commandErrorCode", "modeNotSupported")


def test_a_wrong_check_value_leaves_no_usable_key(pad):
    client, _ = pad
    wrong = import_working(client, "MACDES", check=b"\x00\x11\x22\x33")
    assert (wrong.code, wrong.error) == ("commandErrorCode", "signatureInvalid")
    detail = client.command("KeyManagement.GetKeyDetail", {"keyName": "MACDES"})
    assert detail.payload["keyDetails"]["MACDES"]["loaded"] == "no"
    use = client.command("Crypto.GenerateAuthentication", {"key": "MACDES", "data": b64(b"12345678")})
    assert (use.code, use.error) == ("commandErrorCode", "keyNoValue")
    # A right check value loads it again.
    assert import_working(client, "MACDES").code == "success"


def test_a_wrong_master_check_value_is_refused(rig):
    client = rig.connect()
    wrong = import_master(client, "MK09", bytes.fromhex("00112233445566778899AABBCCDDEEFF"), check=b"\xde\xad\xbe\xef")
    assert (wrong.code, wrong.error) == ("commandErrorCode", "signatureInvalid")
    detail = client.command("KeyManagement.GetKeyDetail", {"keyName": "MK09"}).payload
    assert (detail.get("keyDetails") or {}).get("MK09", {"loaded": "no"})["loaded"] == "no"


DATA = bytes(range(1, 30))


@pytest.mark.parametrize("method, iv", [("ecb", None), ("cbc", oracle.ZERO_BLOCK)])
def test_crypto_data_both_ways(pad, method, iv):
    client, _ = pad
    clear = WORKING["DATAKEY"][3]
    padded = oracle.zero_pad(DATA)
    encrypted = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": method,
                                                     "padding": 0, "data": b64(DATA)})
    assert encrypted.code == "success", encrypted.completion
    assert unb64(encrypted.payload["data"]) == oracle.encrypt(clear, padded, iv)
    decrypted = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "D", "cryptoMethod": method,
                                                     "data": encrypted.payload["data"]})
    assert unb64(decrypted.payload["data"]) == padded


def test_crypto_data_pads_with_the_asked_byte(pad):
    client, _ = pad
    result = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb",
                                                  "padding": 0xFF, "data": b64(b"\x01\x02\x03")})
    assert unb64(result.payload["data"]) == oracle.encrypt(WORKING["DATAKEY"][3], b"\x01\x02\x03" + b"\xff" * 5)


@pytest.mark.parametrize("payload, code, error", [
    ({"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "cbc", "iv": {"value": b64(b"\x01" * 8)},
      "data": b64(DATA)}, "unsupportedData", None),
    ({"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "cbc", "iv": {"value": b64(bytes(8)), "key": "MK01"},
      "data": b64(DATA)}, "unsupportedData", None),
    ({"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "cbc", "storedKey": "IVKEY", "data": b64(DATA)},
     "unsupportedData", None),
    ({"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "cbc", "iv": {"value": b64(bytes(16))},
      "data": b64(DATA)}, "invalidData", None),
    ({"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ofb", "data": b64(DATA)}, "commandErrorCode",
     "cryptoMethodNotSupported"),
    ({"key": "NOSUCHKEY", "modeOfUse": "E", "cryptoMethod": "ecb", "data": b64(DATA)}, "commandErrorCode",
     "keyNotFound"),
    ({"key": "PINKEY", "modeOfUse": "E", "cryptoMethod": "ecb", "data": b64(DATA)}, "commandErrorCode",
     "useViolation"),
    ({"key": "MACX919", "modeOfUse": "E", "cryptoMethod": "ecb", "data": b64(DATA)}, "commandErrorCode",
     "useViolation"),
    ({"key": "MK01", "modeOfUse": "E", "cryptoMethod": "ecb", "data": b64(DATA)}, "commandErrorCode",
     "useViolation"),
], ids=["non-zero iv", "encrypted iv", "stored iv", "iv not one block", "ofb", "unknown key", "PIN key", "MAC key", "master key"])
def test_crypto_data_refusals(pad, payload, code, error):
    client, _ = pad
    result = client.command("Crypto.CryptoData", payload)
    assert result.code == code, result.completion
    if error:
        assert result.error == error
    assert result.payload.get("data") is None


MAC_CASES = {
    "X9.19 one block": ("MACX919", oracle.retail_mac, b"12345678"),
    "X9.19 ragged": ("MACX919", oracle.retail_mac, DATA),
    "X9.19 past one pad segment": ("MACX919", oracle.retail_mac, bytes(range(256)) + b"tail"),
    "TDES CBC-MAC": ("MACTDES", oracle.cbc_mac, DATA),
    "DES CBC-MAC": ("MACDES", oracle.cbc_mac, DATA),
}


@pytest.mark.parametrize("key, mac, data", MAC_CASES.values(), ids=MAC_CASES.keys())
def test_macs_generate_and_verify(pad, key, mac, data):
    client, _ = pad
    expected = mac(WORKING[key][3], data)
    made = client.command("Crypto.GenerateAuthentication", {"key": key, "data": b64(data)})
    assert made.code == "success", made.completion
    assert unb64(made.payload["authenticationData"]) == expected
    short = client.command("Crypto.GenerateAuthentication", {"key": key, "data": b64(data),
                                                              "authenticationDatalength": 4})
    assert unb64(short.payload["authenticationData"]) == expected[:4]
    good = client.command("Crypto.VerifyAuthentication", {"key": key, "data": b64(data), "verifyData": b64(expected)})
    assert good.code == "success", good.completion
    tampered = bytes([expected[0] ^ 1]) + expected[1:]
    bad = client.command("Crypto.VerifyAuthentication", {"key": key, "data": b64(data), "verifyData": b64(tampered)})
    assert (bad.code, bad.error) == ("commandErrorCode", "macInvalid")


@pytest.mark.parametrize("name, key", [
    ("Crypto.GenerateAuthentication", "PINKEY"),
    ("Crypto.GenerateAuthentication", "DATAKEY"),
    ("Crypto.VerifyAuthentication", "MK01"),
])
def test_macs_refuse_keys_of_other_usages(pad, name, key):
    client, _ = pad
    payload = {"key": key, "data": b64(b"12345678")}
    if name == "Crypto.VerifyAuthentication":
        payload["verifyData"] = b64(bytes(8))
    result = client.command(name, payload)
    assert (result.code, result.error) == ("commandErrorCode", "useViolation")


def test_no_key_value_reaches_the_log(pad, rig):
    log = rig.service_log()
    for value in [*MASTERS.values(), *(spec[3] for spec in WORKING.values())]:
        for text in (value.hex().upper(), value.hex(), b64(value)):
            assert text not in log
    assert "ImportKey" in log, "a line per command names it"
