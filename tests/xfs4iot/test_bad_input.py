# SPDX-License-Identifier: Apache-2.0
"""Bad input of every kind gets its defined answer, and the service keeps serving the other clients."""
import base64
import json
import os
import socket
import struct
import time
from urllib.parse import urlparse

import pytest
import websockets

from conftest import WAIT, validate

STATUS = {"header": {"name": "Common.Status", "requestId": 1, "type": "command", "version": "2.0"}, "payload": {}}


def status_with(**header):
    message = json.loads(json.dumps(STATUS))
    message["header"].update(header)
    return message


def serves(rig):
    """Another client is answered at once."""
    other = rig.connect()
    assert other.command("Common.Status").code == "success"
    other.close()


def nested(head, inner, levels, opening="[", closing="]"):
    """A command whose payload holds `inner` (JSON text with a {} hole) with `levels` containers in the hole."""
    hole = opening * levels + "0" + closing * levels
    return '{"header": %s, "payload": %s}' % (json.dumps(head), inner.replace("{}", hole, 1))


PIN_ENTRY = {"name": "Keyboard.PinEntry", "requestId": 1, "type": "command", "version": "2.0"}
DEEP = 100_000  # far past any real message, far under the size limit

# Each case: the text sent, the acknowledge status expected and the requestId it echoes (None: not checked).
ACKNOWLEDGE_CASES = {
    "not JSON": ("{\"header\": {", "invalidMessage", 0),
    "empty text": ("", "invalidMessage", 0),
    "JSON array": ("[1, 2]", "invalidMessage", 0),
    "JSON string": ("\"Common.Status\"", "invalidMessage", 0),
    "JSON null": ("null", "invalidMessage", 0),
    "no header": (json.dumps({"payload": {}}), "invalidMessage", 0),
    "header not an object": (json.dumps({"header": "Common.Status", "payload": {}}), "invalidMessage", 0),
    "name a number": (json.dumps(status_with(name=5)), "invalidMessage", None),
    "no name": (json.dumps({"header": {"requestId": 4, "type": "command", "version": "2.0"}}), "invalidMessage", None),
    "type not command": (json.dumps(status_with(type="completion")), "invalidMessage", None),
    "version not major.minor": (json.dumps(status_with(version=2)), "invalidMessage", None),
    "requestId 0": (json.dumps(status_with(requestId=0)), "invalidRequestID", 0),
    "requestId negative": (json.dumps(status_with(requestId=-5)), "invalidRequestID", None),
    "requestId text": (json.dumps(status_with(requestId="7")), "invalidRequestID", None),
    "requestId fraction": (json.dumps(status_with(requestId=1.5)), "invalidRequestID", None),
    "requestId past 64 bits": (json.dumps(status_with(requestId=2 ** 64 + 1)), "invalidRequestID", None),
    "requestId huge float": ('{"header":{"name":"Common.Status","requestId":1e300,"type":"command","version":"2.0"}}',
                             "invalidRequestID", None),
    "no requestId": (json.dumps({"header": {"name": "Common.Status", "type": "command", "version": "2.0"}}),
                     ("invalidRequestID", "invalidMessage"), None),
    "version of a million digits": (json.dumps(status_with(version="1" * 1_000_000 + ".0")), "invalidMessage", None),
    "payload nests arrays": (nested(STATUS["header"], '{"x": {}}', DEEP), "invalidMessage", 1),
    "payload nests objects": (nested(STATUS["header"], '{"x": {}}', DEEP, '{"a":', "}"), "invalidMessage", 1),
    "activeKeys nest arrays": (nested(PIN_ENTRY, '{"maxLen": 4, "activeKeys": {"enter": {}}}', DEEP),
                               "invalidMessage", 1),
    "activeKeys nest objects": (nested(PIN_ENTRY, '{"maxLen": 4, "activeKeys": {"enter": {}}}', DEEP, '{"a":', "}"),
                                "invalidMessage", 1),
    "header nests arrays": ('{"header": {"name": %s, "requestId": 1}}' % ("[" * DEEP + "0" + "]" * DEEP),
                            "invalidMessage", 1),
}


