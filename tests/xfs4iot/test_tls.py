# SPDX-License-Identifier: Apache-2.0
"""wss with a certificate the test makes itself; plain ws is kept to loopback; beyond loopback a
client shows a certificate of the configured authority."""
import datetime
import ipaddress
import ssl
import subprocess
import time

import pytest
import websockets
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from conftest import SERVICE, WAIT, Client, free_tcp_port, machine_address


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


# ---- Client certificates: who may connect from beyond loopback -------------------------------

def _key():
    return ec.generate_private_key(ec.SECP256R1())


def _certificate(subject, key, issuer=None, issuer_key=None, authority=False, addresses=()):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(name).issuer_name(issuer.subject if issuer else name)
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(minutes=5)).not_valid_after(now + datetime.timedelta(days=2))
               .add_extension(x509.BasicConstraints(ca=authority, path_length=None), critical=True))
    if addresses:
        builder = builder.add_extension(x509.SubjectAlternativeName(
            [x509.IPAddress(ipaddress.ip_address(a)) for a in addresses]), critical=False)
    return builder.sign(issuer_key or key, hashes.SHA256())


def _write(folder, stem, certificate, key):
    cert, key_file = folder / f"{stem}.crt", folder / f"{stem}.key"
    cert.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    key_file.chmod(0o600)
    return cert, key_file


@pytest.fixture(scope="module")
def authority(tmp_path_factory):
    """An authority, the service's certificate and a client's from it, and a client's of a stranger's own."""
    folder = tmp_path_factory.mktemp("client-auth")
    ca_key = _key()
    ca = _certificate("qx test authority", ca_key, authority=True)
    files = {"ca": _write(folder, "ca", ca, ca_key)[0]}
    addresses = ["127.0.0.1"] + ([machine_address()] if machine_address() else [])
    service_key = _key()
    files["service"] = _write(folder, "service", _certificate("service", service_key, ca, ca_key, addresses=addresses),
                              service_key)
    client_key = _key()
    files["client"] = _write(folder, "client", _certificate("client", client_key, ca, ca_key), client_key)
    stranger_key = _key()
    files["stranger"] = _write(folder, "stranger", _certificate("stranger", stranger_key), stranger_key)
    return files


def _context(authority, client=None):
    """A client's TLS context that trusts the service, showing the named client certificate if any."""
    context = ssl.create_default_context(cafile=str(authority["ca"]))
    if client:
        context.load_cert_chain(*map(str, authority[client]))
    return context


def _service_options(authority, *more):
    cert, key = authority["service"]
    return ("--tls-cert", str(cert), "--tls-key", str(key), *more)


# Each case: the client certificate shown, and what the client gets (a completion code, an HTTP
# status, or "no handshake").
CLIENT_CERTIFICATES = {
    "one of the authority": ("client", "success"),
    "none": (None, 403),
    "one of another authority": ("stranger", "no handshake"),
}


@pytest.mark.parametrize("shown, expected", CLIENT_CERTIFICATES.values(), ids=CLIENT_CERTIFICATES.keys())
def test_beyond_loopback_wss_needs_a_client_certificate_of_the_authority(make_rig, authority, shown, expected):
    address = machine_address()
    if address is None:
        pytest.skip("this machine has no address beyond loopback")
    rig = make_rig(*_service_options(authority, "--tls-client-ca", str(authority["ca"])), host=address,
                   client_options={"ssl": _context(authority, "client")})
    try:
        got = Client(rig.loop, rig.uri("qxepp"), ssl=_context(authority, shown)).command("Common.Status").code
    except websockets.exceptions.InvalidStatusCode as refused:
        got = refused.status_code
    except (ssl.SSLError, ConnectionError, EOFError, websockets.exceptions.InvalidMessage):
        got = "no handshake"
    assert got == expected
    if expected != "success":
        reason = "no client certificate" if shown is None else "its client certificate is not one the configured"
        # From this machine the log also names the user; from another, the address alone. The client
        # may hear of a failed handshake before the service has written why.
        deadline = time.monotonic() + WAIT
        while f"{address}: {reason}" not in rig.service_log():
            assert time.monotonic() < deadline, rig.service_log()
            time.sleep(0.02)  # polling the service's log, not waiting for a fixed time


def test_client_authentication_choices(make_rig, authority, tmp_path):
    # Over loopback a client is known by its user, and needs no certificate.
    rig = make_rig(*_service_options(authority, "--tls-client-ca", str(authority["ca"])),
                   client_options={"ssl": _context(authority)})
    assert rig.connect("qxepp", ssl=_context(authority)).command("Common.Status").code == "success"
    address = machine_address()
    if address is None:
        return
    # --tls-no-client-auth serves whoever reaches the port.
    rig = make_rig(*_service_options(authority, "--tls-no-client-auth"), host=address,
                   client_options={"ssl": _context(authority)})
    assert rig.connect("qxepp", ssl=_context(authority)).command("Common.Status").code == "success"
    # With neither, wss beyond loopback would serve nobody: the service does not start.
    cert, key = authority["service"]
    result = subprocess.run([str(SERVICE), "--listen", f"{address}:{free_tcp_port(address)}", "--tls-cert", str(cert),
                             "--tls-key", str(key), "--state-dir", str(tmp_path)],
                            capture_output=True, timeout=WAIT, stdin=subprocess.DEVNULL)
    assert result.returncode == 2 and b"--tls-client-ca" in result.stderr, result.stderr
