# SPDX-License-Identifier: Apache-2.0
"""PIN entry with keys pressed on the simulated pad, PIN blocks decoded independently, and an entry
ended by Cancel, time-out or a vanished client."""
import time

import pytest

import oracle
from conftest import WAIT, stop, unb64, validate
from keys import WORKING, load_all

DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
ACTIVE = {**{d: {} for d in DIGITS}, "clear": {}, "enter": {"terminate": True}, "cancel": {"terminate": True}}
ACCOUNT = "401234567890"  # the account number without its check digit
CLOSE_LIMIT = 0.3  # the service closes the keypad this soon after a Cancel, time-out or disconnect
SLACK = 0.5  # for a shared, noisy machine


@pytest.fixture(scope="module")
def pad(rig):
    client = rig.connect()
    load_all(client)
    return client


def begin_entry(client, rig, payload, **options):
    request_id = client.send("Keyboard.PinEntry", payload, **options)
    assert client.acknowledge(request_id)["header"].get("status") is None
    validate(client.event(request_id, "Keyboard.EnterDataEvent"), "envelope")
    rig.pad.wait_status(lambda s: s["pin-entry"] != "idle")
    return request_id


def press(rig, *keys):
    for key in keys:
        answer = rig.pad.say(f"keys {key}" if key.isdigit() else f"key {key}")
        assert answer.startswith("ok"), answer


def key_events(client, request_id, count):
    events = [client.event(request_id, "Keyboard.KeyEvent") for _ in range(count)]
    for event in events:
        validate(event, "keyboard-keyevent")
    return [(e["payload"].get("digit"), e["payload"]["completion"]) for e in events]


DIGIT = (None, "continue")
LAST_DIGIT = {(None, "continue"), (None, "auto")}  # the digit that reaches maxLen with autoEnd


def same_keys(actual, expected):
    """Key events as expected; an expected set allows any of its members."""
    return len(actual) == len(expected) and all(
        a in e if isinstance(e, set) else a == e for a, e in zip(actual, expected))
ENTRY_CASES = {
    "four digits and enter": ({"minLen": 4, "maxLen": 6}, ["1234", "confirm"],
                              [DIGIT] * 4 + [("enter", "enter")], 4, "enter"),
    "clear starts again": ({"minLen": 4, "maxLen": 6}, ["12", "correct", "5678", "confirm"],
                           [DIGIT] * 2 + [("clear", "clear")] + [DIGIT] * 4 + [("enter", "enter")], 4, "enter"),
    "cancel key": ({"minLen": 4, "maxLen": 6}, ["12", "cancel"], [DIGIT] * 2 + [("cancel", "cancel")], None, "cancel"),
    "auto end at maxLen": ({"minLen": 4, "maxLen": 5, "autoEnd": True}, ["12345"], [DIGIT] * 4 + [LAST_DIGIT], 5, "auto"),
}


@pytest.mark.parametrize("payload, keys, expected, digits, completion", ENTRY_CASES.values(), ids=ENTRY_CASES.keys())
def test_pin_entry_reports_every_key(pad, rig, payload, keys, expected, digits, completion):
    request_id = begin_entry(pad, rig, {**payload, "activeKeys": ACTIVE})
    press(rig, *keys)
    events = key_events(pad, request_id, len(expected))
    assert same_keys(events, expected), events
    done = pad.completion(request_id)
    assert done["header"]["completionCode"] == "success", done
    assert done["payload"]["completion"] == completion
    if digits is not None:
        assert done["payload"]["digits"] == digits
    pad.nothing_more(request_id)
    assert rig.pad.status()["pin-entry"] == "idle"


def test_status_is_answered_while_an_entry_waits_for_keys(pad, rig):
    request_id = begin_entry(pad, rig, {"minLen": 4, "maxLen": 4, "activeKeys": ACTIVE})
    for _ in range(3):
        status = pad.command("Common.Status")
        assert status.code == "success"
        assert pad.command("KeyManagement.GetKeyDetail", {"keyName": "PINKEY"}).code == "success"
    press(rig, "1234", "confirm")
    assert pad.completion(request_id)["header"]["completionCode"] == "success"