@pytest.mark.parametrize("text, status, echoed", ACKNOWLEDGE_CASES.values(), ids=ACKNOWLEDGE_CASES.keys())
def test_a_bad_message_is_refused_in_its_acknowledge(rig, text, status, echoed):
    client = rig.connect()
    client.send_raw(text)
    ack = client.take(lambda m: m["header"]["type"] == "acknowledge")
    validate(ack, "acknowledge")
    assert ack["header"].get("status") in ((status,) if isinstance(status, str) else status)
    if echoed is not None:
        assert ack["header"]["requestId"] == echoed
    client.nothing_more(ack["header"]["requestId"])
    # The connection is kept and the next good command runs.
    assert client.command("Common.Status", request_id=9).code == "success"
    serves(rig)


def test_a_readable_header_is_echoed_when_the_rest_is_bad(rig):
    client = rig.connect()
    client.send_raw(json.dumps({"header": {"name": "Common.Status", "requestId": 77, "type": "bogus",
                                           "version": "2.0"}, "payload": {}}))
    ack = client.acknowledge(77)
    assert ack["header"].get("status") == "invalidMessage"
    assert ack["header"]["name"] == "Common.Status"


@pytest.mark.parametrize("name, payload", [
    ("Keyboard.PinEntry", {"maxLen": "six", "activeKeys": {"one": {}, "enter": {"terminate": True}}}),
    ("Keyboard.PinEntry", {"minLen": -1, "maxLen": 4, "activeKeys": {"one": {}, "enter": {"terminate": True}}}),
    ("KeyManagement.GetKeyDetail", {"keyName": 5}),
    ("KeyManagement.ImportKey", {"key": "X", "value": "not base64!"}),
    ("Crypto.CryptoData", {"key": "X", "data": 12}),
    ("Common.Cancel", {"requestIds": ["one"]}),
    ("Common.Cancel", {"requestIds": [0]}),
    ("Keyboard.DataEntry", {"maxLen": 0, "activeKeys": {"one": {}}}),
    ("KeyManagement.Initialization", {"authentication": "a string"}),
], ids=["maxLen text", "minLen negative", "keyName number", "value not Base64", "data number",
        "cancel id text", "cancel id 0", "data entry nothing can end", "authentication not an object"])
def test_a_bad_payload_completes_invalid_data(rig, name, payload):
    result = rig.connect().command(name, payload)
    assert result.code == "invalidData", result.completion


def test_a_duplicate_requestId_of_a_running_command_is_refused(rig):
    client = rig.connect()
    entry = client.send("Keyboard.PinEntry", {"maxLen": 4, "activeKeys": {"enter": {"terminate": True}}},
                        request_id=40)
    assert client.acknowledge(entry)["header"].get("status") is None
    client.send("Common.Status", request_id=40)
    ack = client.take(lambda m: m["header"]["type"] == "acknowledge" and m["header"]["requestId"] == 40)
    assert ack["header"].get("status") == "invalidRequestID"
    cancel = client.command("Common.Cancel", {"requestIds": [40]})
    assert cancel.code == "success"
    assert client.completion(40)["header"]["completionCode"] == "canceled"
    # Once done, the id may be used again.
    assert client.command("Common.Status", request_id=40).code == "success"


def test_the_same_requestId_on_two_connections_is_fine(rig):
    first, second = rig.connect(), rig.connect()
    first.send("Common.Status", request_id=5)
    second.send("Common.Status", request_id=5)
    assert first.completion(5)["header"]["completionCode"] == "success"
    assert second.completion(5)["header"]["completionCode"] == "success"


def test_an_oversized_message_is_answered_and_others_are_served(rig):
    client = rig.connect()
    big = json.dumps({"header": {"name": "Nothing.Such", "requestId": 3, "type": "command", "version": "2.0"},
                      "payload": {"data": "A" * (1024 * 1024 + 16)}})
    try:
        client.send_raw(big)  # the close may come while the message is still being sent
        ack = client.acknowledge(3)
        assert ack["header"].get("status") == "invalidMessage"
        assert client.command("Common.Status", request_id=4).code == "success"
    except websockets.ConnectionClosed as closed:
        assert closed.code == 1009, f"closed with {closed.code}"
    serves(rig)


def test_a_message_just_under_the_limit_is_taken(rig):
    client = rig.connect()
    head = {"name": "Nothing.Such", "requestId": 3, "type": "command", "version": "2.0"}
    filler = 1024 * 1024 - len(json.dumps({"header": head, "payload": {"data": ""}})) - 64
    client.send_raw(json.dumps({"header": head, "payload": {"data": "A" * filler}}))
    assert client.acknowledge(3)["header"].get("status") is None
    assert client.completion(3)["header"]["completionCode"] == "unsupportedCommand"


