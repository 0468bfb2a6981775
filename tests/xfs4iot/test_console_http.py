# SPDX-License-Identifier: Apache-2.0
"""The console's files over plain HTTP on the service's port: what is served, with which headers, and
what is refused (paths out of the folder, links, other methods, oversized requests) while the
WebSocket clients go on being served; requests under names that are not the service's (a site's own
name pointed at this machine); and WebSockets opened by pages of other origins."""
import json
import socket
import ssl
import subprocess

import pytest
import websockets

from conftest import SERVICE, WAIT, _make_rig
from test_tls import certificate  # noqa: F401  (a fixture)

SECRET = "outside the console folder"


@pytest.fixture(scope="module")
def console_dir(tmp_path_factory):
    """A small console folder with a link to a file and to a folder outside it."""
    root = tmp_path_factory.mktemp("http")
    outside = root / "outside"
    (outside / "folder").mkdir(parents=True)
    (outside / "secret.html").write_text(SECRET)
    (outside / "folder" / "page.html").write_text(SECRET)
    console = root / "console"
    (console / "js").mkdir(parents=True)
    (console / "index.html").write_text("<!doctype html><title>index</title>")
    (console / "style.css").write_text("body {}")
    (console / "js" / "app.js").write_text("export const a = 1;")
    (console / "logo.svg").write_text("<svg xmlns='http://www.w3.org/2000/svg'/>")
    (console / "notes.md").write_text("not a file type of the console")
    (console / ".hidden.html").write_text("hidden")
    (console / "link.html").symlink_to(outside / "secret.html")
    (console / "linked").symlink_to(outside / "folder")
    (console / "js" / "inner.js").symlink_to(console / "js" / "app.js")
    return console


@pytest.fixture(scope="module")
def served(loop, console_dir):
    rig = _make_rig(loop, ("--console-dir", str(console_dir)))
    yield rig
    rig.close()


def exchange(port, request: bytes, tls_context=None, address="127.0.0.1"):
    """One raw request; the status, the headers (lower-case names) and the body. The service closes after it."""
    with socket.create_connection((address, port), timeout=WAIT) as raw:
        stream = tls_context.wrap_socket(raw, server_hostname="127.0.0.1") if tls_context else raw
        stream.sendall(request)
        answer = b""
        while chunk := stream.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


def get(port, target, method="GET", extra=b"", tls_context=None):
    request = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode() + extra + b"\r\n"
    return exchange(port, request, tls_context)


SERVED = {
    "root is the index": ("/", "text/html; charset=utf-8", b"<title>index</title>"),
    "page": ("/index.html", "text/html; charset=utf-8", b"<title>index</title>"),
    "style": ("/style.css", "text/css; charset=utf-8", b"body {}"),
    "module": ("/js/app.js", "text/javascript; charset=utf-8", b"export const a"),
    "picture": ("/logo.svg", "image/svg+xml", b"<svg"),
    "query ignored": ("/js/app.js?v=2", "text/javascript; charset=utf-8", b"export const a"),
}


@pytest.mark.parametrize("target, content_type, start", SERVED.values(), ids=SERVED.keys())
def test_files_are_served_with_their_type_and_a_strict_policy(served, target, content_type, start):
    status, headers, body = get(served.port, target)
    assert status == 200
    assert headers["content-type"] == content_type
    assert start in body and int(headers["content-length"]) == len(body)
    policy = headers["content-security-policy"]
    directives = dict(d.strip().split(" ", 1) for d in policy.split(";"))
    assert directives["default-src"] == "'none'"
    assert directives["script-src"] == "'self'" and directives["style-src"] == "'self'"
    assert directives["connect-src"] == f"'self' ws://127.0.0.1:{served.port}"
    assert "unsafe" not in policy
    assert headers["cache-control"] == "no-store"
    assert headers["x-content-type-options"] == "nosniff"


