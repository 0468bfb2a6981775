# SPDX-License-Identifier: Apache-2.0
"""What the service tells whoever runs an estate: its figures as Debian's Prometheus scrapes them,
with nothing secret in them, and its entries in the systemd journal (a stand-in journal socket
in a mount namespace of the test's own)."""
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import conftest
from conftest import WAIT, b64, free_tcp_port, stop
from keys import MASTERS, WORKING, load_all

PROMETHEUS = Path("/usr/bin/prometheus")
ACCOUNT = "401234567890"
PIN = "5791"
MAC_DATA = bytes.fromhex("4E6F7420612073656372657421")
MACS = 3
STATUS_POLLS = 4


def fetch(url, host=None):
    request = urllib.request.Request(url, headers={"Host": host} if host else {})
    with urllib.request.urlopen(request, timeout=WAIT) as answer:
        return answer.read().decode()


def control(rig):
    """The --sim pad's own control socket, in the service's state folder."""
    pad = conftest.Simulator(rig.state_dir, rig.env)
    pad.control = rig.state_dir / "sim-control.sock"
    return pad


@pytest.fixture
def figures_rig(make_rig):
    """A service with its own simulator (--sim) and its figures on a port of their own."""
    rig = make_rig()
    rig.pad.stop()
    assert stop(rig.service) == 0
    rig.metrics_port = free_tcp_port()
    rig.start_service(("--sim", "--metrics-listen", f"127.0.0.1:{rig.metrics_port}"))
    rig.metrics = f"http://127.0.0.1:{rig.metrics_port}/metrics"
    return rig


def run_session(rig):
    """Key imports, a PIN entry and its block, MACs, Status polls and a made-up command; what the
    client measured of the MACs' round trips."""
    client = rig.connect()
    imported = load_all(client)
    pad = control(rig)
    entry = client.send("Keyboard.PinEntry", {"minLen": 4, "maxLen": 6, "activeKeys": {
        **{d: {} for d in ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]},
        "enter": {"terminate": True}}})
    pad.wait_status(lambda s: s["pin-entry"] != "idle")
    assert pad.say(f"keys {PIN}").startswith("ok")
    assert pad.say("key confirm").startswith("ok")
    assert client.completion(entry)["payload"]["completion"] == "enter"
    block = client.command("PinPad.GetPinBlock", {"customerData": ACCOUNT, "format": "iso0", "key": "PINKEY"})
    assert block.code == "success"
    round_trips = []
    for _ in range(MACS):
        started = time.monotonic()
        assert client.command("Crypto.GenerateAuthentication", {"key": "MACX919", "data": b64(MAC_DATA)}).code == "success"
        round_trips.append(time.monotonic() - started)
    for _ in range(STATUS_POLLS):
        client.command("Common.Status")
    assert client.command("Keyboard.MadeUpCommand").code == "unsupportedCommand"
    kcvs = {result.payload["verificationData"] for result in imported.values()}
    return round_trips, kcvs


