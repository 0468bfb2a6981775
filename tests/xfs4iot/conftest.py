# SPDX-License-Identifier: Apache-2.0
"""The XFS4IoT service as a client sees it: qx-epp-sim on a pty, qx-xfs4iot
in front of it on a free loopback port, and a small WebSocket client that
collects the acknowledge, events and completion of each command by requestId.

Every wait has a deadline, so a service that stops answering fails a test
instead of hanging the run.

Run: `ctest --preset default -R xfs4iot`, or
`QX_BIN_DIR=build/default/bin /usr/bin/python3 -m pytest -p no:cacheprovider tests/xfs4iot`
(Debian's python3, which has websockets, jsonschema, cryptography and pytest).
"""
import asyncio
import base64
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import jsonschema
import pytest
import websockets

HERE = Path(__file__).resolve().parent
SCHEMAS = HERE / "schemas"
BIN = Path(os.environ.get("QX_BIN_DIR", HERE.parents[1] / "build" / "default" / "bin"))
SERVICE = BIN / "qx-xfs4iot"
SIMULATOR = BIN / "qx-epp-sim"
PAD_PORT = 3
WAIT = 10.0  # seconds: the most any single answer may take
# With QX_XFS4IOT_GOLDEN=FILE, every message a client sends or receives is appended to FILE as it
# went over the wire, one line each, tagged with the test and the client (scripts/golden-capture.sh).
GOLDEN = os.environ.get("QX_XFS4IOT_GOLDEN")

# Versions of the messages this client speaks: (command, completion).
VERSIONS = {
    "ServicePublisher.GetServices": ("2.0", "2.0"),
    "Common.Status": ("2.0", "3.0"),
    "Common.Capabilities": ("2.0", "3.0"),
    "Common.Cancel": ("2.0", "2.0"),
    "Common.SetVersions": ("2.0", "2.0"),
    "Keyboard.GetLayout": ("2.0", "3.0"),
    "Keyboard.PinEntry": ("2.0", "2.0"),
    "Keyboard.DataEntry": ("2.0", "2.0"),
    "Keyboard.Reset": ("2.0", "2.0"),
    "PinPad.GetPinBlock": ("2.0", "3.0"),
    "PinPad.GetQueryPCIPTSDeviceId": ("2.0", "2.0"),
    "PinPad.Reset": ("2.0", "2.0"),
    "Crypto.CryptoData": ("3.0", "3.0"),
    "Crypto.GenerateAuthentication": ("3.0", "3.0"),
    "Crypto.VerifyAuthentication": ("3.0", "2.0"),
    "Crypto.GenerateRandom": ("2.0", "3.0"),
    "KeyManagement.ImportKey": ("3.0", "3.0"),
    "KeyManagement.GetKeyDetail": ("2.0", "2.0"),
    "KeyManagement.GenerateKCV": ("2.0", "3.0"),
    "KeyManagement.Initialization": ("3.0", "2.0"),
    "KeyManagement.DeleteKey": ("3.0", "2.0"),
    "KeyManagement.Reset": ("2.0", "2.0"),
    "CardReader.ChipPower": ("2.0", "3.0"),
    "CardReader.ChipIO": ("3.0", "3.0"),
    "CardReader.ReadRawData": ("2.0", "3.0"),
    "CardReader.Reset": ("2.0", "2.0"),
}


def b64(data: bytes) -> str:
    return base64.b64encode(data).decode()


def unb64(text: str) -> bytes:
    return base64.b64decode(text, validate=True)


def schema(name):
    """A message schema of schemas/, with the shared definitions it refers to resolvable."""
    document = json.loads((SCHEMAS / f"{name}.json").read_text())
    resolver = jsonschema.RefResolver(base_uri=SCHEMAS.as_uri() + "/", referrer=document)
    return jsonschema.Draft7Validator(document, resolver=resolver)


def validate(message, name):
    errors = sorted(schema(name).iter_errors(message), key=lambda e: list(e.path))
    assert not errors, f"{name}: " + "; ".join(f"{list(e.path)}: {e.message}" for e in errors)