REFUSED = {
    "unknown file": ("/nosuch.html", 404),
    "file type not served": ("/notes.md", 404),
    "a folder": ("/js", 404),
    "link to a file outside": ("/link.html", 404),
    "link to a folder outside": ("/linked/page.html", 404),
    "link inside the folder": ("/js/inner.js", 404),
    "dot-dot": ("/../secret.html", 400),
    "dot-dot inside": ("/js/../index.html", 400),
    "encoded dot-dot": ("/%2e%2e/secret.html", 400),
    "encoded dot-dot, capitals": ("/%2E%2E/outside/secret.html", 400),
    "encoded slash": ("/js%2fapp.js", 400),
    "hidden file": ("/.hidden.html", 400),
    "empty segment": ("/js//app.js", 400),
    "backslash": ("/js\\app.js", 400),
    "absolute form": ("http://127.0.0.1/index.html", 400),
    "services path without upgrade": ("/xfs4iot/v1.0", 400),
}


@pytest.mark.parametrize("target, status", REFUSED.values(), ids=REFUSED.keys())
def test_paths_outside_the_console_are_refused(served, target, status):
    answer, headers, body = get(served.port, target)
    assert answer == status, body
    assert SECRET.encode() not in body
    assert headers["x-content-type-options"] == "nosniff"


def test_head_gives_the_headers_of_get_without_the_body(served):
    _, got, body = get(served.port, "/index.html")
    status, headers, empty = get(served.port, "/index.html", method="HEAD")
    assert status == 200 and empty == b""
    assert headers["content-length"] == str(len(body))
    assert {k: v for k, v in headers.items() if k != "date"} == {k: v for k, v in got.items() if k != "date"}


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "OPTIONS", "PATCH"])
def test_other_methods_are_not_allowed(served, method):
    status, headers, _ = get(served.port, "/index.html", method=method)
    assert status == 405
    assert headers["allow"] == "GET, HEAD"


LIMITS = {
    # The request target is limited to 2048 bytes, the request line and fields together to 16 KiB.
    "target at the limit": ("/" + "a" * 2042 + ".html", b"", 404),
    "target over the limit": ("/" + "a" * 2043 + ".html", b"", 414),
    "one large field": ("/index.html", b"X-Big: " + b"b" * 17000 + b"\r\n", 431),
    "many fields": ("/index.html", b"".join(b"X-F%d: %s\r\n" % (i, b"c" * 90) for i in range(200)), 431),
    "long line": ("/" + "a" * 17000, b"", 431),
}


@pytest.mark.parametrize("target, extra, status", LIMITS.values(), ids=LIMITS.keys())
def test_oversized_requests_are_refused_and_websocket_clients_go_on(served, target, extra, status):
    before = served.connect()
    assert get(served.port, target, extra=extra)[0] == status
    assert before.command("Common.Status").code == "success"
    assert served.connect().command("Common.Status").code == "success"


def test_the_build_serves_the_console_beside_the_service(rig):
    status, headers, body = get(rig.port, "/")
    assert status == 200 and b'<script type="module" src="/js/main.js">' in body
    assert get(rig.port, "/js/main.js")[0] == 200


def test_over_tls_the_page_is_https_and_connects_with_wss(make_rig, certificate):  # noqa: F811
    cert, key = certificate
    trusting = ssl.create_default_context(cafile=str(cert))
    rig = make_rig("--tls-cert", str(cert), "--tls-key", str(key), client_options={"ssl": trusting})
    status, headers, _ = get(rig.port, "/", tls_context=trusting)
    assert status == 200
    assert f"connect-src 'self' wss://127.0.0.1:{rig.port};" in headers["content-security-policy"]


ORIGINS = {
    "no origin (a program)": (None, True),
    "the service's own page": ("http://127.0.0.1:{port}", True),
    "its page under localhost": ("http://localhost:{port}", True),
    "its page under [::1]": ("http://[::1]:{port}", True),
    "its page, letter case": ("HTTP://LocalHost:{port}", True),
    "another site": ("http://evil.example", False),
    "another site on the service's port": ("http://evil.example:{port}", False),
    "another port of the same host": ("http://127.0.0.1:1", False),
    "the same host on the default port": ("http://127.0.0.1", False),
    "https for a plain service": ("https://127.0.0.1:{port}", False),
    "a path after the origin": ("http://127.0.0.1:{port}/", False),
    "a sandboxed page": ("null", False),
}


