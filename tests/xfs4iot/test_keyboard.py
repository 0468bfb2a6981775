# SPDX-License-Identifier: Apache-2.0
"""The keypad's layout and plain-text data entry with the pad's key names."""
import pytest

from conftest import validate
from test_pin import begin_entry, key_events, press

PIN_KEYS = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "enter", "cancel", "clear"}


def layout_keys(frames):
    return {key["key"] for frame in frames or [] for key in frame["keys"]}


def test_layout_lists_the_pads_keys(rig):
    result = rig.connect().command("Keyboard.GetLayout", {})
    assert result.code == "success"
    layout = result.payload["layout"]
    assert layout_keys(layout["pin"]) == PIN_KEYS
    assert layout_keys(layout["data"]) >= PIN_KEYS | {f"fdk0{n}" for n in range(1, 9)} | {"decPoint"}
    for frame in layout["data"] + layout["pin"]:
        for key in frame["keys"]:
            assert key["xSize"] >= 1 and key["ySize"] >= 1
            assert 0 <= key["xPos"] <= 999 and 0 <= key["yPos"] <= 999
    only_pin = rig.connect().command("Keyboard.GetLayout", {"entryMode": "pin"}).payload["layout"]
    assert only_pin.get("data") is None and layout_keys(only_pin["pin"]) == PIN_KEYS


DATA_ACTIVE = {"one": {}, "two": {}, "fdk01": {}, "decPoint": {}, "enter": {"terminate": True},
               "cancel": {"terminate": True}}


@pytest.mark.parametrize("keys, expected, completion", [
    (["1", ".", "A", "2", "confirm"], [("one", "continue"), ("decPoint", "continue"), ("fdk01", "continue"),
                                       ("two", "continue"), ("enter", "enter")], "enter"),
    (["1", "cancel"], [("one", "continue"), ("cancel", "cancel")], "cancel"),
    # Keys not asked for are blocked on the pad: they never reach the client.
    (["9", "B", "1", "confirm"], [("one", "continue"), ("enter", "enter")], "enter"),
])
def test_data_entry_names_every_key(rig, keys, expected, completion):
    client = rig.connect()
    request_id = client.send("Keyboard.DataEntry", {"maxLen": 8, "activeKeys": DATA_ACTIVE})
    assert client.acknowledge(request_id)["header"].get("status") is None
    validate(client.event(request_id, "Keyboard.EnterDataEvent"), "envelope")
    rig.pad.wait_status(lambda s: s["keypad"] != "closed")
    press(rig, *keys)
    events = [client.event(request_id, "Keyboard.KeyEvent") for _ in expected]
    for event in events:
        validate(event, "keyboard-keyevent")
    assert [(e["payload"]["digit"], e["payload"]["completion"]) for e in events] == expected
    done = client.completion(request_id)
    assert done["header"]["completionCode"] == "success", done
    assert done["payload"]["completion"] == completion
    typed = [(k["digit"], k["completion"]) for k in done["payload"]["pinKeys"]]
    assert typed == expected[:len(typed)] and done["payload"]["keys"] == len(typed)
    rig.pad.wait_status(lambda s: s["keypad"] == "closed")