def free_tcp_port(host="127.0.0.1"):
    with socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def machine_address():
    """An IPv4 address of this machine that is not loopback (None if it has none): a client
    connecting to it from here is not on loopback."""
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"], capture_output=True, text=True)
    for line in shown.stdout.splitlines():
        fields = line.split()
        if "inet" in fields:
            return fields[fields.index("inet") + 1].split("/")[0]
    return None


class LineReader:
    """Lines of a child's stdout, read on a thread so that each wait has a deadline."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for raw in stream:
            self.lines.put(raw.decode(errors="replace").rstrip("\n"))
        self.lines.put(None)

    def until(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.01))
            except queue.Empty:
                raise AssertionError(f"no such line within {timeout} s; saw {seen}")
            if line is None:
                raise AssertionError(f"the program ended; it printed {seen}")
            seen.append(line)
            if predicate(line):
                return line


def stop(process, timeout=WAIT):
    """SIGTERM, and the exit status; a process that does not stop is killed and reported."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError(f"{process.args[0]} did not stop on SIGTERM")
    return process.returncode


class Simulator:
    """qx-epp-sim on a new pty, linked as the library's port PAD_PORT in a private run folder."""

    def __init__(self, folder: Path, env, args=("--no-pace",)):
        self.folder, self.env, self.args = folder, env, args
        self.control = folder / "pad.sock"
        self.process = None

    def start(self):
        self.process = subprocess.Popen(
            [str(SIMULATOR), "--port", str(PAD_PORT), *self.args, "--control", str(self.control),
             "--state", str(self.folder / "pad.state")],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        LineReader(self.process.stdout).until(lambda line: line.startswith("ready"))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)  # a frozen one takes the SIGTERM only once it runs
        return stop(self.process) if self.process else 0

    def freeze(self):
        """The pad stops answering, its line still there (SIGSTOP)."""
        self.process.send_signal(signal.SIGSTOP)

    def thaw(self):
        self.process.send_signal(signal.SIGCONT)

    def say(self, command):
        """One control command and its answer line."""
        with socket.socket(socket.AF_UNIX) as client:
            client.settimeout(WAIT)
            client.connect(str(self.control))
            client.sendall(command.encode() + b"\n")
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = client.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode().strip()

    def status(self):
        """The pad's state as a dict: keypad, pin-entry, digits, slot, cards."""
        answer = self.say("status")
        assert answer.startswith("ok "), answer
        return dict(item.split("=", 1) for item in answer[3:].split())

    def wait_status(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            state = self.status()
            if predicate(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"pad state stayed {state}")
            time.sleep(0.02)  # polling the pad's state, not waiting for a fixed time


class Loop:
    """One asyncio loop on a thread; tests stay plain functions and each call has a deadline."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coroutine, timeout=WAIT):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def close(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(WAIT)


class Result:
    def __init__(self, acknowledge, events, completion):
        self.acknowledge, self.events, self.completion = acknowledge, events, completion

    @property
    def code(self):
        return self.completion["header"].get("completionCode")

    @property
    def payload(self):
        return self.completion.get("payload") or {}

    @property
    def error(self):
        return self.payload.get("errorCode")


class Golden:
    """The messages of the clients of each test, for a golden capture: a client is known by the
    order in which the test opened it."""

    test, opened = None, 0

    @classmethod
    def tag(cls):
        test = os.environ.get("PYTEST_CURRENT_TEST", "").rsplit(" ", 1)[0]
        if test != cls.test:
            cls.test, cls.opened = test, 0
        cls.opened += 1
        return f"{test} #{cls.opened}"

    @staticmethod
    def write(tag, direction, text):
        if tag is None:
            return
        with open(GOLDEN, "a", encoding="utf-8", errors="backslashreplace") as out:
            out.write(f"{tag} {direction} {text if isinstance(text, str) else text.decode(errors='backslashreplace')}\n")


class Client:
    """A WebSocket connection to one URI. Messages are kept in arrival order until taken."""

    def __init__(self, loop: Loop, uri, golden=True, **options):
        self.loop, self.uri = loop, uri
        self.ws = loop.run(self._connect(uri, **options))
        self.inbox = []
        self.next_id = 1
        self.golden = Golden.tag() if GOLDEN and golden else None

    @staticmethod
    async def _connect(uri, **options):
        return await websockets.connect(uri, max_size=None, open_timeout=WAIT, **options)

    def close(self):
        try:
            self.loop.run(self.ws.close())
        except Exception:
            pass

    def send_raw(self, data):
        Golden.write(self.golden, ">", data)
        self.loop.run(self.ws.send(data))

    def send(self, name, payload=None, request_id=None, version=None, timeout=None, **header):
        if request_id is None:
            request_id, self.next_id = self.next_id, self.next_id + 1
        head = {"name": name, "requestId": request_id, "type": "command",
                "version": version or VERSIONS.get(name, ("2.0",))[0]}
        if timeout is not None:
            head["timeout"] = timeout
        head.update(header)
        self.send_raw(json.dumps({"header": head, "payload": {} if payload is None else payload}))
        return request_id

    async def _receive(self, timeout):
        text = await asyncio.wait_for(self.ws.recv(), timeout)
        Golden.write(self.golden, "<", text)
        return json.loads(text)

    def take(self, predicate, timeout=WAIT):
        """The first message, kept or new, that the predicate accepts."""
        deadline = time.monotonic() + timeout
        while True:
            for index, message in enumerate(self.inbox):
                if predicate(message):
                    return self.inbox.pop(index)
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no awaited message within {timeout} s; have {self.inbox}")
            try:
                self.inbox.append(self.loop.run(self._receive(left), timeout=left + 1))
            except (asyncio.TimeoutError, TimeoutError):
                continue

    def acknowledge(self, request_id, timeout=WAIT):
        return self.take(lambda m: _is(m, "acknowledge", request_id), timeout)

    def completion(self, request_id, timeout=WAIT):
        return self.take(lambda m: _is(m, "completion", request_id), timeout)

    def event(self, request_id, name, timeout=WAIT):
        return self.take(lambda m: _is(m, "event", request_id) and m["header"]["name"] == name, timeout)

    def unsolicited(self, name, predicate=lambda m: True, timeout=WAIT):
        return self.take(lambda m: is_unsolicited(m) and m["header"]["name"] == name and predicate(m), timeout)

    def events_of(self, request_id):
        taken = [m for m in self.inbox if _is(m, "event", request_id)]
        self.inbox = [m for m in self.inbox if not _is(m, "event", request_id)]
        return taken

    def command(self, name, payload=None, wait=WAIT, **options):
        """Send, and wait for the acknowledge (which must accept) and the one completion."""
        request_id = self.send(name, payload, **options)
        ack = self.acknowledge(request_id)
        assert ack["header"].get("status") is None, ack
        completion = self.completion(request_id, wait)
        assert completion["header"]["name"] == name, completion
        return Result(ack, self.events_of(request_id), completion)

    def nothing_more(self, request_id):
        """No further message of this request: a Status sent now is the barrier (a second completion
        would be a fault), so nothing waits for a fixed time."""
        barrier = self.send("Common.Status", request_id=max(request_id, 0) + 100000)
        self.completion(barrier)
        extra = [m for m in self.inbox if m.get("header", {}).get("requestId") == request_id]
        assert not extra, f"unexpected further messages {extra}"


def _is(message, kind, request_id):
    header = message.get("header", {}) if isinstance(message, dict) else {}
    return header.get("type") == kind and header.get("requestId") == request_id


def is_unsolicited(message):
    header = message.get("header", {})
    return header.get("type") == "unsolicited" or (header.get("type") == "event" and not header.get("requestId"))


class Rig:
    """The simulator and the service, each in private folders, and clients for its URIs.
    `service_env` adds to the service's environment only; `pad_args` replace the simulator's
    default `--no-pace`; without `wait` the service is launched and not waited for; `preexec_fn`
    runs in the service's process before it starts (to lower its limits, say)."""

    def __init__(self, folder: Path, loop: Loop, extra_args=(), client_options=None, service_env=None,
                 pad_args=("--no-pace",), wait=True, preexec_fn=None, host="127.0.0.1"):
        self.folder, self.loop, self.preexec_fn, self.host = folder, loop, preexec_fn, host
        self.client_options = client_options or {}
        run = folder / "run"
        run.mkdir(mode=0o700)
        settings = folder / "qx_epp.ini"
        settings.write_text("")
        settings.chmod(0o600)
        self.state_dir = folder / "state"
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("QX_EPP_COM")}
        self.env.pop("QX_EPP_PORT", None)
        self.env.update(QX_EPP_CONFIG=str(settings), XDG_RUNTIME_DIR=str(run),
                        XDG_STATE_HOME=str(folder / "xdg-state"))
        self.service_env = {**self.env, **(service_env or {})}
        self.pad = Simulator(folder, self.env, pad_args)
        self.pad.start()
        self.log = open(folder / "service.log", "wb")
        self.clients = []
        if wait:
            self.start_service(extra_args)
        else:
            self.launch_service(extra_args)

    def launch_service(self, extra_args=()):
        """The service on a free port, started as a service manager starts it: its output unread."""
        self.port = free_tcp_port(self.host)
        listen = f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"
        self.service = subprocess.Popen(
            [str(SERVICE), "--port", str(PAD_PORT), "--listen", listen,
             "--state-dir", str(self.state_dir), *extra_args],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.log, env=self.service_env,
            preexec_fn=self.preexec_fn)
        self.publisher = f"ws://{listen}/xfs4iot/v1.0"

    def start_service(self, extra_args=()):
        self.launch_service(extra_args)
        line = LineReader(self.service.stdout).until(lambda l: l.startswith("listening on "))
        self.publisher = line[len("listening on "):].strip()
        self.wait_until_started()

    def wait_until_started(self, timeout=WAIT):
        """The service takes connections early and says `starting` until it has tried its pad."""
        # Its polls are as many as the start takes: no part of a golden capture.
        client = Client(self.loop, self.uri("qxepp"), golden=False, **self.client_options)
        try:
            deadline = time.monotonic() + timeout
            while True:
                device = client.command("Common.Status").payload["common"]["device"]
                if device != "starting":
                    return device
                assert time.monotonic() < deadline, "the service stayed `starting`"
                time.sleep(0.05)  # polling the service's state, not waiting for a fixed time
        finally:
            client.close()

    def uri(self, service=""):
        return self.publisher + (f"/{service}" if service else "")

    def connect(self, service="qxepp", **options):
        client = Client(self.loop, self.uri(service), **options)
        self.clients.append(client)
        return client

    def service_log(self):
        self.log.flush()
        return (self.folder / "service.log").read_bytes().decode(errors="replace")

    def close(self):
        for client in self.clients:
            client.close()
        status = stop(self.service)
        self.pad.stop()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        return status


@pytest.fixture(scope="session")
def loop():
    if not SERVICE.exists() or not SIMULATOR.exists():
        pytest.skip(f"build qx-xfs4iot and qx-epp-sim first (looked in {BIN})")
    loop = Loop()
    yield loop
    loop.close()


def _make_rig(loop, extra_args=(), client_options=None, **options):
    folder = Path(tempfile.mkdtemp(prefix="qx_xfs4iot_"))
    folder.chmod(0o700)
    return Rig(folder, loop, extra_args, client_options, **options)


@pytest.fixture(scope="module")
def rig(loop):
    """One service and pad shared by the tests of a module."""
    shared = _make_rig(loop)
    yield shared
    assert shared.close() == 0, "the service stops with status 0 on SIGTERM"


@pytest.fixture
def fresh_rig(loop):
    """A service and pad of the test's own, for tests that pull the line or clear keys."""
    own = _make_rig(loop)
    yield own
    own.close()


@pytest.fixture
def make_rig(loop):
    made = []

    def make(*extra_args, client_options=None, **options):
        made.append(_make_rig(loop, extra_args, client_options, **options))
        return made[-1]

    yield make
    for one in made:
        one.close()
