# SPDX-License-Identifier: Apache-2.0
"""A master key built from clear components under dual control: each custodian's ImportKey with
`constructing: true` brings one component, the closing ImportKey without a value loads their XOR.
Check values come from an independent DES (oracle.py); the pad's own memory file says what it holds."""
import os
import time

import pytest

import oracle
from conftest import WAIT, b64, machine_address, unb64, validate
from test_bounds import forms, readable_memory
from test_key_journal import pad_keys as pad_memory

K0 = {"keyUsage": "K0", "algorithm": "T", "modeOfUse": "D"}
DATA_KEY = bytes.fromhex("0F1E2D3C4B5A69788796A5B4C3D2E1F0")


def component(client, name, value, check=None, attributes=K0, **extra):
    """One custodian's component, with its check value (the right one unless `check` says otherwise)."""
    payload = {"key": name, "keyAttributes": attributes, "value": b64(value), "constructing": True,
               "verificationData": b64(oracle.kcv(value) if check is None else check),
               "verifyAttributes": {"cryptoMethod": "kcvZero"}, **extra}
    return client.command("KeyManagement.ImportKey", payload)


def close(client, name, check=None, attributes=K0):
    """The closing ImportKey: no value, and the check value the custodians expect of the key, if given."""
    payload = {"key": name, "keyAttributes": attributes}
    if check is not None:
        payload.update(verificationData=b64(check), verifyAttributes={"cryptoMethod": "kcvZero"})
    return client.command("KeyManagement.ImportKey", payload)


def pad_keys(rig):
    """The pad's keys by slot; a pad that was never given one has written no memory file."""
    return pad_memory(rig) if (rig.folder / "pad.state").exists() else {}


def xor_all(parts):
    built = bytes(len(parts[0]))
    for part in parts:
        built = oracle.xor(built, part)
    return built


def details(client):
    return client.command("KeyManagement.GetKeyDetail", {}).payload.get("keyDetails") or {}


def encryption_state(client):
    return client.command("Common.Status").payload["keyManagement"]["encryptionState"]


def loads_a_working_key_under(client, master_name, master):
    """The pad holds `master` if a data key encrypted under it loads with its own check value."""
    result = client.command("KeyManagement.ImportKey", {
        "key": f"DK{master_name}", "keyAttributes": {"keyUsage": "D0", "algorithm": "T", "modeOfUse": "B"},
        "value": b64(oracle.encrypt(master, DATA_KEY)), "decryptKey": master_name, "decryptMethod": "ecb",
        "verificationData": b64(oracle.kcv(DATA_KEY)), "verifyAttributes": {"cryptoMethod": "kcvZero"}})
    return result.code == "success" and unb64(result.payload["verificationData"]) == oracle.kcv(DATA_KEY)


def wait_for_log(rig, text):
    deadline = time.monotonic() + WAIT
    while text not in rig.service_log():
        assert time.monotonic() < deadline, rig.service_log()
        time.sleep(0.02)  # polling the service's log, not waiting for a fixed time


def assert_nothing_of(rig, secrets):
    """No secret in the service's log, in any form it could be written in."""
    log = rig.service_log()
    for secret in secrets:
        for form, text in forms(secret).items():
            if form != "bytes":
                assert text.decode() not in log, f"a secret as {form} in the service's log"