class Prometheus:
    """Debian's Prometheus server on a loopback port of its own, scraping the service every second."""

    def __init__(self, folder: Path, target: str):
        folder.mkdir()
        config = folder / "prometheus.yml"
        config.write_text(
            "global: {scrape_interval: 1s, evaluation_interval: 1s}\n"
            "scrape_configs:\n"
            f"  - job_name: qx-xfs4iot\n    static_configs: [{{targets: ['{target}']}}]\n")
        self.url = f"http://127.0.0.1:{free_tcp_port()}"
        self.process = subprocess.Popen(
            [str(PROMETHEUS), f"--config.file={config}", f"--storage.tsdb.path={folder / 'data'}",
             f"--web.listen-address={self.url[len('http://'):]}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(folder / "prometheus.log", "wb"))

    def query(self, expression):
        """The instant vector's samples, as {frozen labels: value}."""
        url = f"{self.url}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
        answer = json.loads(fetch(url))
        assert answer["status"] == "success", answer
        return {tuple(sorted(s["metric"].items())): float(s["value"][1]) for s in answer["data"]["result"]}

    def wait_for(self, expression, predicate, timeout=30):
        deadline = time.monotonic() + timeout
        seen = None
        while time.monotonic() < deadline:
            try:
                seen = self.query(expression)
                if predicate(seen):
                    return seen
            except OSError:
                pass  # not listening yet
            time.sleep(0.2)  # polling Prometheus, not waiting for a fixed time
        raise AssertionError(f"{expression}: {seen}")

    def close(self):
        stop(self.process)


@pytest.fixture
def prometheus(figures_rig):
    if not PROMETHEUS.exists():
        pytest.fail("Debian's prometheus package is needed (scripts/install-packages.sh)")
    server = Prometheus(figures_rig.folder / "prometheus", f"127.0.0.1:{figures_rig.metrics_port}")
    yield server
    server.close()


def only_value(samples):
    """The one sample's value; None while Prometheus has none yet."""
    assert len(samples) <= 1, samples
    return next(iter(samples.values()), None)


def test_prometheus_scrapes_what_the_session_did(figures_rig, prometheus):
    rig = figures_rig
    prometheus.wait_for('up{job="qx-xfs4iot"}', lambda s: only_value(s) == 1)
    round_trips, _ = run_session(rig)
    counts = {  # command and completion: how many the session completed
        ("KeyManagement.ImportKey", "success"): len(MASTERS) + len(WORKING),
        ("Keyboard.PinEntry", "success"): 1,
        ("PinPad.GetPinBlock", "success"): 1,
        ("Crypto.GenerateAuthentication", "success"): MACS,
        ("unknown", "unsupportedCommand"): 1,
    }
    for (command, code), count in counts.items():
        prometheus.wait_for(f'qx_xfs4iot_commands_total{{command="{command}",code="{code}"}}',
                            lambda s, count=count: only_value(s) == count)
    prometheus.wait_for('qx_xfs4iot_pin_entries_total{ending="enter"}', lambda s: only_value(s) == 1)
    prometheus.wait_for('qx_xfs4iot_keys{loaded="yes"}', lambda s: sum(s.values()) == len(MASTERS) + len(WORKING))
    # The service's time for a MAC is within the client's round trip: its 99th percentile lies
    # at most at the top of the bucket that holds the slowest round trip.
    buckets = [0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60]
    top = next(b for b in buckets if b >= max(round_trips))
    p99 = only_value(prometheus.query(
        'histogram_quantile(0.99, qx_xfs4iot_command_duration_seconds_bucket{command="Crypto.GenerateAuthentication"})'))
    assert 0 < p99 <= top, (p99, round_trips)

    # The line pulled: the pad goes offline, Prometheus sees it, and the time since its last answer grows.
    prometheus.wait_for('qx_xfs4iot_device_state{state="online"}', lambda s: only_value(s) == 1)
    rig.service.send_signal(signal.SIGUSR1)
    prometheus.wait_for('qx_xfs4iot_device_state{state="offline"}', lambda s: only_value(s) == 1)
    prometheus.wait_for('qx_xfs4iot_pad_seconds_since_answer', lambda s: (only_value(s) or 0) > 1)
    prometheus.wait_for('qx_xfs4iot_pad_timeouts_total', lambda s: (only_value(s) or 0) >= 1)
    rig.service.send_signal(signal.SIGUSR2)
    prometheus.wait_for('qx_xfs4iot_pad_reopens_total', lambda s: only_value(s) == 1)


# A sample line: a name, its labels, a number.
SAMPLE = re.compile(r'^(?P<name>[a-z_][a-z0-9_]*)(\{(?P<labels>[^}]*)\})? (?P<value>[-+0-9.eE]+|NaN|[+-]Inf)$')
LABEL = re.compile(r'(?P<key>[a-z]+)="(?P<value>[^"]*)"')
# Every label value the figures may hold: words of the service's own.
LABEL_VALUE = re.compile(r"^([A-Z][A-Za-z]*\.[A-Za-z]+|[a-z][A-Za-z]*|[A-Z][0-9]|\+Inf|[0-9.]+)$")


def test_nothing_secret_is_in_the_figures(figures_rig):
    rig = figures_rig
    _, kcvs = run_session(rig)
    text = fetch(rig.metrics)
    for name in [*MASTERS, *WORKING]:
        assert name not in text, f"the key name {name} is in the figures"
    for kcv in kcvs:
        assert kcv not in text
    assert ACCOUNT not in text and MAC_DATA.hex().upper() not in text and b64(MAC_DATA) not in text
    assert "MadeUpCommand" not in text, "a name the client made up became a label"
    for line in text.splitlines():
        if not line or line.startswith("# "):
            continue
        sample = SAMPLE.match(line)
        assert sample, line
        for label in LABEL.finditer(sample["labels"] or ""):
            assert LABEL_VALUE.match(label["value"]), line
            assert PIN not in label["value"], line


def test_the_figures_port_keeps_the_service_gate(figures_rig):
    rig = figures_rig
    assert "qx_xfs4iot_device_state" in fetch(rig.metrics)
    for host, status in [("evil.example", 421), (f"127.0.0.1:{rig.metrics_port}", 200)]:
        try:
            fetch(rig.metrics, host=host)
            got = 200
        except urllib.error.HTTPError as error:
            got = error.code
        assert got == status, host
    with pytest.raises(urllib.error.HTTPError) as missing:
        fetch(f"http://127.0.0.1:{rig.metrics_port}/keys")
    assert missing.value.code == 404
    text = fetch(rig.metrics)
    assert 'qx_xfs4iot_connections_refused_total{reason="host"} 1' in text


@pytest.mark.parametrize("listen", ["0.0.0.0:9100", "127.0.0.1", "127.0.0.1:0", "localhost:9100"])
def test_the_figures_port_is_refused_where_it_would_be_open_or_unclear(make_rig, listen):
    rig = make_rig()
    assert stop(rig.service) == 0
    rig.launch_service(("--metrics-listen", listen))
    assert rig.service.wait(timeout=WAIT) != 0
    assert "--metrics-listen" in rig.service_log()


# ---- the journal -----------------------------------------------------------------------------

def journal_fields(datagram: bytes):
    """One entry of the journal's native protocol: NAME=value lines, or NAME, a length and the value."""
    fields, rest = {}, datagram
    while rest:
        line, _, after = rest.partition(b"\n")
        if b"=" in line:
            name, _, value = line.partition(b"=")
            fields[name.decode()] = value.decode()
            rest = after
        else:
            size = int.from_bytes(after[:8], "little")
            fields[line.decode()] = after[8:8 + size].decode()
            rest = after[8 + size + 1:]
    return fields


@pytest.fixture
def journal_rig(make_rig, monkeypatch):
    """The service with stderr on a stream systemd would have given it ($JOURNAL_STREAM names it), and a
    journal socket of the test's own at /run/systemd/journal/socket, in a mount namespace of its own."""
    if os.geteuid() != 0:
        pytest.skip("a mount namespace with a stand-in journal needs root (unshare -m)")
    folder = Path(tempfile.mkdtemp(prefix="qx_journal_"))
    journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    journal.bind(str(folder / "socket"))
    journal.settimeout(WAIT)
    wrapper = folder / "under-systemd"
    wrapper.write_text(
        "#!/bin/sh\n"
        # A root without systemd has no /run/systemd to mount over: then /run itself gets the tmpfs.
        f"exec unshare -m sh -c 'mount --make-rprivate / && "
        f"if [ -d /run/systemd ]; then mount -t tmpfs tmpfs /run/systemd; else mount -t tmpfs tmpfs /run; fi && "
        f"mkdir -p /run/systemd/journal && mount --bind {folder} /run/systemd/journal && "
        f"JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"' {conftest.SERVICE} \"$@\"\n")
    wrapper.chmod(0o755)
    monkeypatch.setattr(conftest, "SERVICE", wrapper)
    rig = make_rig()
    rig.journal = journal
    yield rig
    journal.close()


def next_entry(journal, predicate):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        entry = journal_fields(journal.recv(65536))
        if predicate(entry):
            return entry
    raise AssertionError("no such journal entry")


def test_under_systemd_each_command_and_state_change_is_a_journal_entry(journal_rig):
    rig = journal_rig
    client = rig.connect()
    data = b"journal-secret!!"
    # Ids no other client of the rig uses.
    sent = {
        "Common.Status": client.send("Common.Status", request_id=9001),
        "Crypto.GenerateAuthentication": client.send("Crypto.GenerateAuthentication",
                                                     {"key": "NOSUCHKEY", "data": b64(data)}, request_id=9002),
    }
    for command, request_id in sent.items():
        code = client.completion(request_id)["header"]["completionCode"]
        entry = next_entry(rig.journal, lambda e: e.get("QX_REQUEST_ID") == str(request_id))
        assert entry["QX_COMMAND"] == command and entry["QX_COMPLETION_CODE"] == code
        assert float(entry["QX_DURATION_SECONDS"]) >= 0
        assert entry["QX_CONNECTION"].startswith("127.0.0.1:")
        assert entry["QX_PEER_UID"] == str(os.geteuid())
        assert entry["PRIORITY"] == ("6" if code == "success" else "5")
        assert b64(data) not in json.dumps(entry) and "NOSUCHKEY" not in json.dumps(entry)
    rig.pad.stop()
    offline = next_entry(rig.journal, lambda e: "QX_DEVICE_STATE" in e)
    assert (offline["QX_DEVICE_STATE"], offline["PRIORITY"]) == ("offline", "4")
    # The command lines went to the journal, not twice to stderr.
    assert "Common.Status" not in rig.service_log()


# ---- the README's configuration for Prometheus ------------------------------------------------

def test_the_readmes_scrape_configuration_and_alert_rules_pass_promtool(tmp_path):
    promtool = PROMETHEUS.with_name("promtool")
    if not promtool.exists():
        pytest.fail("Debian's prometheus package is needed (scripts/install-packages.sh)")
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme.split("## Running an estate", 1)[1].split("\n## ", 1)[0]
    scrape, rules = re.findall(r"```yaml\n(.*?)```", section, re.S)
    (tmp_path / "rules.yml").write_text(rules)
    (tmp_path / "prometheus.yml").write_text(scrape + "rule_files: [rules.yml]\n")
    checked = subprocess.run([str(promtool), "check", "config", str(tmp_path / "prometheus.yml")],
                             capture_output=True, text=True, timeout=WAIT)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "SUCCESS: 3 rules found" in checked.stdout, checked.stdout


# ---- how PIN entries ended ---------------------------------------------------------------------

def pin_endings(rig):
    text = fetch(rig.metrics)
    return {m[1]: float(m[2]) for m in re.finditer(r'^qx_xfs4iot_pin_entries_total\{ending="(\w+)"\} (\S+)$', text, re.M)}


DIGIT_KEYS = {d: {} for d in ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]}
ENTRY = {"minLen": 4, "maxLen": 6, "activeKeys": {**DIGIT_KEYS, "enter": {"terminate": True},
                                                  "cancel": {"terminate": True}}}


def end_by_keys(*keys):
    def end(rig, client, pad, request_id):
        for key in keys:
            assert pad.say(f"keys {key}" if key.isdigit() else f"key {key}").startswith("ok")
    return end


def end_by_cancel(rig, client, pad, request_id):
    client.command("Common.Cancel", {"requestIds": [request_id]})


def end_by_leaving(rig, client, pad, request_id):
    client.close()


ENDINGS = {  # case: the entry's payload and header, how it is ended, the ending counted
    "enter": (ENTRY, {}, end_by_keys(PIN, "confirm"), "enter"),
    "auto": ({**ENTRY, "maxLen": 4, "autoEnd": True}, {}, end_by_keys(PIN), "auto"),
    "cancel key": (ENTRY, {}, end_by_keys("12", "cancel"), "cancel"),
    "Common.Cancel": (ENTRY, {}, end_by_cancel, "cancel"),
    "time-out": (ENTRY, {"timeout": 400}, end_by_keys(), "timeout"),
    "client gone": (ENTRY, {}, end_by_leaving, "disconnect"),
}


@pytest.mark.parametrize("case", ENDINGS)
def test_each_pin_entry_is_counted_by_how_it_ended(figures_rig, case):
    payload, header, end, ending = ENDINGS[case]
    rig = figures_rig
    pad = control(rig)
    before = pin_endings(rig)
    client = rig.connect()
    request_id = client.send("Keyboard.PinEntry", payload, **header)
    pad.wait_status(lambda s: s["pin-entry"] != "idle")
    end(rig, client, pad, request_id)
    expected = {**before, ending: before[ending] + 1}
    deadline = time.monotonic() + WAIT
    while (after := pin_endings(rig)) == before and time.monotonic() < deadline:
        time.sleep(0.05)  # polling the figures until the entry is counted
    assert after == expected