def check_page_opens(rig, origin, allowed):
    """A WebSocket from a page of this origin ({port} filled in) is served, or refused with 403."""
    options = {} if origin is None else {"origin": origin.format(port=rig.port)}
    if allowed:
        assert rig.connect(**options).command("Common.Status").code == "success"
    else:
        with pytest.raises(websockets.exceptions.InvalidStatusCode) as refused:
            rig.connect(**options)
        assert refused.value.status_code == 403


@pytest.mark.parametrize("origin, allowed", ORIGINS.values(), ids=ORIGINS.keys())
def test_only_the_services_own_pages_may_open_a_websocket(served, origin, allowed):
    check_page_opens(served, origin, allowed)


# ---- Applications' pages let in with --allow-origin ------------------------------------------

ALLOWED = ["http://localhost:8080", "null", "HTTPS://App.Example"]  # as an administrator may write them


@pytest.fixture(scope="module")
def allowing(loop, console_dir):
    extra = [arg for origin in ALLOWED for arg in ("--allow-origin", origin)]
    rig = _make_rig(loop, ("--console-dir", str(console_dir), *extra))
    yield rig
    rig.close()


APPLICATIONS = {
    "an allowed application": ("http://localhost:8080", True),
    "letter case, as for the service's own pages": ("HTTP://LOCALHOST:8080", True),
    "another port": ("http://localhost:8081", False),
    "the same host on the default port": ("http://localhost", False),
    "https for an http application": ("https://localhost:8080", False),
    "a page from a file, allowed by name": ("null", True),
    "null in capitals": ("NULL", False),
    "an https application": ("https://app.example", True),
    "the same with its default port written": ("https://app.example:443", True),
    "the same host over http": ("http://app.example", False),
    "a path after an allowed origin": ("http://localhost:8080/atm", False),
    "the service's own page, as before": ("http://127.0.0.1:{port}", True),
    "another site, as before": ("http://evil.example", False),
}


@pytest.mark.parametrize("origin, allowed", APPLICATIONS.values(), ids=APPLICATIONS.keys())
def test_pages_of_allowed_origins_may_open_a_websocket(allowing, origin, allowed):
    check_page_opens(allowing, origin, allowed)


@pytest.mark.parametrize("rig_name, origins", [
    ("served", []),
    ("allowing", ["http://localhost:8080", "null", "https://app.example"]),
])
def test_the_console_is_told_which_pages_are_let_in(request, rig_name, origins):
    status, headers, body = get(request.getfixturevalue(rig_name).port, "/allowed-origins.json")
    assert status == 200 and headers["content-type"] == "application/json"
    assert json.loads(body) == {"allowedOrigins": origins}


@pytest.mark.parametrize("origin", ["localhost:8080", "http://localhost:8080/atm", "ftp://localhost", "*",
                                    "http://", "NULL"])
def test_an_origin_that_no_browser_writes_is_refused_at_start(origin):
    done = subprocess.run([str(SERVICE), "--allow-origin", origin], capture_output=True, text=True, timeout=WAIT)
    assert done.returncode != 0
    assert "is not an origin" in done.stderr + done.stdout


# ---- Names: what a Host field and an Origin may give ---------------------------------------

PUBLIC_HOST = "Pad.Example"  # as an administrator may write it; names are matched in any letter case


@pytest.fixture(scope="module")
def named(loop, console_dir):
    """The service on 127.0.0.2 (a loopback address that is not one of the loopback literals), with a public name."""
    rig = _make_rig(loop, ("--console-dir", str(console_dir), "--public-host", PUBLIC_HOST), host="127.0.0.2")
    yield rig
    rig.close()