@pytest.mark.parametrize("lengths", [(16, 16), (16, 16, 16), (8, 8)], ids=["two", "three", "two single DES"])
def test_a_ceremony_loads_the_xor_of_its_components(fresh_rig, lengths):
    client = fresh_rig.connect()
    name = "MKC"
    parts = [os.urandom(length) for length in lengths]
    attributes = {**K0, "algorithm": "D" if lengths[0] == 8 else "T"}
    state_before = encryption_state(client)
    for count, part in enumerate(parts, 1):
        result = component(client, name, part, attributes=attributes)
        assert result.code == "success", result.completion
        # Each custodian compares the component's own check value with their sheet.
        assert unb64(result.payload["verificationData"]) == oracle.kcv(part)
        assert result.payload["verifyAttributes"]["cryptoMethod"] == "kcvZero"
        assert result.payload["keyLength"] == 8 * len(part)
        detail = client.command("KeyManagement.GetKeyDetail", {"keyName": name})
        validate(detail.completion, "keymanagement-getkeydetail-completion")
        assert detail.payload["keyDetails"][name]["loaded"] == "construct", count
        assert pad_keys(fresh_rig) == {}, "nothing reaches the pad before the closing call"
        assert encryption_state(client) == state_before, "a key under construction changes no key state"
    key = xor_all(parts)
    closed = close(client, name, check=oracle.kcv(key), attributes=attributes)
    assert closed.code == "success", closed.completion
    assert unb64(closed.payload["verificationData"]) == oracle.kcv(key)
    assert closed.payload["keyLength"] == 8 * len(key)
    assert details(client)[name]["loaded"] == "yes"
    assert encryption_state(client) != "notInitialized", "the table holds a loaded master"
    assert list(pad_keys(fresh_rig).values()) == [key]
    if len(key) == 16:
        assert loads_a_working_key_under(client, name, key)
    assert_nothing_of(fresh_rig, [*parts, key])
    # The ceremony is over: a further closing call has nothing to close.
    assert close(client, name).code == "invalidData"


def test_capabilities_say_keys_are_imported_in_parts(rig):
    capabilities = rig.connect().command("Common.Capabilities").payload
    assert capabilities["keyManagement"]["keyImportThroughParts"] is True


def test_a_wrong_check_value_takes_nothing(fresh_rig):
    client = fresh_rig.connect()
    first, second = os.urandom(16), os.urandom(16)
    refused = component(client, "MKW", first, check=b"\xde\xad\xbe\xef")
    assert (refused.code, refused.error) == ("commandErrorCode", "signatureInvalid")
    assert "MKW" not in details(client), "a refused first component begins no ceremony"
    assert component(client, "MKW", first).code == "success"
    refused = component(client, "MKW", second, check=oracle.kcv(second)[:3] + b"\x00")
    assert (refused.code, refused.error) == ("commandErrorCode", "signatureInvalid")
    # The refused component was not XORed in: one component is no key under dual control.
    alone = close(client, "MKW")
    assert (alone.code, alone.error) == ("commandErrorCode", "accessDenied")
    assert component(client, "MKW", second).code == "success"
    # A key whose check value is not the custodians' is not loaded, and the ceremony is over.
    wrong = close(client, "MKW", check=b"\x01\x02\x03\x04")
    assert (wrong.code, wrong.error) == ("commandErrorCode", "signatureInvalid")
    assert pad_keys(fresh_rig) == {} and "MKW" not in details(client)
    assert close(client, "MKW").code == "invalidData"


def abandon_by_time_out(rig, client):
    wait_for_log(rig, "the key ceremony of MKA is abandoned: no step came for 1 s")


def abandon_by_delete(rig, client):
    rig.connect().command("KeyManagement.DeleteKey", {"key": "MKA"})
    wait_for_log(rig, "the key ceremony of MKA is abandoned: the key was deleted")


def abandon_by_whole_import(rig, client):
    whole = os.urandom(16)
    assert rig.connect().command("KeyManagement.ImportKey", {
        "key": "MKA", "keyAttributes": K0, "value": b64(whole)}).code == "success"
    wait_for_log(rig, "the key ceremony of MKA is abandoned: a whole key was imported under its name")
    return whole


def abandon_by_initialization(rig, client):
    assert rig.connect().command("KeyManagement.Initialization", {}).code == "success"
    wait_for_log(rig, "the key ceremony of MKA is abandoned: the pad was initialized")


def abandon_by_another_connection(rig, client):
    refused = component(rig.connect(), "MKA", os.urandom(16))
    assert (refused.code, refused.error) == ("commandErrorCode", "accessDenied")
    wait_for_log(rig, "the key ceremony of MKA is abandoned: a step of it came from another connection")


# How a ceremony is abandoned, and the service's options for it (only the time-out case waits a
# short time-out out: the others keep the default, so that no time-out overtakes them).
ABANDONED = {
    "time-out": (abandon_by_time_out, ("--ceremony-timeout", "1")),
    "deleted": (abandon_by_delete, ()),
    "a whole key imported": (abandon_by_whole_import, ()),
    "initialized": (abandon_by_initialization, ()),
    "another connection's component": (abandon_by_another_connection, ()),
}