def test_a_binary_frame_is_answered_or_closed_cleanly(rig):
    client = rig.connect()
    client.send_raw(json.dumps(STATUS).encode())
    try:
        answer = client.take(lambda m: m["header"]["requestId"] in (0, 1) and m["header"]["type"] == "acknowledge")
        if answer["header"].get("status") is None:
            assert client.completion(1)["header"]["completionCode"] == "success"
        else:
            assert answer["header"].get("status") == "invalidMessage"
    except websockets.ConnectionClosed as closed:
        assert closed.code == 1003, f"closed with {closed.code}"
    serves(rig)


def test_a_thousand_queued_commands_past_the_limit_are_refused(rig):
    client = rig.connect()
    try:
        fill_and_cancel(client)
    finally:
        client.close()  # a disconnect cancels what is left


def fill_and_cancel(client):
    blocker = client.send("Keyboard.PinEntry", {"maxLen": 4, "activeKeys": {"enter": {"terminate": True}}},
                          request_id=1)
    client.acknowledge(blocker)
    for request_id in range(2, 1002):
        client.send("Keyboard.Reset", request_id=request_id)
    statuses = {}
    for request_id in range(2, 1002):
        statuses[request_id] = client.acknowledge(request_id, timeout=30)["header"].get("status")
    accepted = [r for r, s in statuses.items() if s is None]
    refused = [r for r, s in statuses.items() if s is not None]
    assert {statuses[r] for r in refused} == {"tooManyRequests"}
    assert len(accepted) in (99, 100), "at most 100 commands wait or run on one connection"
    assert accepted == list(range(2, 2 + len(accepted))), "the first ones are taken, in order"
    # At the limit, what is answered at once is still taken; what would wait is not.
    for request_id, name in enumerate(["Common.Status", "Common.Capabilities", "Common.SetVersions",
                                       "Keyboard.GetLayout", "KeyManagement.GetKeyDetail"], start=4001):
        client.command(name, request_id=request_id)  # accepted, and completed at once
    refused = client.send("Keyboard.Reset", request_id=4000)
    assert client.acknowledge(refused)["header"].get("status") == "tooManyRequests"
    # Everything taken completes exactly once, here by a Cancel of all.
    assert client.command("Common.Cancel", {}, request_id=5000).code == "success"
    for request_id in [blocker] + accepted:
        assert client.completion(request_id, timeout=30)["header"]["completionCode"] == "canceled"
    assert client.command("Common.Status", request_id=5001).code == "success"


def raw_websocket(rig, service="qxepp", receive_buffer=None):
    """A TCP connection through the WebSocket handshake, for clients that misbehave; `receive_buffer`
    shrinks what the kernel takes in for it, so that answers it leaves unread back up sooner."""
    address = urlparse(rig.uri(service))
    connection = socket.socket()
    connection.settimeout(WAIT)
    if receive_buffer:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    connection.connect((address.hostname, address.port))
    key = base64.b64encode(os.urandom(16)).decode()
    connection.sendall((f"GET {address.path} HTTP/1.1\r\nHost: {address.netloc}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                       .encode())
    reply = b""
    while b"\r\n\r\n" not in reply:
        chunk = connection.recv(4096)
        assert chunk, "the service closed during the handshake"
        reply += chunk
    assert reply.startswith(b"HTTP/1.1 101"), reply
    return connection


def frame(text: bytes):
    """A masked text frame, as a client must send it."""
    mask = os.urandom(4)
    length = len(text)
    head = bytes([0x81]) + (bytes([0x80 | length]) if length < 126 else bytes([0x80 | 126]) + struct.pack(">H", length))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text))


def test_a_client_that_never_reads_holds_up_nobody(rig):
    stuck = raw_websocket(rig)
    stuck.setblocking(False)
    message = frame(json.dumps(STATUS).encode())
    sent_until = time.monotonic() + 5
    sent = 0
    while time.monotonic() < sent_until and sent < 20000:
        try:
            stuck.send(message)
            sent += 1
        except BlockingIOError:
            break  # the service stopped reading it: its answers back up, as they should
        except OSError:
            break  # or it dropped the client
    started = time.monotonic()
    serves(rig)
    assert time.monotonic() - started < WAIT
    stuck.close()
    serves(rig)


