# SPDX-License-Identifier: Apache-2.0
"""Every command that reaches the pad, against every status the pad can refuse it with: the
completion carries an error code only from the command's own list (schemas/command-error-codes.json),
and anything else completes hardwareError or internalError saying why."""
import json

import jsonschema
import pytest

from conftest import SCHEMAS, _make_rig, b64
import oracle
from keys import MASTERS, WORKING, load_all

LISTS = json.loads((SCHEMAS / "command-error-codes.json").read_text())["definitions"]

# The pad's refusals (two hex digits each), as the simulator answers them in place of the work:
# a bad frame or parameter, no key value, no PIN, a wrong access code, no card number, no card,
# and the statuses of a pad in trouble (F7 also stands for any status the library does not know).
STATUSES = ["15", "A4", "B5", "C4", "D5", "E0", "F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "99"]
GENERIC = {"canceled", "deviceNotReady", "hardwareError", "internalError", "invalidCommand", "invalidData",
           "timeOut", "unsupportedData", "userError", "fraudAttempt", "sequenceError"}
DATA = b64(bytes(range(8)))
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]

# (service, command, payload): each one gets to the pad with the payload given.
COMMANDS = [
    ("qxepp", "Keyboard.PinEntry", {"minLen": 4, "maxLen": 6, "autoEnd": False,
                                    "activeKeys": {**{d: {} for d in DIGITS}, "enter": {"terminate": True}}}),
    ("qxepp", "Keyboard.DataEntry", {"maxLen": 0, "activeKeys": {"one": {}, "enter": {"terminate": True}}}),
    ("qxepp", "Keyboard.Reset", {}),
    ("qxepp", "PinPad.GetPinBlock", {"customerData": "123456789012", "format": "iso0", "key": "PINKEY"}),
    ("qxepp", "PinPad.Reset", {}),
    ("qxepp", "Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb", "data": DATA}),
    ("qxepp", "Crypto.GenerateAuthentication", {"key": "MACX919", "data": DATA}),
    ("qxepp", "Crypto.VerifyAuthentication", {"key": "MACX919", "data": DATA, "verifyData": DATA}),
    ("qxepp", "KeyManagement.ImportKey", None),  # a working key under MK01, built below
    ("qxepp", "KeyManagement.GenerateKCV", {"key": "DATAKEY", "keyCheckMode": "zero"}),
    ("qxepp", "KeyManagement.DeleteKey", {"key": "MACDES"}),
    ("qxepp", "KeyManagement.Initialization", {}),
    ("qxepp", "KeyManagement.Reset", {}),
    ("qxicc1", "CardReader.ChipPower", {"chipPower": "cold"}),
    ("qxicc1", "CardReader.ChipIO", {"chipProtocol": "chipT0", "chipData": b64(bytes.fromhex("00A40000023F00"))}),
    ("qxicc1", "CardReader.ReadRawData", {"chip": True}),
    ("qxicc1", "CardReader.Reset", {}),
]

# What the pad's refusal means where the command has a word for it.
NATURAL = {
    ("PinPad.GetPinBlock", "A4"): ("commandErrorCode", "keyNoValue"),
    ("PinPad.GetPinBlock", "B5"): ("commandErrorCode", "noPin"),
    ("Crypto.CryptoData", "A4"): ("commandErrorCode", "keyNoValue"),
    ("CardReader.ChipPower", "E0"): ("commandErrorCode", "noMedia"),
    ("CardReader.ReadRawData", "E0"): ("commandErrorCode", "noMedia"),
    ("KeyManagement.Reset", "A4"): ("hardwareError", None),
    ("Keyboard.Reset", "E0"): ("hardwareError", None),
    ("Keyboard.DataEntry", "B5"): ("hardwareError", None),
    ("PinPad.Reset", "F3"): ("hardwareError", None),
}


@pytest.fixture(scope="module")
def walk(loop):
    rig = _make_rig(loop, ("--keypad-guard-ms", "0"))
    pad, chip = rig.connect("qxepp"), rig.connect("qxicc1")
    load_all(pad)
    assert rig.pad.say("card insert 1").startswith("ok")
    yield rig, {"qxepp": pad, "qxicc1": chip}
    rig.close()


def spare_import():
    """A working key of its own under MK01, so that a refused import spoils no key the others use."""
    usage, algorithm, mode, clear, master = WORKING["PINKEY"]
    return {"key": "SPARE", "keyAttributes": {"keyUsage": usage, "algorithm": algorithm, "modeOfUse": mode},
            "value": b64(oracle.encrypt(MASTERS[master], clear)), "decryptKey": master, "decryptMethod": "ecb"}


def check_within_list(name, result):
    code = result.code
    assert code in GENERIC | {"commandErrorCode"}, result.completion
    errors = sorted(jsonschema.Draft7Validator(LISTS[name]).iter_errors(result.payload), key=str)
    assert not errors, (name, result.completion)
    if code in ("hardwareError", "internalError"):
        assert result.completion["header"].get("errorDescription"), result.completion


@pytest.mark.parametrize("service, name, payload", COMMANDS, ids=[c[1] for c in COMMANDS])
def test_every_refusal_of_the_pad_completes_within_the_commands_list(walk, service, name, payload):
    rig, clients = walk
    client = clients[service]
    payload = spare_import() if payload is None else payload
    for status in STATUSES:
        assert rig.pad.say(f"fault status {status}").startswith("ok"), status
        result = client.command(name, payload, timeout=5000)
        assert result.code != "success", (status, result.completion)
        check_within_list(name, result)
        if (name, status) in NATURAL:
            assert (result.code, result.error) == NATURAL[(name, status)], (status, result.completion)

