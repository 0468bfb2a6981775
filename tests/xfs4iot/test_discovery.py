# SPDX-License-Identifier: Apache-2.0
"""Discovery, Capabilities, Status and versions, checked against the message schemas."""
import pytest

from conftest import VERSIONS, Client, validate

PAD_INTERFACES = {"Common", "Keyboard", "PinPad", "Crypto", "KeyManagement"}
SERVICES = ["qxepp", "qxicc1", "qxicc2", "qxsam"]


def test_publisher_lists_every_service_once(rig):
    publisher = rig.connect("")
    result = publisher.command("ServicePublisher.GetServices", timeout=5000)
    validate(result.acknowledge, "acknowledge")
    validate(result.completion, "servicepublisher-getservices-completion")
    assert result.code == "success"
    listed = [s["serviceURI"] for s in result.payload["services"]]
    assert sorted(listed) == sorted(rig.uri(name) for name in SERVICES)
    announced = []
    for event in result.events:
        validate(event, "servicepublisher-getservices-completion")
        announced += [s["serviceURI"] for s in event["payload"]["services"] or []]
    assert len(announced) == len(set(announced)), "no URI announced twice"
    assert set(announced) <= set(listed)


@pytest.mark.parametrize("public_host, named", [((), "127.0.0.1"), (("--public-host", "Pad.Example"), "pad.example")])
def test_the_publisher_names_a_host_a_client_can_reach(make_rig, loop, public_host, named):
    # Listening on every address, the service never hands out 0.0.0.0.
    rig = make_rig("--insecure-plain-ws", *public_host, host="0.0.0.0")
    client = Client(loop, f"ws://127.0.0.1:{rig.port}/xfs4iot/v1.0")
    try:
        services = client.command("ServicePublisher.GetServices").payload["services"]
    finally:
        client.close()
    assert {s["serviceURI"] for s in services} == {
        f"ws://{named}:{rig.port}/xfs4iot/v1.0/{name}" for name in ("qxepp", "qxicc1", "qxicc2", "qxsam")}


def test_publisher_path_matches_in_any_case(rig):
    mixed = rig.publisher.replace("/xfs4iot/", "/XFS4IoT/")
    client = Client(rig.loop, mixed)
    try:
        assert client.command("ServicePublisher.GetServices").code == "success"
    finally:
        client.close()


def test_an_unknown_path_is_refused(rig):
    with pytest.raises(Exception):
        Client(rig.loop, rig.uri("nosuchservice")).close()


@pytest.mark.parametrize("service, interfaces, reader_type", [
    ("qxepp", PAD_INTERFACES, None),
    ("qxicc1", {"Common", "CardReader"}, "dip"),
    ("qxicc2", {"Common", "CardReader"}, "dip"),
    ("qxsam", {"Common", "CardReader"}, "permanent"),
])
def test_capabilities_list_the_implemented_interfaces(rig, service, interfaces, reader_type):
    result = rig.connect(service).command("Common.Capabilities")
    validate(result.completion, "common-capabilities-completion")
    listed = {i["name"]: i for i in result.payload["interfaces"]}
    assert set(listed) == interfaces
    for interface in listed.values():
        assert interface.get("maximumRequests", 100) == 100, "the queue limit of a connection"
        for name, entry in interface["commands"].items():
            assert name.split(".")[0] == interface["name"], name
            if name in VERSIONS:
                assert VERSIONS[name][0] in entry["versions"], f"{name} lists {entry['versions']}"
    if reader_type:
        reader = result.payload["cardReader"]
        assert reader["type"] == reader_type
        assert reader["chipPower"] == {"cold": True, "off": True} or \
            {k for k, v in reader["chipPower"].items() if v} == {"cold", "off"}


def test_pad_capabilities_match_the_pad(rig):
    caps = rig.connect().command("Common.Capabilities").payload
    commands = {name for i in caps["interfaces"] for name in i["commands"]}
    assert "Crypto.GenerateRandom" not in commands, "the pad has no random generator"
    assert {"Keyboard.PinEntry", "PinPad.GetPinBlock", "Crypto.CryptoData", "Crypto.GenerateAuthentication",
            "Crypto.VerifyAuthentication", "KeyManagement.ImportKey", "KeyManagement.GetKeyDetail",
            "Common.Cancel", "Common.Status"} <= commands
    formats = {k for k, v in caps["pinPad"]["pinFormats"].items() if v}
    assert formats == {"ibm3624", "ansi", "iso0", "iso1", "iso3"}
    assert caps["pinPad"]["setPinblockDataRequired"] is False
    assert set(caps["keyManagement"]["keyAttributes"]) >= {"K0", "P0", "D0", "M0", "M1", "M3"}
    assert caps["keyManagement"]["keyCheckModes"].get("zero") is True


@pytest.mark.parametrize("service", SERVICES)
def test_status_of_a_fresh_pad(rig, service):
    result = rig.connect(service).command("Common.Status")
    validate(result.acknowledge, "acknowledge")
    validate(result.completion, "common-status-completion")
    assert result.payload["common"]["device"] == "online"
    if service == "qxepp":
        assert result.payload["keyManagement"]["encryptionState"] in ("notInitialized", "initialized", "ready")


@pytest.mark.parametrize("name, version, payload", [
    ("Crypto.GenerateRandom", "2.0", {}),
    ("PinPad.SetPinBlockData", "2.0", {}),
    ("Common.Status", "9.0", {}),
    ("Keyboard.PinEntry", "7.0", {"maxLen": 4}),
    ("Nothing.Such", "1.0", {}),
])
def test_what_is_not_implemented_completes_unsupported(rig, name, version, payload):
    client = rig.connect()
    result = client.command(name, payload, version=version)
    validate(result.completion, "completion")
    assert result.code == "unsupportedCommand"


# A command's major is the command version Capabilities lists, not its completion's.
@pytest.mark.parametrize("payload, code", [
    ({"commands": {"Common.Status": 2}}, "success"),
    ({"commands": {"Crypto.CryptoData": 3, "KeyManagement.DeleteKey": 3}}, "success"),
    ({"commands": {"Common.Status": 2}, "events": {"Keyboard.KeyEvent": 2}}, "success"),
    ({"commands": {"Common.Status": 3}}, "unsupportedData"),
    ({"commands": {"KeyManagement.DeleteKey": 2}}, "unsupportedData"),
    ({"commands": {"Common.Status": 9}}, "unsupportedData"),
    ({"events": {"Common.StatusChangedEvent": 1}}, "unsupportedData"),
    ({"commands": {"Nothing.Such": 2}}, "unsupportedData"),
    ({}, "invalidData"),
    ({"commands": {"Common.Status": "three"}}, "invalidData"),
])
def test_set_versions(rig, payload, code):
    result = rig.connect().command("Common.SetVersions", payload)
    assert result.code == code, result.completion


def test_the_pad_is_identified_by_what_its_version_record_holds(rig):
    client = rig.connect()
    firmware = client.command("Common.Capabilities").payload["common"]["deviceInformation"][0]["firmware"][0]
    result = client.command("PinPad.GetQueryPCIPTSDeviceId")
    assert result.code == "success", result.completion
    # The record names the firmware only: no maker, model or hardware is made up.
    assert result.payload == {"firmwareIdentifier": firmware["firmwareVersion"]}
    assert result.payload["firmwareIdentifier"].startswith("QX-EPP-SIM")
