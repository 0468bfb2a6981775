# SPDX-License-Identifier: Apache-2.0
"""The key table and the pad agree whatever happens. The service dies by SIGKILL at each step of
ImportKey, DeleteKey and Initialization (its test-only --kill-at) and starts again on the same table
and pad: GetKeyDetail, the table's check values and the pad's own memory then say the same of every
key. A table that cannot be written refuses a change before the pad is told."""
import json
import signal

import pytest

import oracle
from conftest import WAIT, b64, stop, unb64
from keys import MASTER_1, WORKING, import_master, import_working

OLD = {"MK01": MASTER_1, "DATAKEY": WORKING["DATAKEY"][3]}
NEW = bytes.fromhex("0F1E2D3C4B5A69788796A5B4C3D2E1F0")


def import_new(name, check):
    """NEW as a data key under MK01; `check` is the check value sent: right, wrong or none."""
    payload = {"key": name, "keyAttributes": {"keyUsage": "D0", "algorithm": "T", "modeOfUse": "B"},
               "value": b64(oracle.encrypt(MASTER_1, NEW)), "decryptKey": "MK01", "decryptMethod": "ecb"}
    if check:
        payload["verificationData"] = b64(oracle.kcv(NEW) if check == "right" else b"\xde\xad\xbe\xef")
        payload["verifyAttributes"] = {"cryptoMethod": "kcvZero"}
    return "KeyManagement.ImportKey", payload


def ceremony_over(name):
    """NEW built from two clear components over the master `name`: the components, then the closing call."""
    attributes = {"keyUsage": "K0", "algorithm": "T", "modeOfUse": "D"}
    first = bytes(range(16))
    components = [("KeyManagement.ImportKey", {"key": name, "keyAttributes": attributes, "value": b64(part),
                                               "constructing": True}) for part in (first, oracle.xor(NEW, first))]
    return [*components, ("KeyManagement.ImportKey", {"key": name, "keyAttributes": attributes})]


COMMANDS = {
    "import a new name": import_new("DATA2", "right"),
    "import over a key": import_new("DATAKEY", "right"),
    "import over a key unchecked": import_new("DATAKEY", None),
    "import over a key, wrong check value": import_new("DATAKEY", "wrong"),
    "delete": ("KeyManagement.DeleteKey", {"key": "DATAKEY"}),
    "initialize": ("KeyManagement.Initialization", {}),
    "ceremony over a master": ceremony_over("MK01"),
}


def send_last(client, command):
    """The steps of a command of COMMANDS, all but the last waited for; the last one only sent."""
    *before, last = command if isinstance(command, list) else [command]
    for name, payload in before:
        assert client.command(name, payload).code == "success"
    return last

# What each key the command touches is after the restart: "old" (loaded, its value before), "new"
# (loaded, NEW), "absent" (no such name), "no" (its slot holds no value a client gave), "unknown"
# (the pad holds NEW, which nobody vouched for).
CASES = [
    ("import a new name", "import-intent", {"DATA2": "absent"}),
    ("import a new name", "import-loaded", {"DATA2": "new"}),
    ("import a new name", "import-checked", {"DATA2": "new"}),
    ("import a new name", "import-done", {"DATA2": "new"}),
    ("import over a key", "import-intent", {"DATAKEY": "old"}),
    ("import over a key", "import-loaded", {"DATAKEY": "new"}),
    ("import over a key", "import-checked", {"DATAKEY": "new"}),
    ("import over a key", "import-done", {"DATAKEY": "new"}),
    ("import over a key unchecked", "import-loaded", {"DATAKEY": "unknown"}),
    ("import over a key, wrong check value", "import-checked", {"DATAKEY": "no"}),
    ("import over a key, wrong check value", "import-done", {"DATAKEY": "no"}),
    ("delete", "delete-intent", {"DATAKEY": "old"}),
    ("delete", "delete-overwritten", {"DATAKEY": "no"}),
    ("delete", "delete-done", {"DATAKEY": "no"}),
    ("initialize", "initialize-intent", {"MK01": "old", "DATAKEY": "old"}),
    ("initialize", "initialize-cleared", {"MK01": "absent", "DATAKEY": "absent"}),
    ("initialize", "initialize-done", {"MK01": "absent", "DATAKEY": "absent"}),
    # The service knows the check value of the key it built, so the pad's own proves the load.
    ("ceremony over a master", "import-intent", {"MK01": "old"}),
    ("ceremony over a master", "import-loaded", {"MK01": "new"}),
    ("ceremony over a master", "import-done", {"MK01": "new"}),
]


