# SPDX-License-Identifier: Apache-2.0
"""Capabilities say only what the service takes: every key attribute it lists imports, every MAC
key mode it lists for generating or verifying does so, every chip protocol it lists exchanges, and
what the pad cannot do is unsupportedData."""
import pytest

import oracle
from conftest import b64, unb64
from keys import MASTER_1, import_master

DATA = b"twelve bytes"


def leaves(attributes):
    """(usage, algorithm, modeOfUse) of a capability map usage -> algorithm -> modeOfUse -> leaf."""
    return [(usage, algorithm, mode) for usage, algorithms in attributes.items()
            for algorithm, modes in algorithms.items() for mode in modes]


def clear_value(algorithm, seed):
    return bytes((seed * 37 + i * 11) & 0xFF for i in range(8 if algorithm == "D" else 16))


@pytest.fixture(scope="module")
def listed(rig):
    client = rig.connect()
    caps = client.command("Common.Capabilities").payload
    return client, caps


def test_every_key_attribute_listed_imports(listed):
    client, caps = listed
    masters = {}
    for number, (usage, algorithm, mode) in enumerate(leaves(caps["keyManagement"]["keyAttributes"])):
        name = f"CAP{number:02d}"
        value = clear_value(algorithm, number)
        payload = {"key": name, "keyAttributes": {"keyUsage": usage, "algorithm": algorithm, "modeOfUse": mode}}
        if usage == "K0":
            payload.update(value=b64(value), decryptKey=None)
        else:
            # Three working keys to a master, each master loaded for them in clear.
            master = f"CAPMK{number // 3:02d}"
            if master not in masters:
                masters[master] = clear_value("T", 100 + number)
                assert import_master(client, master, masters[master]).code == "success"
            payload.update(value=b64(oracle.encrypt(masters[master], value)), decryptKey=master, decryptMethod="ecb")
        result = client.command("KeyManagement.ImportKey", payload)
        assert result.code == "success", (usage, algorithm, mode, result.completion)
        assert unb64(result.payload["verificationData"]) == oracle.kcv(value)[:4]


def test_mac_keys_generate_and_verify_as_their_mode_of_use_says(listed):
    client, caps = listed
    generating = leaves(caps["crypto"]["authenticationAttributes"])
    verifying = leaves(caps["crypto"]["verifyAttributes"])
    assert import_master(client, "MACMK", MASTER_1).code == "success"
    for number, mode in enumerate("CGV"):
        name, key = f"MAC{mode}", clear_value("T", 200 + number)
        imported = client.command("KeyManagement.ImportKey", {
            "key": name, "keyAttributes": {"keyUsage": "M3", "algorithm": "T", "modeOfUse": mode},
            "value": b64(oracle.encrypt(MASTER_1, key)), "decryptKey": "MACMK", "decryptMethod": "ecb"})
        assert imported.code == "success", imported.completion
        mac = oracle.retail_mac(key, DATA)
        made = client.command("Crypto.GenerateAuthentication", {"key": name, "data": b64(DATA)})
        if ("M3", "T", mode) in generating:
            assert made.code == "success" and unb64(made.payload["authenticationData"]) == mac, made.completion
        else:
            assert (made.code, made.error) == ("commandErrorCode", "useViolation"), made.completion
        checked = client.command("Crypto.VerifyAuthentication",
                                 {"key": name, "data": b64(DATA), "verifyData": b64(mac)})
        assert ("M3", "T", mode) in verifying and checked.code == "success", checked.completion


def test_a_mode_of_use_no_mac_key_has_is_refused(listed):
    client, _ = listed
    result = client.command("KeyManagement.ImportKey", {
        "key": "MACB", "keyAttributes": {"keyUsage": "M3", "algorithm": "T", "modeOfUse": "B"},
        "value": b64(bytes(16)), "decryptKey": None})
    assert (result.code, result.error) == ("commandErrorCode", "modeNotSupported")


def test_every_chip_protocol_listed_exchanges(rig):
    assert rig.pad.say("card insert 1").startswith("ok")
    client = rig.connect("qxicc1")
    protocols = client.command("Common.Capabilities").payload["cardReader"]["chipProtocols"]
    assert client.command("CardReader.ChipPower", {"chipPower": "cold"}).code == "success"
    for protocol in (name for name, listed in protocols.items() if listed):
        result = client.command("CardReader.ChipIO", {"chipProtocol": protocol,
                                                      "chipData": b64(bytes.fromhex("00A40000023F00"))})
        assert result.code == "success", (protocol, result.completion)
        assert result.payload["chipProtocol"] == protocol
    assert {"chipT0", "chipT1"} <= {name for name, listed in protocols.items() if listed}


@pytest.mark.parametrize("authentication, code", [
    ({"method": "cbcmac", "key": "MK01", "data": b64(bytes(8))}, "unsupportedData"),
    ({}, "unsupportedData"),
])
def test_an_authenticated_initialization_is_not_offered(rig, authentication, code):
    result = rig.connect().command("KeyManagement.Initialization", {"authentication": authentication})
    assert result.code == code, result.completion