@pytest.mark.parametrize("how", ["handshake half sent", "frame half sent", "write side shut after a command"])
def test_a_half_open_connection_holds_up_nobody(rig, how):
    if how == "handshake half sent":
        address = urlparse(rig.uri("qxepp"))
        half = socket.create_connection((address.hostname, address.port), timeout=WAIT)
        half.sendall(f"GET {address.path} HTTP/1.1\r\nHost: {address.netloc}\r\nUpg".encode())
    elif how == "frame half sent":
        half = raw_websocket(rig)
        half.sendall(frame(json.dumps(STATUS).encode())[:20])
    else:
        half = raw_websocket(rig)
        half.sendall(frame(json.dumps(STATUS).encode()))
        half.shutdown(socket.SHUT_WR)
    serves(rig)
    half.close()
    serves(rig)


@pytest.mark.parametrize("timeout", [10 ** 13, 2 ** 63 - 1])
def test_a_timeout_beyond_the_clocks_range_is_a_long_one(rig, timeout):
    assert rig.connect().command("Keyboard.Reset", timeout=timeout).code == "success"


def plain_tcp(rig):
    address = urlparse(rig.uri("qxepp"))
    return socket.create_connection((address.hostname, address.port), timeout=WAIT)


def leave_when_closed(connection):
    """The client's side of a close the service starts: it reads to the end, then closes."""
    connection.shutdown(socket.SHUT_WR)
    while connection.recv(4096):
        pass
    connection.close()


def over_the_limit(rig):
    client = raw_websocket(rig)
    client.sendall(bytes([0x81, 0x80 | 127]) + (2 * 1024 * 1024).to_bytes(8, "big") + os.urandom(4))
    return client, leave_when_closed


def unmasked(rig):
    client = raw_websocket(rig)
    client.sendall(bytes([0x81, 2]) + b"{}")
    return client, leave_when_closed


def not_http(rig):
    client = plain_tcp(rig)
    client.sendall(b"HELLO THERE\r\n\r\n")
    return client, leave_when_closed


def cut_short(rig):
    client = plain_tcp(rig)
    client.sendall(b"GET /xfs4iot/v1.0 HTTP/1.1\r\nHost: local")
    return client, leave_when_closed


def reset(rig):
    client = raw_websocket(rig)
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    return client, socket.socket.close


def closes_as_it_should(rig):
    client = raw_websocket(rig)
    client.sendall(frame(json.dumps(STATUS).encode()))
    close = bytes([0x88, 0x82]) + b"\0\0\0\0" + struct.pack(">H", 1000)
    return client, lambda connection: (connection.sendall(close), leave_when_closed(connection))


def hangs_up(rig):
    return raw_websocket(rig), leave_when_closed


# Each way a client can break the rules or break off, and the step and reason of the one line the
# service logs for its connection; None where the client leaves as it may, and nothing is logged.
NETWORK_FAULTS = {
    "a message over the limit": (over_the_limit,
                                 "reading a message: The WebSocket message exceeded the locally configured limit"),
    "an unmasked frame": (unmasked, "reading a message: The WebSocket frame was unmasked"),
    "a request that is not HTTP": (not_http, "reading the HTTP request: bad target"),
    "a request cut short": (cut_short, "reading the HTTP request: partial message"),
    "a reset": (reset, "reading a message: Connection reset by peer"),
    "a close as it should be": (closes_as_it_should, None),
    "a hang-up without a close": (hangs_up, None),
}


@pytest.mark.parametrize("act, said", NETWORK_FAULTS.values(), ids=NETWORK_FAULTS.keys())
def test_a_network_error_is_logged_once_with_its_connection_step_and_reason(rig, act, said):
    client, leave = act(rig)
    port = client.getsockname()[1]
    leave(client)
    mine = f"qx-xfs4iot: connection from 127.0.0.1 port {port}: "
    lines = lambda: [line for line in rig.service_log().splitlines() if line.startswith(mine)]
    deadline = time.monotonic() + WAIT
    while said and not lines():
        assert time.monotonic() < deadline, f"no line for the connection in {rig.service_log()}"
        time.sleep(0.01)  # polling the service's log for its line, not waiting for a fixed time
    serves(rig)  # the network thread has gone on past the connection's end
    assert lines() == ([mine + said] if said else [])
