# SPDX-License-Identifier: Apache-2.0
"""The service's bounds: how deep a message may nest, how much of a client's text is echoed and
logged and how, how many answers may wait unread, how many connections and descriptors it takes;
and that no key stays in its memory once a command has completed."""
import json
import os
import re
import resource
import socket
import time
from urllib.parse import urlparse

import pytest
import websockets

import oracle
from conftest import WAIT, b64
from test_bad_input import STATUS, nested, raw_websocket

DEPTH_LIMIT = 32  # containers, the message itself included
NAME_LIMIT = 64  # bytes of a name echoed and logged


def test_the_deepest_message_taken_and_the_first_refused(rig):
    client = rig.connect()
    # The message and its payload are two levels; "x" holds the rest.
    taken = nested(STATUS["header"], '{"x": {}}', DEPTH_LIMIT - 2)
    client.send_raw(taken)
    assert client.acknowledge(1)["header"].get("status") is None
    assert client.completion(1)["header"]["completionCode"] == "success"
    client.send_raw(nested(STATUS["header"], '{"x": {}}', DEPTH_LIMIT - 1))
    assert client.acknowledge(1)["header"].get("status") == "invalidMessage"


def log_lines_of(rig, request_id, timeout=WAIT):
    """The service's log lines that end with this request id and a completion code, once there is one."""
    deadline = time.monotonic() + timeout
    while True:
        lines = [line for line in rig.service_log().split("\n") if re.search(rf" {request_id} \w+$", line)]
        if lines or time.monotonic() > deadline:
            return lines
        time.sleep(0.02)  # polling the log file, not waiting for a fixed time


def test_a_long_name_is_echoed_and_logged_cut(rig):
    client = rig.connect()
    name = "Common.Status" + "x" * 100_000
    client.send(name, request_id=61)
    acknowledge, completion = client.acknowledge(61), client.completion(61)
    assert acknowledge["header"].get("status") is None
    assert completion["header"]["completionCode"] == "unsupportedCommand"
    for message in (acknowledge, completion):
        assert message["header"]["name"] == name[:NAME_LIMIT]
    assert log_lines_of(rig, 61) == [name[:NAME_LIMIT] + " 61 unsupportedCommand"]


# Each case: the name sent, and how its log line shows it.
NAMES_THAT_FORGE_LOG_LINES = {
    "line break": ("Evil\nKeyManagement.ImportKey 77 success", r"Evil\x0aKeyManagement.ImportKey 77 success"),
    "ANSI escape": ("\x1b[2J\x1b[31mCommon.Status", r"\x1b[2J\x1b[31mCommon.Status"),
    "NUL, DEL and backslash": ("A\x00B\x7f\\C", r"A\x00B\x7f\x5cC"),
    "UTF-8 and a C1 control": ("K\u00e9y\u009b", r"K\xc3\xa9y\xc2\x9b"),
}


@pytest.mark.parametrize("request_id, name, logged",
                         [(70 + n, *case) for n, case in enumerate(NAMES_THAT_FORGE_LOG_LINES.values())],
                         ids=NAMES_THAT_FORGE_LOG_LINES.keys())
def test_a_name_is_logged_as_one_line_of_plain_text(rig, request_id, name, logged):
    client = rig.connect()
    assert client.command(name, request_id=request_id).code == "unsupportedCommand"
    assert log_lines_of(rig, request_id) == [f"{logged} {request_id} unsupportedCommand"]
    log = rig.service_log()
    assert "\x1b" not in log and "\x00" not in log
    assert not re.search(r"^KeyManagement\.ImportKey 77", log, re.MULTILINE), "a forged line"


def big_frame(text: bytes):
    """An unmasked-by-zero text frame of any length (the mask is all zeros: the service takes any mask)."""
    length = len(text)
    if length < 126:
        head = bytes([0x81, 0x80 | length])
    elif length < 65536:
        head = bytes([0x81, 0x80 | 126]) + length.to_bytes(2, "big")
    else:
        head = bytes([0x81, 0x80 | 127]) + length.to_bytes(8, "big")
    return head + b"\0\0\0\0" + text