@pytest.mark.parametrize("payload, error", [
    ({"minLen": 6, "maxLen": 4, "activeKeys": ACTIVE}, "minimumLength"),
    ({"maxLen": 4, "activeKeys": {}}, "noActivekeys"),
    ({"maxLen": 4, "activeKeys": {**ACTIVE, "fdk01": {}}}, "keyNotSupported"),
    ({"maxLen": 4, "activeKeys": {d: {} for d in DIGITS}}, "noTerminatekeys"),
])
def test_pin_entry_refusals(pad, payload, error):
    result = pad.command("Keyboard.PinEntry", payload)
    assert (result.code, result.error) == ("commandErrorCode", error), result.completion


def decode_iso(block, account):
    field = oracle.xor(block, oracle.pan_field(account)) if account else block
    return field.hex().upper()


@pytest.mark.parametrize("format_, check", [
    ("iso0", lambda b: decode_iso(b, ACCOUNT) == "041234FFFFFFFFFF"),
    ("ansi", lambda b: decode_iso(b, ACCOUNT) == "041234FFFFFFFFFF"),
    ("iso1", lambda b: decode_iso(b, None)[:6] == "141234" and all(c in "0123456789ABCDEF" for c in decode_iso(b, None))),
    ("iso3", lambda b: decode_iso(b, ACCOUNT)[:6] == "341234" and all(c in "ABCDEF" for c in decode_iso(b, ACCOUNT)[6:])),
    ("ibm3624", lambda b: b.hex().upper() == "1234FFFFFFFFFFFF"),
])
def test_pin_block_per_format(pad, rig, format_, check):
    request_id = begin_entry(pad, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE})
    press(rig, "1234", "confirm")
    assert pad.completion(request_id)["payload"]["digits"] == 4
    result = pad.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": format_,
                                                "key": "PINKEY", "cryptoMethod": "ecb"})
    assert result.code == "success", result.completion
    block = oracle.decrypt(WORKING["PINKEY"][3], unb64(result.payload["pinBlock"]))
    assert check(block), f"{format_}: {block.hex().upper()}"
    # The PIN is gone once its block is read.
    again = pad.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"})
    assert (again.code, again.error) == ("commandErrorCode", "noPin")


def test_the_account_digits_taken_are_the_twelve_rightmost(pad, rig):
    long_account = "12345" + ACCOUNT  # 17 digits without the check digit
    request_id = begin_entry(pad, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE})
    press(rig, "1234", "confirm")
    pad.completion(request_id)
    result = pad.command("PinPad.GetPinBlock", {"customerData": long_account, "format": "iso0", "key": "PINKEY"})
    block = oracle.decrypt(WORKING["PINKEY"][3], unb64(result.payload["pinBlock"]))
    assert decode_iso(block, ACCOUNT) == "041234FFFFFFFFFF"


@pytest.mark.parametrize("payload, error", [
    ({"customerData": ACCOUNT, "format": "iso0", "key": "DATAKEY"}, "useViolation"),
    ({"customerData": ACCOUNT, "format": "iso0", "key": "NOSUCHKEY"}, "keyNotFound"),
    ({"customerData": ACCOUNT, "format": "visa", "key": "PINKEY"}, "formatNotSupported"),
    ({"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"}, "noPin"),
])
def test_pin_block_refusals(pad, payload, error):
    result = pad.command("PinPad.GetPinBlock", payload)
    assert (result.code, result.error) == ("commandErrorCode", error), result.completion
    assert result.payload.get("pinBlock") is None