@pytest.mark.parametrize("abandon, options", ABANDONED.values(), ids=ABANDONED.keys())
def test_an_abandoned_ceremony_leaves_nothing_and_its_custodian_hears_why(make_rig, abandon, options):
    rig = make_rig(*options)
    client = rig.connect()
    parts = [os.urandom(16), os.urandom(16)]
    for part in parts:
        assert component(client, "MKA", part).code == "success"
    whole = abandon(rig, client)
    assert details(client).get("MKA", {}).get("loaded") != "construct"
    assert list(pad_keys(rig).values()) == ([whole] if whole else [])
    # The next step on the key is refused with the reason, so no custodian adds to a new ceremony unaware.
    told = component(client, "MKA", os.urandom(16))
    assert (told.code, told.error) == ("commandErrorCode", "accessDenied")
    assert "abandoned" in told.completion["header"]["errorDescription"]
    # Then a ceremony begins afresh, and builds from its own components only.
    fresh = [os.urandom(16), os.urandom(16)]
    for part in fresh:
        assert component(client, "MKA", part).code == "success"
    assert unb64(close(client, "MKA").payload["verificationData"]) == oracle.kcv(xor_all(fresh))
    assert_nothing_of(rig, [*parts, *fresh])


def test_a_closed_connection_ends_its_ceremony(fresh_rig):
    client = fresh_rig.connect()
    assert component(client, "MKX", os.urandom(16)).code == "success"
    assert component(client, "MKX", os.urandom(16)).code == "success"
    client.close()
    wait_for_log(fresh_rig, "the key ceremony of MKX is abandoned: its connection closed")
    other = fresh_rig.connect()
    assert "MKX" not in details(other)
    assert close(other, "MKX").code == "invalidData", "nothing is left to close"
    assert pad_keys(fresh_rig) == {}


def test_components_are_held_to_the_first_ones_terms(fresh_rig):
    client = fresh_rig.connect()
    assert component(client, "MKT", os.urandom(16)).code == "success"
    cases = [
        ({"value": os.urandom(24), "attributes": K0}, "invalidKeyLength"),
        ({"value": os.urandom(16), "attributes": {**K0, "algorithm": "D"}}, "invalidKeyLength"),
        ({"value": os.urandom(16), "attributes": {"keyUsage": "D0", "algorithm": "T", "modeOfUse": "B"}},
         "useViolation"),
        ({"value": os.urandom(16), "attributes": K0, "decryptKey": "MKT", "decryptMethod": "ecb"}, None),
    ]
    for case, error in cases:
        value, attributes = case.pop("value"), case.pop("attributes")
        result = component(client, "MKT", value, attributes=attributes, **case)
        assert (result.code, result.error) == (("commandErrorCode", error) if error else ("unsupportedData", None))
    assert details(client)["MKT"]["loaded"] == "construct", "a refused step leaves the ceremony as it was"


def test_no_key_stays_in_the_service_memory_after_a_ceremony(fresh_rig):
    client = fresh_rig.connect()
    loaded, dropped = [os.urandom(16), os.urandom(16)], [os.urandom(16)]
    for part in loaded:
        assert component(client, "MKM", part).code == "success"
    assert close(client, "MKM").code == "success"
    assert component(client, "MKN", dropped[0]).code == "success"
    assert client.command("KeyManagement.DeleteKey", {"key": "MKN"}).code != "success"
    patterns = {f"a component as {form}": text for part in [*loaded, *dropped] for form, text in forms(part).items()}
    patterns.update({f"the built key as {form}": text for form, text in forms(xor_all(loaded)).items()})
    found = [f"{what} at {at + chunk.find(text):#x}" for at, chunk in readable_memory(fresh_rig.service.pid)
             for what, text in patterns.items() if text in chunk]
    assert not found, found


def test_beyond_loopback_components_need_allow_clear_keys(make_rig):
    address = machine_address()
    if address is None:
        pytest.skip("this machine has no address beyond loopback")
    for options, expected in [((), ("commandErrorCode", "accessDenied")), (("--allow-clear-keys",), ("success", None))]:
        rig = make_rig("--insecure-plain-ws", *options, host=address)
        result = component(rig.connect(), "MKR", os.urandom(16))
        assert (result.code, result.error) == expected
