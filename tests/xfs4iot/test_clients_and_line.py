# SPDX-License-Identifier: Apache-2.0
"""Two clients at once, unsolicited events to both, and the pad's line pulled and plugged back, or
the pad frozen."""
import os
import signal
import time
from pathlib import Path

import pytest

from conftest import WAIT, validate
from conftest import stop
from keys import MASTER_1, import_master, load_all
from test_pin import ACTIVE, begin_entry

QUICK = 3.0  # a command answered while the pad is away must not wait for it
STOP_LIMIT = 1.0  # a Cancel or a time-out completes this soon, even when the pad has stopped answering
SLACK = 0.5  # for a shared, noisy machine


def test_two_clients_get_their_own_completions_and_both_see_events(fresh_rig):
    first, second = fresh_rig.connect(), fresh_rig.connect()
    for request_id in (1, 2, 3):
        first.send("Common.Status", request_id=request_id)
        second.send("Common.Capabilities", request_id=request_id)
    for request_id in (1, 2, 3):
        first.acknowledge(request_id), second.acknowledge(request_id)
        assert first.completion(request_id)["header"]["name"] == "Common.Status"
        assert second.completion(request_id)["header"]["name"] == "Common.Capabilities"
    first.nothing_more(1)
    # The first master changes the key state: both hear of it.
    assert import_master(first, "MK01", MASTER_1).code == "success"
    for client in (first, second):
        event = client.unsolicited("Common.StatusChangedEvent",
                                   lambda m: (m["payload"].get("keyManagement") or {}).get("encryptionState"))
        validate(event, "common-statuschangedevent")
    # A Cancel reaches only the caller's commands.
    cancel = second.command("Common.Cancel", {"requestIds": [1]})
    assert (cancel.code, cancel.error) == ("commandErrorCode", "noMatchingRequestIDs")


def device_of(message):
    return (message["payload"].get("common") or {}).get("device")


def test_the_line_pulled_and_plugged_back(fresh_rig):
    client, watcher = fresh_rig.connect(), fresh_rig.connect("qxicc1")
    load_all(client)
    assert client.command("Common.Status").payload["common"]["device"] == "online"
    fresh_rig.pad.stop()
    for one in (client, watcher):
        gone = one.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) in ("offline", "noDevice"),
                               timeout=15)
        validate(gone, "common-statuschangedevent")
    assert client.command("Common.Status").payload["common"]["device"] in ("offline", "noDevice")
    for name, payload in [("Crypto.GenerateAuthentication", {"key": "MACX919", "data": "AAAAAAAAAAA="}),
                          ("Keyboard.PinEntry", {"maxLen": 4, "activeKeys": {"enter": {"terminate": True}}}),
                          ("KeyManagement.ImportKey", {"key": "MK01", "value": "ASNFZ4mrze/+3LqYdlQyEA==",
                                                       "keyAttributes": {"keyUsage": "K0", "algorithm": "T",
                                                                         "modeOfUse": "D"}})]:
        result = client.command(name, payload, wait=QUICK)
        assert result.code in ("deviceNotReady", "hardwareError"), result.completion
    fresh_rig.pad.start()
    for one in (client, watcher):
        back = one.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "online", timeout=30)
        validate(back, "common-statuschangedevent")
    assert client.command("Common.Status").payload["common"]["device"] == "online"
    assert import_master(client, "MK01", MASTER_1).code == "success"


def test_the_service_starts_without_its_pad_and_waits_for_it(make_rig):
    rig = make_rig()
    rig.pad.stop()
    assert stop(rig.service) == 0
    rig.start_service()
    client = rig.connect()
    assert client.command("Common.Status").payload["common"]["device"] in ("offline", "noDevice")
    rig.pad.start()
    client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "online", timeout=30)
    assert client.command("Common.Status").payload["common"]["device"] == "online"


def service_with_its_own_simulator(make_rig):
    """A rig whose service runs with --sim instead of the rig's simulator, and a client of it."""
    rig = make_rig()
    rig.pad.stop()
    assert stop(rig.service) == 0
    rig.start_service(("--sim",))
    return rig, rig.connect()


def test_with_its_own_simulator_signals_pull_and_restore_the_line(make_rig):
    rig, client = service_with_its_own_simulator(make_rig)
    imported = import_master(client, "MK01", MASTER_1)
    assert imported.code == "success"
    rig.service.send_signal(signal.SIGUSR1)
    client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "offline", timeout=15)
    assert client.command("Common.Status").payload["common"]["device"] == "offline"
    rig.service.send_signal(signal.SIGUSR2)
    client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "online", timeout=30)
    # The same pad is back, with its keys.
    check = client.command("KeyManagement.GenerateKCV", {"key": "MK01", "keyCheckMode": "zero"})
    assert check.payload["kcv"] == imported.payload["verificationData"]