def interrupt(how, client, rig, request_id):
    """End the entry as `how` says; the completion code the entry gets (None: nobody is left to get one)."""
    if how == "cancel by id":
        assert client.command("Common.Cancel", {"requestIds": [request_id]}).code == "success"
        return "canceled"
    if how == "cancel all":
        assert client.command("Common.Cancel", {}).code == "success"
        return "canceled"
    if how == "disconnect":
        client.close()
        return None
    return "timeOut"


@pytest.mark.parametrize("how", ["cancel by id", "cancel all", "time-out", "disconnect"])
@pytest.mark.parametrize("typed", ["12", "12345"], ids=["too short for a block", "a whole PIN"])
def test_an_interrupted_entry_closes_the_keypad(pad, rig, how, typed):
    client = rig.connect()
    timeout = 3000 if how == "time-out" else None  # room for the keys on a busy machine
    request_id = begin_entry(client, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE}, timeout=timeout)
    press(rig, typed)
    assert key_events(client, request_id, len(typed)) == [DIGIT] * len(typed)
    started = time.monotonic()
    code = interrupt(how, client, rig, request_id)
    if code:
        done = client.completion(request_id, timeout=5)
        assert done["header"]["completionCode"] == code
        client.nothing_more(request_id)
    if how == "time-out":
        started = time.monotonic()
    # Closed, and no digit left for a block.
    rig.pad.wait_status(lambda s: (s["keypad"], s["pin-entry"], s["digits"]) == ("closed", "idle", "0"),
                        timeout=CLOSE_LIMIT + SLACK)
    elapsed = time.monotonic() - started
    print(f"{how}: keypad closed and emptied {elapsed * 1000:.0f} ms after the interruption")
    # Keys pressed now reach nobody, and the next command runs.
    press(rig, "9")
    other = rig.connect()
    assert other.command("Common.Status").code == "success"
    probe = other.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"})
    assert probe.error == "noPin", "no PIN is left for a block"


def test_no_card_number_or_pin_block_reaches_the_log(pad, rig):
    request_id = begin_entry(pad, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE})
    press(rig, "4321", "confirm")
    pad.completion(request_id)
    result = pad.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"})
    block = unb64(result.payload["pinBlock"])
    log = rig.service_log()
    for secret in (ACCOUNT, block.hex().upper(), block.hex(), result.payload["pinBlock"], "4321"):
        assert secret not in log
    assert "PinPad.GetPinBlock" in log or "GetPinBlock" in log


def test_a_queued_command_is_cancelled_or_timed_out_while_the_entry_goes_on(pad, rig):
    entry = begin_entry(pad, rig, {"minLen": 4, "maxLen": 4, "activeKeys": ACTIVE})
    cancelled = pad.send("Keyboard.Reset")
    timed = pad.send("Keyboard.Reset", timeout=200)
    for queued in (cancelled, timed):
        assert pad.acknowledge(queued)["header"].get("status") is None
    assert pad.command("Common.Cancel", {"requestIds": [cancelled]}).code == "success"
    assert pad.completion(cancelled)["header"]["completionCode"] == "canceled"
    assert pad.completion(timed)["header"]["completionCode"] == "timeOut"
    # The entry was not touched: it still takes the PIN.
    assert rig.pad.status()["pin-entry"] != "idle"
    press(rig, "1234", "confirm")
    done = pad.completion(entry)
    assert (done["header"]["completionCode"], done["payload"]["digits"]) == ("success", 4)


@pytest.mark.parametrize("padding, code", [
    (15, "success"), (0, "unsupportedData")])
def test_ibm3624_takes_only_the_pads_own_fill(pad, rig, padding, code):
    request_id = begin_entry(pad, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE})
    press(rig, "1234", "confirm")
    pad.completion(request_id)
    result = pad.command("PinPad.GetPinBlock", {"format": "ibm3624", "key": "PINKEY", "padding": padding})
    assert result.code == code, result.completion


