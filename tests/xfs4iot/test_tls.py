# SPDX-License-Identifier: Apache-2.0
"""wss with a certificate the test makes itself; plain ws is kept to loopback."""
import ssl
import subprocess

import pytest

from conftest import SERVICE, WAIT, Client, free_tcp_port


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    cert, key = folder / "service.crt", folder / "service.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    key.chmod(0o600)
    return cert, key


def test_wss_is_served_to_a_client_that_checks_the_certificate(make_rig, certificate):
    cert, key = certificate
    trusting = ssl.create_default_context(cafile=str(cert))
    rig = make_rig("--tls-cert", str(cert), "--tls-key", str(key), client_options={"ssl": trusting})
    assert rig.publisher.startswith("wss://127.0.0.1:")
    publisher = rig.connect("", ssl=trusting)
    services = publisher.command("ServicePublisher.GetServices").payload["services"]
    assert all(s["serviceURI"].startswith("wss://") for s in services)
    assert rig.connect("qxepp", ssl=trusting).command("Common.Status").code == "success"
    # A client that does not trust the certificate refuses the service.
    with pytest.raises(ssl.SSLCertVerificationError):
        Client(rig.loop, rig.uri("qxepp"), ssl=ssl.create_default_context())
    # A plain client gets no service on the TLS port.
    with pytest.raises(Exception):
        plain = Client(rig.loop, rig.uri("qxepp").replace("wss://", "ws://"))
        plain.command("Common.Status")
    assert rig.connect("qxepp", ssl=trusting).command("Common.Status").code == "success"


def test_plain_ws_beyond_loopback_is_refused_at_start(loop, tmp_path):
    result = subprocess.run([str(SERVICE), "--listen", f"0.0.0.0:{free_tcp_port()}", "--state-dir", str(tmp_path)],
                            capture_output=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    assert result.returncode != 0
    assert b"listening on" not in result.stdout
    assert b"tls" in result.stderr.lower() or b"loopback" in result.stderr.lower(), result.stderr
