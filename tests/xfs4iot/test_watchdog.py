# SPDX-License-Identifier: Apache-2.0
"""The service under a service manager (systemd's Type=notify), with the test as the manager: a
datagram socket named in $NOTIFY_SOCKET. READY=1 once the service listens, STATUS= with the pad's
state in words, STOPPING=1 on SIGTERM, and with $WATCHDOG_USEC a WATCHDOG=1 at half the interval,
sent only while both the network thread and the worker that owns the pad turn."""
import itertools
import os
import shutil
import signal
import socket
import statistics
import tempfile
import threading
import time
from pathlib import Path

import pytest

from conftest import WAIT, Client, b64, stop
from keys import MASTER_1, import_master, import_working

INTERVAL = 1.0  # seconds: the watchdog interval the tests give the service
WATCHED = {"WATCHDOG_USEC": str(int(INTERVAL * 1_000_000))}
_names = itertools.count()


class NotifySocket:
    """The manager's end of $NOTIFY_SOCKET: every datagram, split into its assignments, with the time it
    came. `address` is a path or, after '@', a name in the abstract namespace."""

    def __init__(self, address):
        self.address = address
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind("\0" + address[1:] if address.startswith("@") else address)
        self.socket.settimeout(0.1)
        self.received = []  # (monotonic time, assignment)
        self.changed = threading.Condition()
        self.open = True
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while self.open:
            try:
                datagram = self.socket.recv(4096)
            except socket.timeout:
                continue
            with self.changed:
                self.received += [(time.monotonic(), line) for line in datagram.decode().split("\n") if line]
                self.changed.notify_all()

    def close(self):
        self.open = False
        self.thread.join(WAIT)
        self.socket.close()

    def env(self, **more):
        return {"NOTIFY_SOCKET": self.address, **more}

    def assignments(self):
        with self.changed:
            return [line for _, line in self.received]

    def wait(self, assignment, timeout=WAIT):
        """The time of the first such assignment (text, or a predicate of the text)."""
        accepts = assignment if callable(assignment) else (lambda line: line == assignment)
        with self.changed:
            if not self.changed.wait_for(lambda: any(accepts(line) for _, line in self.received), timeout):
                raise AssertionError(f"no such notification within {timeout} s; got {self.received}")
            return next(when for when, line in self.received if accepts(line))

    def pings(self, since=0.0):
        with self.changed:
            return [when for when, line in self.received if line == "WATCHDOG=1" and when >= since]

    def wait_pings(self, count, since=0.0, timeout=WAIT):
        with self.changed:
            if not self.changed.wait_for(lambda: len(self.pings(since)) >= count, timeout):
                raise AssertionError(f"{len(self.pings(since))} pings of {count} within {timeout} s")
            return self.pings(since)

    def wait_silence(self, gap, timeout=WAIT):
        """Returns once no ping has come for `gap` seconds (polled: the silence is what is awaited)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() - max(self.pings() or [0.0]) < gap:
            assert time.monotonic() < deadline, f"the pings went on: {self.pings()[-5:]}"
            time.sleep(0.02)


@pytest.fixture(params=["path", "abstract"])
def manager(request):
    folder = Path(tempfile.mkdtemp(prefix="qx_notify_"))
    name = str(folder / "notify") if request.param == "path" else f"@qx-xfs4iot-test-{os.getpid()}-{next(_names)}"
    notify = NotifySocket(name)
    yield notify
    notify.close()
    shutil.rmtree(folder, ignore_errors=True)


def longest_gap(times):
    return max(later - earlier for earlier, later in zip(times, times[1:]))


def test_ready_once_listening_then_the_pads_state_in_words_and_stopping_on_sigterm(make_rig, loop, manager):
    rig = make_rig(service_env=manager.env(), wait=False)
    manager.wait("READY=1")
    # Ready means listening: a client connects at once, with no retry.
    client = Client(loop, rig.uri("qxepp"))
    rig.clients.append(client)
    assert client.command("Common.Status").code == "success"
    manager.wait(lambda line: line.startswith("STATUS=the pad answers"))
    rig.pad.stop()  # the line is pulled
    manager.wait("STATUS=the pad does not answer; trying again")
    assert stop(rig.service) == 0
    manager.wait("STOPPING=1")
    # No watchdog was asked for, so none was fed.
    assert "WATCHDOG=1" not in manager.assignments()


@pytest.mark.parametrize("manager", ["abstract"], indirect=True)
def test_the_watchdog_is_fed_at_half_its_interval(make_rig, manager):
    make_rig(service_env=manager.env(**WATCHED))
    pings = manager.wait_pings(8)
    gaps = [later - earlier for earlier, later in zip(pings, pings[1:])]
    assert max(gaps) < INTERVAL, gaps  # the manager's own limit
    assert 0.4 * INTERVAL < statistics.median(gaps) < 0.6 * INTERVAL, gaps


@pytest.mark.parametrize("manager", ["abstract"], indirect=True)
def test_the_pings_stop_while_the_worker_is_stuck_in_a_call(make_rig, manager):
    rig = make_rig(service_env=manager.env(**WATCHED))
    client = rig.connect()
    manager.wait_pings(2)
    rig.pad.process.send_signal(signal.SIGSTOP)  # the pad freezes: a reset waits 4 s for its answer
    try:
        request_id = client.send("PinPad.Reset")
        client.acknowledge(request_id)
        manager.wait_silence(1.5 * INTERVAL)  # past the interval: the manager would restart the service
        # The network side is not what stopped: it still answers from what it knows.
        assert client.command("Common.Status").code == "success"
    finally:
        rig.pad.process.send_signal(signal.SIGCONT)
    client.completion(request_id)
    manager.wait_pings(2, since=time.monotonic())  # the worker turns again, and the pings come back


def pin_entry_waiting_for_a_person(rig, client, manager):
    active = {**{key: {} for key in ("zero", "one", "two", "three", "four")}, "enter": {"terminate": True}}
    request_id = client.send("Keyboard.PinEntry", {"minLen": 4, "maxLen": 4, "activeKeys": active})
    client.event(request_id, "Keyboard.EnterDataEvent")
    began = time.monotonic()
    manager.wait_pings(5, since=began)  # a person takes a while: the worker polls the keys meanwhile
    ended = time.monotonic()
    assert client.command("Common.Cancel", {"requestIds": [request_id]}).code == "success"
    assert client.completion(request_id)["header"]["completionCode"] == "canceled"
    return began, ended


def crypto_data_of_many_segments(rig, client, manager):
    assert import_master(client, "MK01", MASTER_1).code == "success"
    assert import_working(client, "DATAKEY").code == "success"
    # 40 of the pad's segments, each a few tenths of a second on the paced line: one library call.
    began = time.monotonic()
    result = client.command("Crypto.CryptoData", {"key": "DATAKEY", "modeOfUse": "E", "data": b64(bytes(4800))},
                            wait=6 * WAIT)
    ended = time.monotonic()
    assert result.code == "success", result.completion
    return began, ended


LONG_WORK = {
    "a PIN entry waiting for keys": ({}, pin_entry_waiting_for_a_person),
    "a CryptoData of many exchanges": ({"pad_args": ("--baud", "38400"), "extra_args": ("--baud", "38400")},
                                       crypto_data_of_many_segments),
}


@pytest.mark.parametrize("manager", ["abstract"], indirect=True)
@pytest.mark.parametrize("options, work", LONG_WORK.values(), ids=LONG_WORK.keys())
def test_long_honest_work_is_no_hang(make_rig, manager, options, work):
    options = dict(options)
    rig = make_rig(*options.pop("extra_args", ()), service_env=manager.env(**WATCHED), **options)
    client = rig.connect()
    manager.wait_pings(1)
    began, ended = work(rig, client, manager)
    assert ended - began > 1.5 * INTERVAL, "the work was too short to show anything"
    during = [when for when in manager.pings(since=began) if when <= ended]
    assert longest_gap([began, *during, ended]) < INTERVAL