# A PIN kept for a block belongs to the connection that entered it.
KEPT_ENDINGS = {  # ending: the entry's limits, and the keys after the four digits
    "enter": ({"minLen": 4, "maxLen": 6}, ["confirm"]),
    "auto": ({"minLen": 4, "maxLen": 4, "autoEnd": True}, []),
}


def enter_pin(client, rig, digits="1234", ending="enter"):
    """A whole entry of four digits on `client` that keeps its PIN in the pad for a block."""
    payload, closing = KEPT_ENDINGS[ending]
    request_id = begin_entry(client, rig, {**payload, "activeKeys": ACTIVE})
    press(rig, digits, *closing)
    done = client.completion(request_id)
    assert (done["header"]["completionCode"], done["payload"]["completion"]) == ("success", ending), done
    assert rig.pad.status()["digits"] == str(len(digits))


def read_block(client):
    return client.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"})


def clear_field(result):
    assert result.code == "success", result.completion
    return decode_iso(oracle.decrypt(WORKING["PINKEY"][3], unb64(result.payload["pinBlock"])), ACCOUNT)


def no_pin(result):
    return (result.code, result.error, result.payload.get("pinBlock")) == ("commandErrorCode", "noPin", None)


@pytest.mark.parametrize("ending", KEPT_ENDINGS)
def test_a_pin_is_dropped_when_its_owner_leaves(fresh_rig, ending):
    # A service of its own: no block was read there yet, so the pad has no
    # account number to build one with, and reading one cannot empty it.
    rig = fresh_rig
    owner, other = rig.connect(), rig.connect()
    load_all(owner)
    enter_pin(owner, rig, ending=ending)
    owner.close()
    rig.pad.wait_status(lambda s: (s["keypad"], s["digits"]) == ("closed", "0"))
    assert no_pin(read_block(other))


def test_only_the_owner_reads_its_pin(pad, rig):
    owner, other = rig.connect(), rig.connect()
    enter_pin(owner, rig)
    assert no_pin(read_block(other))
    # Nor does another client's refused entry touch it.
    refused = other.command("Keyboard.PinEntry", {"maxLen": 4, "activeKeys": {}})
    assert refused.error == "noActivekeys", refused.completion
    assert rig.pad.status()["digits"] == "4"
    assert clear_field(read_block(owner)) == "041234FFFFFFFFFF"
    owner.close()
    other.close()


@pytest.mark.parametrize("first_leaves", [False, True], ids=["first owner stays", "first owner leaves meanwhile"])
def test_a_later_entry_takes_the_pin_from_its_first_owner(pad, rig, first_leaves):
    first, second = rig.connect(), rig.connect()
    enter_pin(first, rig, "1234")
    request_id = begin_entry(second, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE})
    if first_leaves:
        first.close()  # the PIN it leaves is already gone: the new one must not go with it
    press(rig, "5678", "confirm")
    assert second.completion(request_id)["payload"]["completion"] == "enter"
    if not first_leaves:
        assert no_pin(read_block(first))
        first.close()
    assert clear_field(read_block(second)) == "045678FFFFFFFFFF"
    second.close()


def test_a_pin_left_from_before_the_service_started_is_nobodys(fresh_rig):
    rig = fresh_rig
    owner = rig.connect()
    load_all(owner)
    enter_pin(owner, rig)
    # The service ends while the pad still holds the PIN; the next run must not hand it out.
    assert stop(rig.service) == 0
    owner.close()
    assert rig.pad.status()["digits"] == "4"
    rig.start_service()
    rig.pad.wait_status(lambda s: (s["keypad"], s["digits"]) == ("closed", "0"))
    assert no_pin(read_block(rig.connect()))