@pytest.mark.parametrize("options, kind", [((), "unsolicited"), (("--unsolicited-as-event",), "event")])
def test_unsolicited_events_are_typed_as_configured(make_rig, options, kind):
    rig = make_rig(*options)
    first, second = rig.connect(), rig.connect()
    assert import_master(first, "MK01", MASTER_1).code == "success"
    for client in (first, second):
        event = client.take(lambda m: m["header"]["name"] == "Common.StatusChangedEvent")
        assert event["header"]["type"] == kind
        assert not event["header"].get("requestId"), "an unsolicited event belongs to no command"


# How the pad goes away during an entry: frozen (its line still there, no answer) or its line pulled.
TROUBLES = {"frozen": lambda pad: pad.freeze(), "pulled": lambda pad: pad.stop()}
RESTORES = {"frozen": lambda pad: pad.thaw(), "pulled": lambda pad: pad.start()}
# What ends the entry then, and how it completes: (trouble, what, completion code, limit in s from the cause).
PAD_GONE_CASES = {
    "frozen, Cancel": ("frozen", "cancel", "canceled", STOP_LIMIT),
    "frozen, time-out": ("frozen", "time-out", "timeOut", STOP_LIMIT),
    "frozen, nothing": ("frozen", None, "hardwareError", None),
    "pulled, nothing": ("pulled", None, "hardwareError", None),
}
ENTRY_TIMEOUT = 1500  # ms: shorter than the pad may stay silent before it is asked whether it is there


@pytest.mark.parametrize("trouble, what, code, limit", PAD_GONE_CASES.values(), ids=PAD_GONE_CASES.keys())
def test_a_pad_that_stops_answering_during_an_entry(fresh_rig, trouble, what, code, limit):
    rig = fresh_rig
    client, other = rig.connect(), rig.connect()
    entry = begin_entry(client, rig, {"minLen": 4, "maxLen": 6, "activeKeys": ACTIVE},
                        timeout=ENTRY_TIMEOUT if what == "time-out" else None)
    timed_out_at = time.monotonic() + ENTRY_TIMEOUT / 1000
    queued = other.send("Keyboard.Reset")
    assert other.acknowledge(queued)["header"].get("status") is None
    TROUBLES[trouble](rig.pad)
    try:
        cause = time.monotonic()
        if what == "cancel":
            assert client.command("Common.Cancel", {"requestIds": [entry]}).code == "success"
        elif what == "time-out":
            cause = timed_out_at
        done = client.completion(entry, timeout=WAIT)
        ended = time.monotonic()
        print(f"{trouble}, {what}: the entry completed {(ended - cause) * 1000:.0f} ms after its cause")
        assert done["header"]["completionCode"] == code, done
        if limit is not None:
            assert ended - cause < limit + SLACK
        # Nobody else waits for the pad either, and everyone hears that it is gone.
        assert other.completion(queued, timeout=QUICK)["header"]["completionCode"] in ("deviceNotReady", "hardwareError")
        for one in (client, other):
            one.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "offline", timeout=WAIT)
        assert client.command("Common.Status").payload["common"]["device"] == "offline"
    finally:
        RESTORES[trouble](rig.pad)
    client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "online", timeout=30)
    # The pad found again keeps no digit of the entry.
    rig.pad.wait_status(lambda s: (s["keypad"], s["pin-entry"], s["digits"]) == ("closed", "idle", "0"))


def children(pid):
    """The ids of a process's child processes."""
    found = []
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.parent.name))
    return found


def test_with_its_own_simulator_a_frozen_one_is_pulled_without_holding_up_the_service(make_rig):
    rig, client = service_with_its_own_simulator(make_rig)
    (simulator,) = children(rig.service.pid)
    os.kill(simulator, signal.SIGSTOP)
    try:
        rig.service.send_signal(signal.SIGUSR1)
        assert client.command("Common.Status", wait=QUICK).code == "success"
        client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "offline", timeout=WAIT)
    finally:
        if simulator in children(rig.service.pid):
            os.kill(simulator, signal.SIGCONT)
    rig.service.send_signal(signal.SIGUSR2)
    client.unsolicited("Common.StatusChangedEvent", lambda m: device_of(m) == "online", timeout=30)