def pad_keys(rig):
    """The simulated pad's keys by slot (master, working; -1 for the master itself), from its memory file."""
    keys = {}
    for line in (rig.folder / "pad.state").read_text().splitlines():
        item = line.split()
        if item[0] == "master":
            keys[(int(item[1]), -1)] = bytes.fromhex(item[2])
        elif item[0] == "working":
            keys[(int(item[1]), int(item[2]))] = bytes.fromhex(item[3])
    return keys


def check_value(key):
    return oracle.kcv(key).hex().upper()


def load_two_keys(rig):
    client = rig.connect()
    assert import_master(client, "MK01", MASTER_1).code == "success"
    assert import_working(client, "DATAKEY").code == "success"


def restart(rig, *options):
    assert stop(rig.service) == 0
    rig.start_service(options)
    return rig.connect()


def assert_table_and_pad_agree(rig, client, expected):
    text = (rig.state_dir / "keys.json").read_text()
    assert "pending" not in json.loads(text), "a change left unfinished is settled when the pad is reached"
    table = json.loads(text)["keys"]
    pad = pad_keys(rig)
    details = client.command("KeyManagement.GetKeyDetail", {}).payload.get("keyDetails") or {}
    assert {name: d["loaded"] for name, d in details.items()} == {name: e["loaded"] for name, e in table.items()}
    given = [*OLD.values(), NEW]
    for name, entry in table.items():
        held = pad.get((entry["master"], entry["working"]))
        if entry["loaded"] == "yes":
            assert held is not None and check_value(held) == entry["kcv"], name
            kcv = client.command("KeyManagement.GenerateKCV", {"key": name, "keyCheckMode": "zero"})
            assert unb64(kcv.payload["kcv"]).hex().upper() == entry["kcv"], name
        elif entry["loaded"] == "no":
            assert held not in given, f"{name}: a key a client gave stays behind a name that is not loaded"
        else:
            assert entry["kcv"] == (check_value(held) if held else ""), name
    for name, state in expected.items():
        entry = table.get(name)
        if state == "absent":
            assert entry is None, f"{name} is in the table"
            continue
        assert entry is not None, f"{name} is not in the table"
        held = pad.get((entry["master"], entry["working"]))
        want = {"old": ("yes", OLD.get(name)), "new": ("yes", NEW), "unknown": ("unknown", NEW)}.get(state)
        if want:
            assert (entry["loaded"], held) == want, name
        else:
            assert entry["loaded"] == "no", name
    assert NEW not in pad.values() or any(s in ("new", "unknown") for s in expected.values()), \
        "a key not stored is not left in the pad"


@pytest.mark.parametrize("command, point, expected", CASES, ids=[f"{c} @{p}" for c, p, _ in CASES])
def test_a_kill_at_any_step_leaves_table_and_pad_agreeing(fresh_rig, command, point, expected):
    load_two_keys(fresh_rig)
    client = restart(fresh_rig, "--kill-at", point)
    name, payload = send_last(client, COMMANDS[command])
    client.send(name, payload)
    assert fresh_rig.service.wait(timeout=WAIT) == -signal.SIGKILL, "the service dies at the step"
    fresh_rig.start_service()
    assert_table_and_pad_agree(fresh_rig, fresh_rig.connect(), expected)


@pytest.mark.parametrize("command", ["import a new name", "import over a key", "delete", "initialize",
                                     "ceremony over a master"])
def test_a_table_that_cannot_be_written_leaves_the_pad_alone(fresh_rig, command):
    load_two_keys(fresh_rig)
    client = fresh_rig.connect()
    pad_before = pad_keys(fresh_rig)
    in_the_way = fresh_rig.state_dir / "keys.json.new"
    in_the_way.mkdir()  # the table's next write fails, even for root
    name, payload = send_last(client, COMMANDS[command])
    result = client.command(name, payload, wait=30)
    assert (result.code, result.error) == ("internalError", None), result.completion
    assert pad_keys(fresh_rig) == pad_before, "the pad is not told of a change the table could not take"
    expected = {"MK01": "old", "DATAKEY": "old", "DATA2": "absent"}
    assert_table_and_pad_agree(fresh_rig, client, expected)
    in_the_way.rmdir()
    assert_table_and_pad_agree(fresh_rig, restart(fresh_rig), expected)