def test_another_connection_cannot_tell_whether_a_pin_is_held(pad, rig):
    owner, other = rig.connect(), rig.connect()
    requests = [{"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"},
                {"customerData": ACCOUNT, "format": "iso0", "key": "NOSUCHKEY"},
                {"customerData": ACCOUNT, "format": "iso0", "key": "DATAKEY"}]

    def answers():
        results = [other.command("PinPad.GetPinBlock", request) for request in requests]
        return [(r.code, r.error, r.completion["header"].get("errorDescription")) for r in results]

    enter_pin(owner, rig)
    while_held = answers()
    assert clear_field(read_block(owner)) == "041234FFFFFFFFFF"
    assert answers() == while_held
    assert [answer[:2] for answer in while_held] == [
        ("commandErrorCode", "noPin"), ("commandErrorCode", "keyNotFound"), ("commandErrorCode", "useViolation")]
    owner.close()
    other.close()


DATA_KEYS = {"one": {}, "three": {}, "four": {}, "seven": {}, "enter": {"terminate": True}}


def begin_data_entry(client):
    request_id = client.send("Keyboard.DataEntry", {"maxLen": 8, "activeKeys": DATA_KEYS})
    assert client.acknowledge(request_id)["header"].get("status") is None
    return request_id


def typed_keys(client, request_id):
    done = client.completion(request_id)
    assert done["header"]["completionCode"] == "success", done
    return [key["digit"] for key in done["payload"]["pinKeys"]]


# How a kept PIN goes, so that another connection's data entry may open plain-text mode.
PIN_RELEASES = {
    "its owner reads it": lambda owner, third: clear_field(read_block(owner)) == "041234FFFFFFFFFF",
    "its owner leaves": lambda owner, third: owner.close() or True,
    "a reset": lambda owner, third: third.command("PinPad.Reset").code == "success",
}


@pytest.mark.parametrize("release", PIN_RELEASES.values(), ids=PIN_RELEASES.keys())
def test_a_data_entry_waits_while_another_connections_pin_is_kept(pad, rig, release):
    owner, other, third = rig.connect(), rig.connect(), rig.connect()
    enter_pin(owner, rig)
    data = begin_data_entry(other)
    # The queue goes on past the waiting data entry, and the PIN stays in the pad.
    assert no_pin(read_block(third))
    assert rig.pad.status()["keypad"] != "plain" and rig.pad.status()["digits"] == "4"
    assert other.events_of(data) == []
    assert release(owner, third)
    validate(other.event(data, "Keyboard.EnterDataEvent"), "envelope")
    rig.pad.wait_status(lambda s: s["keypad"] == "plain")
    press(rig, "1", "confirm")
    assert typed_keys(other, data) == ["one"]
    for client in (owner, other, third):
        client.close()


GUARD = 3.0  # seconds the keypad must be quiet after an unfinished entry: the service's default


@pytest.mark.parametrize("typing_for", [0, 10], ids=["the last digits", "ten seconds more"])
def test_no_digit_typed_after_an_unfinished_entry_reaches_a_data_entry(pad, rig, typing_for):
    """A PIN entry times out while the customer types; another client's data entry waits behind it."""
    owner, other = rig.connect(), rig.connect()
    entry = begin_entry(owner, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE}, timeout=2000)
    press(rig, "12")
    data = begin_data_entry(other)
    assert owner.completion(entry)["header"]["completionCode"] == "timeOut"
    rig.pad.wait_status(lambda s: s["keypad"] != "closed")  # whatever the keypad is open for now
    press(rig, "34", "confirm")
    last_key = time.monotonic()
    typing_ends = last_key + typing_for
    while time.monotonic() < typing_ends:
        time.sleep(0.5)  # the customer's pace
        assert rig.pad.status()["keypad"] != "plain", "plain-text mode opened while the customer typed"
        press(rig, "7")
        last_key = time.monotonic()
    validate(other.event(data, "Keyboard.EnterDataEvent", timeout=GUARD + WAIT), "envelope")
    quiet = time.monotonic() - last_key
    print(f"plain-text mode opened {quiet * 1000:.0f} ms after the customer's last key")
    assert quiet >= GUARD - 0.1
    press(rig, "1", "confirm")
    assert typed_keys(other, data) == ["one"]
    owner.close()
    other.close()
