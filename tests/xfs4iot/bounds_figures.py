# SPDX-License-Identifier: Apache-2.0
"""Figures of the service's bounds under heavy abuse, printed, nothing asserted (the tests in
test_bounds.py assert the bounds themselves):

- the deepest message taken, the first refused, and whether the service lives after a message of
  400,000 levels;
- the service's memory while 4 clients that never read each send ~250 MiB of long command names,
  and another client's Status latency meanwhile;
- 10,000 WebSocket upgrades against a limit of 1,024 descriptors (served, refused 503, unanswered),
  then connections that send nothing until the descriptors run out: the service's CPU meanwhile,
  and whether it serves again once they close.

Run: QX_BIN_DIR=build/release/bin /usr/bin/python3 tests/xfs4iot/bounds_figures.py [--flood-mib 250]
"""
import argparse
import json
import os
import resource
import socket
import statistics
import sys
import threading
import time
from pathlib import Path
from urllib.parse import urlparse

sys.path.insert(0, str(Path(__file__).resolve().parent))
import conftest  # noqa: E402
from test_bad_input import STATUS, nested, raw_websocket  # noqa: E402
from test_bounds import big_frame, cpu_seconds, vm_kib  # noqa: E402


def upgrade_status(address, timeout=2.0):
    """Opens a WebSocket upgrade; (the HTTP status or None when unanswered, the socket)."""
    connection = socket.create_connection((address.hostname, address.port), timeout=timeout)
    connection.sendall((f"GET {address.path} HTTP/1.1\r\nHost: {address.netloc}\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
    reply = b""
    try:
        while b"\r\n\r\n" not in reply:
            chunk = connection.recv(4096)
            if not chunk:
                break
            reply += chunk
        return (int(reply.split()[1]) if reply else None), connection
    except socket.timeout:
        return None, connection


def alive(rig):
    try:
        client = conftest.Client(rig.loop, rig.uri("qxepp"))
        code = client.command("Common.Status").code
        client.close()
        return code == "success"
    except Exception as failure:  # noqa: BLE001 - a figure, not a test
        return f"no ({failure.__class__.__name__})"


def deep_message(loop):
    rig = conftest._make_rig(loop)
    try:
        client = rig.connect()
        verdicts = {}
        for levels in range(28, 34):
            client.send_raw(nested(STATUS["header"], '{"x": {}}', levels))
            verdicts[levels + 2] = client.acknowledge(1)["header"].get("status") or "taken"
            if verdicts[levels + 2] == "taken":
                client.completion(1)
        refused = [depth for depth, verdict in verdicts.items() if verdict != "taken"]
        print(f"deep message: refused from {min(refused)} levels ({verdicts[min(refused)]})" if refused
              else f"deep message: every depth up to {max(verdicts)} levels taken")
        try:
            client.send_raw(nested(STATUS["header"], '{"x": {}}', 400_000))
            answer = client.acknowledge(1)["header"].get("status")
        except Exception as failure:  # noqa: BLE001
            answer = f"no answer ({failure.__class__.__name__})"
        print(f"  400,000 levels (800 KB): {answer}; the service lives: {alive(rig)}, "
              f"exit status {rig.service.poll()}")
    finally:
        rig.close()


def flood(loop, mib_each):
    rig = conftest._make_rig(loop, service_env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"})
    try:
        pid = rig.service.pid
        before = vm_kib(pid, "VmRSS")
        name_bytes = 900_000
        messages = mib_each * 1024 * 1024 // name_bytes
        latencies, stop = [], threading.Event()

        def ask_status():
            client = conftest.Client(rig.loop, rig.uri("qxepp"))
            while not stop.is_set():
                started = time.monotonic()
                client.command("Common.Status")
                latencies.append(time.monotonic() - started)
            client.close()

        def send_names(number):
            sender = raw_websocket(rig)
            sender.settimeout(60)
            for request_id in range(messages):
                head = {"name": "N" * name_bytes, "requestId": request_id + 1, "type": "command", "version": "2.0"}
                try:
                    sender.sendall(big_frame(json.dumps({"header": head, "payload": {}}).encode()))
                except OSError as failure:
                    sent[number] = f"{request_id} then {failure.__class__.__name__}"
                    return
            sent[number] = messages
            held.append(sender)

        sent, held, peak = {}, [], [before]
        statuses = threading.Thread(target=ask_status)
        statuses.start()
        started = time.monotonic()
        senders = [threading.Thread(target=send_names, args=(n,)) for n in range(4)]
        for thread in senders:
            thread.start()
        while any(thread.is_alive() for thread in senders):
            peak.append(vm_kib(pid, "VmRSS"))
            time.sleep(0.05)  # sampling the service's memory while the clients send
        elapsed = time.monotonic() - started
        stop.set()
        statuses.join()
        print(f"4 clients that never read, each sending {messages} names of {name_bytes:,} bytes "
              f"(~{messages * name_bytes / 2**20:.0f} MiB) in {elapsed:.1f} s; sent: {list(sent.values())}")
        print(f"  service VmRSS: before {before / 1024:.1f} MiB, highest sampled {max(peak) / 1024:.1f} MiB, "
              f"VmHWM {vm_kib(pid, 'VmHWM') / 1024:.1f} MiB, after {vm_kib(pid, 'VmRSS') / 1024:.1f} MiB")
        if latencies:
            ordered = sorted(latencies)
            print(f"  another client's Status meanwhile: {len(ordered)} answers, p50 "
                  f"{statistics.median(ordered) * 1000:.1f} ms, p99 {ordered[int(0.99 * (len(ordered) - 1))] * 1000:.1f} ms")
        log = rig.service_log()
        print(f"  service log: {len(log.encode()):,} bytes, longest line {max(map(len, log.split(chr(10)))):,}")
        for connection in held:
            connection.close()
    finally:
        rig.close()


def descriptors(loop, attempts=10_000, limit=1024):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 3 * limit + attempts), hard))
    rig = conftest._make_rig(loop, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    try:
        pid = rig.service.pid
        address = urlparse(rig.uri("qxepp"))
        counts, kept = {"served": 0, "refused 503": 0, "unanswered": 0, "other": 0}, []
        cpu, started = cpu_seconds(pid), time.monotonic()
        for _ in range(attempts):
            status, connection = upgrade_status(address)
            key = {101: "served", 503: "refused 503", None: "unanswered"}.get(status, "other")
            counts[key] += 1
            if status == 101:
                kept.append(connection)
            else:
                connection.close()
        spent, elapsed = cpu_seconds(pid) - cpu, time.monotonic() - started
        print(f"{attempts:,} upgrades kept open against {limit:,} descriptors: {counts}; "
              f"{elapsed:.1f} s, service CPU {spent:.2f} s")
        silent = []
        for _ in range(2 * limit):
            silent.append(socket.create_connection((address.hostname, address.port), timeout=5))
        cpu = cpu_seconds(pid)
        time.sleep(3)  # the span over which the service's CPU time is measured
        spent = cpu_seconds(pid) - cpu
        print(f"  then {2 * limit:,} connections that send nothing: service CPU {spent:.2f} s in 3 s "
              f"({100 * spent / 3:.0f} % of a core); sessions kept answer: {kept_answer(kept)}")
        for connection in silent + kept:
            connection.close()
        served = time.monotonic()
        print(f"  once they close, a new client is served: {alive(rig)} (after {time.monotonic() - served:.1f} s)")
        lines = [line for line in rig.service_log().split("\n") if line.startswith("qx-xfs4iot:")]
        print("  its log:", *(f"    {line}" for line in lines), sep="\n")
    finally:
        rig.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


def kept_answer(kept):
    if not kept:
        return "none kept"
    answered = 0
    for probe in kept:
        probe.sendall(big_frame(json.dumps(STATUS).encode()))
        reply = b""
        try:
            while b"acknowledge" not in reply:
                reply += probe.recv(4096)
            answered += 1
        except OSError:
            pass
    return f"{answered} of {len(kept)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--flood-mib", type=int, default=250, help="MiB of names each of the 4 clients sends")
    parser.add_argument("--attempts", type=int, default=10_000, help="WebSocket upgrades against the limit")
    arguments = parser.parse_args()
    loop = conftest.Loop()
    try:
        deep_message(loop)
        flood(loop, arguments.flood_mib)
        descriptors(loop, arguments.attempts)
    finally:
        loop.close()


if __name__ == "__main__":
    main()