def vm_kib(pid, field):
    status = open(f"/proc/{pid}/status").read()
    return int(re.search(rf"^{field}:\s+(\d+) kB", status, re.MULTILINE).group(1))


def flood_with_long_names(rig, clients, messages, name_bytes):
    """`clients` connections that never read, each sending `messages` commands with a name of
    `name_bytes`; returns once the service has logged the last one of each (or dropped them)."""
    floods = []
    for _ in range(clients):
        flood = raw_websocket(rig)
        flood.settimeout(WAIT)
        floods.append(flood)
    last_ids = []
    for number, flood in enumerate(floods):
        first = 1000 * (number + 1)
        for request_id in range(first, first + messages):
            head = {"name": "N" * name_bytes, "requestId": request_id, "type": "command", "version": "2.0"}
            try:
                flood.sendall(big_frame(json.dumps({"header": head, "payload": {}}).encode()))
            except OSError:
                break  # dropped for reading nothing: as it may be
        last_ids.append(request_id)
    for request_id in last_ids:
        log_lines_of(rig, request_id, timeout=60)
    return floods


def test_clients_that_never_read_cannot_grow_the_service(make_rig):
    # The sanitizer's quarantine would hold hundreds of MiB of freed blocks: not the service's doing.
    rig = make_rig(service_env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"})
    before = vm_kib(rig.service.pid, "VmRSS")
    floods = flood_with_long_names(rig, clients=4, messages=40, name_bytes=900_000)
    other = rig.connect()
    assert other.command("Common.Status").code == "success"
    grown = (vm_kib(rig.service.pid, "VmHWM") - before) / 1024
    # 144 MiB of names went in; what comes back per name is cut, and little waits unread.
    assert grown < 64, f"the service grew by {grown:.0f} MiB"
    log = rig.service_log()
    assert max(len(line) for line in log.split("\n")) < 400, "a log line carries a whole name"
    for flood in floods:
        flood.close()


def test_a_client_past_its_outbox_is_dropped_with_one_line(rig):
    stuck = raw_websocket(rig, receive_buffer=4096)
    stuck.setblocking(False)
    capabilities = big_frame(json.dumps({"header": {**STATUS["header"], "name": "Common.Capabilities"}}).encode())
    sent_until = time.monotonic() + 6 * WAIT  # some 1,000 answers to make, slow under the sanitizers
    dropped = False
    while time.monotonic() < sent_until and not dropped:
        try:
            stuck.send(capabilities)
        except BlockingIOError:
            time.sleep(0.001)  # the service reads on; its answers pile up until it drops this client
        except OSError:
            dropped = True
        if "bytes of answers unread" in rig.service_log():
            dropped = True
    assert dropped, "a client that reads nothing is dropped"
    assert rig.service_log().count("bytes of answers unread") == 1
    stuck.close()
    other = rig.connect()
    assert other.command("Common.Status").code == "success"


def connect_until_admitted(rig, timeout=WAIT):
    """A session, once a place is free: a session that just closed gives its place back a moment later."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return rig.connect()
        except websockets.exceptions.InvalidHandshake as refused:
            if time.monotonic() > deadline:
                raise AssertionError(f"still refused: {refused}")
            time.sleep(0.02)  # polling for a free place, not waiting for a fixed time


def refused_status(rig):
    """The HTTP status that a WebSocket upgrade gets, or 101 when it is taken."""
    address = urlparse(rig.uri("qxepp"))
    with socket.create_connection((address.hostname, address.port), timeout=WAIT) as connection:
        connection.sendall((f"GET {address.path} HTTP/1.1\r\nHost: {address.netloc}\r\nUpgrade: websocket\r\n"
                            f"Connection: Upgrade\r\nSec-WebSocket-Key: {b64(os.urandom(16))}\r\n"
                            f"Sec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = connection.recv(4096)
    return int(reply.split()[1])


def test_connections_past_the_most_allowed_are_refused_503(make_rig):
    rig = make_rig("--max-connections", "3")
    sessions = [connect_until_admitted(rig) for _ in range(3)]
    assert [refused_status(rig) for _ in range(3)] == [503, 503, 503]
    for session in sessions:
        assert session.command("Common.Status").code == "success", "the sessions admitted keep working"
    assert rig.service_log().count("the most allowed") == 1, "said once"
    sessions[0].close()
    assert connect_until_admitted(rig).command("Common.Status").code == "success"


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_out_of_descriptors_the_service_waits_without_spinning(make_rig):
    descriptors = 64

    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    rig = make_rig(preexec_fn=few_descriptors)
    address = urlparse(rig.uri("qxepp"))
    held = [socket.create_connection((address.hostname, address.port), timeout=WAIT) for _ in range(2 * descriptors)]
    started = cpu_seconds(rig.service.pid)
    time.sleep(2)  # the span over which the service's CPU time is measured
    spent = cpu_seconds(rig.service.pid) - started
    assert spent < 0.2, f"the service spent {spent:.2f} s of CPU in 2 s with no descriptor left"
    assert rig.service_log().count("cannot accept a connection") == 1, "said once"
    for connection in held:
        connection.close()
    client = connect_until_admitted(rig)
    assert client.command("Common.Status").code == "success", "served again once descriptors are free"


def readable_memory(pid):
    """(start, bytes) of each readable mapping of the process, but the kernel's and huge reservations."""
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as memory:
        for line in maps:
            fields = line.split()
            start, end = (int(part, 16) for part in fields[0].split("-"))
            name = fields[5] if len(fields) > 5 else ""
            if fields[1][0] != "r" or name in ("[vvar]", "[vsyscall]") or end - start > 1 << 30:
                continue
            for at in range(start, end, 1 << 20):
                try:
                    yield at, os.pread(memory.fileno(), min((1 << 20) + 64, end - at), at)
                except OSError:
                    break  # a mapping the kernel will not show


def forms(value: bytes):
    """How a key can appear: its bytes, its hex in either case, its Base64 (without padding)."""
    return {"bytes": value, "HEX": value.hex().upper().encode(), "hex": value.hex().encode(),
            "Base64": b64(value).rstrip("=").encode()}


def test_no_key_stays_in_the_service_memory_after_its_import(make_rig):
    rig = make_rig()
    client = rig.connect()
    master, working = os.urandom(16), os.urandom(16)
    encrypted = oracle.encrypt(master, working)
    imports = [
        {"key": "SCANMK", "keyAttributes": {"keyUsage": "K0", "algorithm": "T", "modeOfUse": "D"},
         "value": b64(master), "verificationData": b64(oracle.kcv(master)),
         "verifyAttributes": {"cryptoMethod": "kcvZero"}},
        {"key": "SCANDK", "keyAttributes": {"keyUsage": "D0", "algorithm": "T", "modeOfUse": "B"},
         "value": b64(encrypted), "decryptKey": "SCANMK", "decryptMethod": "ecb",
         "verificationData": b64(oracle.kcv(working)), "verifyAttributes": {"cryptoMethod": "kcvZero"}},
    ]
    for payload in imports:
        assert client.command("KeyManagement.ImportKey", payload).code == "success"
    patterns = {f"the clear master as {form}": text for form, text in forms(master).items()}
    patterns.update({f"the encrypted working key as {form}": text for form, text in forms(encrypted).items()})
    found = [f"{what} at {at + chunk.find(text):#x}" for at, chunk in readable_memory(rig.service.pid)
             for what, text in patterns.items() if text in chunk]
    assert not found, found