def request_with(rig, hosts, extra=b""):
    """GET / with these Host fields ({port} and {other} filled in) sent to the service's own address."""
    fields = b"".join(b"Host: %s\r\n" % host.format(port=rig.port, other=rig.port + 1).encode() for host in hosts)
    return exchange(rig.port, b"GET / HTTP/1.1\r\n" + fields + extra + b"\r\n", address=rig.host)


# Each case: the Host fields of the request, and the status it gets (200: the console is served).
HOSTS = {
    "the listen address": (["127.0.0.2:{port}"], 200),
    "the listen address without port": (["127.0.0.2"], 200),
    "127.0.0.1": (["127.0.0.1:{port}"], 200),
    "127.0.0.1 without port": (["127.0.0.1"], 200),
    "[::1]": (["[::1]:{port}"], 200),
    "[::1] without port": (["[::1]"], 200),
    "localhost": (["localhost:{port}"], 200),
    "localhost, letter case": (["LocalHost:{port}"], 200),
    "the public host": (["pad.example:{port}"], 200),
    "the public host, capitals": (["PAD.EXAMPLE"], 200),
    "rebinding: a site's own name": (["evil.example:{port}"], 421),
    "a name that begins as localhost": (["localhost.evil.example:{port}"], 421),
    "the public host under another domain": (["pad.example.evil.example:{port}"], 421),
    "another port": (["127.0.0.2:{other}"], 421),
    "another loopback address": (["127.0.0.3:{port}"], 421),
    "an IPv6 address without brackets": (["::1"], 421),
    "an unclosed bracket": (["[::1:{port}"], 421),
    "user information": (["evil@localhost:{port}"], 421),
    "empty": ([""], 421),
    "no Host": ([], 400),
    "two Host fields": (["localhost:{port}", "evil.example:{port}"], 400),
}


@pytest.mark.parametrize("hosts, status", HOSTS.values(), ids=HOSTS.keys())
def test_only_requests_naming_the_service_are_served(named, hosts, status):
    answer, headers, body = request_with(named, hosts)
    assert answer == status, body
    if status != 200:
        assert b"<title>index</title>" not in body
        assert headers["x-content-type-options"] == "nosniff"


def upgrade_status(rig, host, origin):
    """The status of a WebSocket upgrade with this Host and Origin (101: upgraded)."""
    fields = f"Host: {host}\r\n" + (f"Origin: {origin}\r\n" if origin else "")
    request = (f"GET /xfs4iot/v1.0/qxepp HTTP/1.1\r\n{fields}Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n").encode()
    with socket.create_connection((rig.host, rig.port), timeout=WAIT) as raw:
        raw.sendall(request)
        head = b""
        while b"\r\n\r\n" not in head and (chunk := raw.recv(4096)):
            head += chunk
    return int(head.split()[1])


# Each case: the Host and the Origin of an upgrade ({port} and {other} filled in), and its status.
PAGES = {
    "rebinding: the site's own name in both": ("evil.example:{port}", "http://evil.example:{port}", 421),
    "rebinding without an origin": ("evil.example:{port}", None, 421),
    "the page under the listen address": ("127.0.0.2:{port}", "http://127.0.0.2:{port}", 101),
    "the page under localhost, the socket to the address": ("127.0.0.2:{port}", "http://localhost:{port}", 101),
    "the page under the public host": ("pad.example:{port}", "http://pad.example:{port}", 101),
    "another site to the public host": ("pad.example:{port}", "http://evil.example:{port}", 403),
    "the public host on another port": ("pad.example:{port}", "http://pad.example:{other}", 403),
}


@pytest.mark.parametrize("host, origin, status", PAGES.values(), ids=PAGES.keys())
def test_a_rebinding_page_cannot_open_a_websocket(named, host, origin, status):
    fill = {"port": named.port, "other": named.port + 1}
    assert upgrade_status(named, host.format(**fill), origin and origin.format(**fill)) == status
