# SPDX-License-Identifier: Apache-2.0
"""The key table: kept owner-only across restarts, never through a link, never silently invented;
keys cleared, deleted and kept as the commands say, checked on the pad's own memory."""
import json
import os
import stat

import pytest

import oracle
from conftest import b64, stop, unb64
from keys import MASTER_1, MASTERS, WORKING, import_master, load_all


def pad_memory(rig):
    """The simulated pad's non-volatile memory, as text."""
    return (rig.folder / "pad.state").read_text()


def loaded(client, name):
    result = client.command("KeyManagement.GetKeyDetail", {"keyName": name})
    if result.code == "commandErrorCode" and result.error == "keyNotFound":
        return None
    if result.code != "success":
        return result.code  # the table could not say
    return result.payload["keyDetails"][name]["loaded"]


def restart(rig):
    assert stop(rig.service) == 0
    rig.start_service()
    return rig.connect()


def test_the_table_is_owner_only_and_survives_a_restart(fresh_rig):
    load_all(fresh_rig.connect())
    table = fresh_rig.state_dir / "keys.json"
    info = os.lstat(table)
    assert stat.S_ISREG(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o600
    text = table.read_text()
    json.loads(text)
    for value in [*MASTERS.values(), *(spec[3] for spec in WORKING.values())]:
        assert value.hex().upper() not in text.upper() and b64(value) not in text, "no key value in the table"
    client = restart(fresh_rig)
    details = client.command("KeyManagement.GetKeyDetail", {}).payload["keyDetails"]
    assert {name for name, d in details.items() if d["loaded"] == "yes"} >= set(MASTERS) | set(WORKING)
    result = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb",
                                                  "data": b64(bytes(8))})
    assert unb64(result.payload["data"]) == oracle.encrypt(WORKING["DATAKEY"][3], bytes(8))


def test_the_table_is_never_written_through_a_link(fresh_rig):
    assert stop(fresh_rig.service) == 0
    elsewhere = fresh_rig.folder / "elsewhere.json"
    elsewhere.write_text("untouched")
    fresh_rig.state_dir.mkdir(parents=True, exist_ok=True)
    table = fresh_rig.state_dir / "keys.json"
    if table.exists() or table.is_symlink():
        table.unlink()
    table.symlink_to(elsewhere)
    try:
        fresh_rig.start_service()
    except AssertionError:
        assert "keys.json" in fresh_rig.service_log(), "a refused start names the table"
        return
    import_master(fresh_rig.connect(), "MK01", MASTER_1)
    assert elsewhere.read_text() == "untouched"


def test_an_unreadable_table_is_reported_not_replaced(fresh_rig):
    load_all(fresh_rig.connect())
    assert stop(fresh_rig.service) == 0
    table = fresh_rig.state_dir / "keys.json"
    table.write_text("{ this is not a key table")
    try:
        fresh_rig.start_service()
    except AssertionError:
        assert "keys.json" in fresh_rig.service_log(), "a refused start names the table"
        return
    client = fresh_rig.connect()
    assert loaded(client, "PINKEY") != "yes", "keys of a lost table are not claimed"
    # Key details have no error code for it: the service's own fault, said in words.
    detail = client.command("KeyManagement.GetKeyDetail", {})
    assert detail.code == "internalError" and "lost" in detail.completion["header"]["errorDescription"]
    import_master(client, "MK05", MASTER_1)
    assert table.read_text() == "{ this is not a key table", "the damaged table is kept for a person to look at"
    assert "keys.json" in fresh_rig.service_log()


def test_initialization_clears_every_key_from_the_pad(fresh_rig):
    client, watcher = fresh_rig.connect(), fresh_rig.connect()
    load_all(client)
    result = client.command("KeyManagement.Initialization", {}, wait=30)
    assert result.code == "success", result.completion
    # Cleared on purpose: ready for its keys, and none loaded.
    event = watcher.unsolicited("Common.StatusChangedEvent",
                                lambda m: (m["payload"].get("keyManagement") or {}).get("encryptionState")
                                == "initialized")
    assert event
    memory = pad_memory(fresh_rig).upper()
    for value in [*MASTERS.values(), *(spec[3] for spec in WORKING.values())]:
        assert value.hex().upper() not in memory
    assert loaded(client, "PINKEY") in (None, "no")
    use = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb",
                                               "data": b64(bytes(8))})
    assert (use.code, use.error) in (("commandErrorCode", "keyNotFound"), ("commandErrorCode", "keyNoValue"))
    assert client.command("Common.Status").payload["keyManagement"]["encryptionState"] == "initialized"


def test_delete_key_overwrites_or_is_not_offered(fresh_rig):
    client = fresh_rig.connect()
    load_all(client)
    offered = {name for i in client.command("Common.Capabilities").payload["interfaces"] for name in i["commands"]}
    result = client.command("KeyManagement.DeleteKey", {"key": "DATAKEY"})
    if "KeyManagement.DeleteKey" not in offered:
        assert result.code == "unsupportedCommand"
        return
    assert result.code == "success", result.completion
    # A wrapped copy of the working key may stay in no form the pad can use: its value is gone.
    clear = WORKING["DATAKEY"][3]
    use = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb",
                                               "data": b64(bytes(8))})
    assert use.code != "success" or unb64(use.payload["data"]) != oracle.encrypt(clear, bytes(8))
    assert loaded(client, "DATAKEY") in (None, "no")


@pytest.mark.parametrize("name", ["Keyboard.Reset", "PinPad.Reset", "KeyManagement.Reset"])
def test_a_reset_keeps_the_keys(rig, name):
    client = rig.connect()
    if loaded(client, "DATAKEY") != "yes":
        load_all(client)
    assert client.command(name, {}, wait=30).code == "success"
    result = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "cryptoMethod": "ecb",
                                                  "data": b64(bytes(8))})
    assert unb64(result.payload["data"]) == oracle.encrypt(WORKING["DATAKEY"][3], bytes(8))


def test_a_master_replaced_under_itself(fresh_rig):
    client = fresh_rig.connect()
    assert import_master(client, "MK01", MASTER_1).code == "success"
    new = bytes.fromhex("89ABCDEF01234567FEDCBA9876543210")
    result = client.command("KeyManagement.ImportKey", {
        "key": "MK01", "keyAttributes": {"keyUsage": "K0", "algorithm": "T", "modeOfUse": "D"},
        "value": b64(oracle.encrypt(MASTER_1, new)), "decryptKey": "MK01", "decryptMethod": "ecb",
        "verificationData": b64(oracle.kcv(new)), "verifyAttributes": {"cryptoMethod": "kcvZero"}})
    assert result.code == "success", result.completion
    assert unb64(result.payload["verificationData"]) == oracle.kcv(new)
    assert new.hex().upper() in pad_memory(fresh_rig).upper()
