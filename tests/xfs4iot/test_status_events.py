# SPDX-License-Identifier: Apache-2.0
"""The status an application waits for: the key state as the standard defines it, the pad's own
faults as hardwareError with an ErrorEvent, a chip's power, and each StatusChangedEvent only to the
connections of services that have the interface that changed."""
import pytest

from conftest import stop, validate
from keys import MASTER_1, import_master, import_working

SERVICES = ("qxepp", "qxicc1", "qxicc2")


def status_events(client):
    """The StatusChangedEvents this connection has received so far, taken from its inbox: a Status
    sent now is the barrier, since every event announced before it was sent is ahead of it."""
    barrier = client.send("Common.Status", request_id=900000 + client.next_id)
    client.completion(barrier)
    events = [m for m in client.inbox if m["header"]["name"] == "Common.StatusChangedEvent"]
    client.inbox = [m for m in client.inbox if m not in events]
    for event in events:
        validate(event, "common-statuschangedevent")
    return [event["payload"] for event in events]


def encryption(client):
    return client.command("Common.Status").payload["keyManagement"]["encryptionState"]


@pytest.fixture
def watched(fresh_rig):
    clients = {service: fresh_rig.connect(service) for service in SERVICES}
    for client in clients.values():
        status_events(client)  # whatever the start announced
    return fresh_rig, clients


def test_key_state_through_imports_initialization_and_a_restart(watched):
    rig, clients = watched
    pad = clients["qxepp"]
    assert encryption(pad) == "notInitialized"
    assert import_master(pad, "MK01", MASTER_1).code == "success"
    assert status_events(pad) == [{"keyManagement": {"encryptionState": "ready"}}]
    assert import_working(pad, "PINKEY").code == "success"
    assert status_events(pad) == [], "a second key changes nothing an application waits for"
    assert pad.command("KeyManagement.Initialization", {}, wait=30).code == "success"
    assert status_events(pad) == [{"keyManagement": {"encryptionState": "initialized"}}]
    for service in ("qxicc1", "qxicc2"):
        assert status_events(clients[service]) == [], f"{service} has no KeyManagement"
    assert stop(rig.service) == 0
    rig.start_service()
    pad = rig.connect()
    assert encryption(pad) == "initialized", "an Initialization is remembered across a restart"
    assert import_master(pad, "MK01", MASTER_1).code == "success"
    assert encryption(pad) == "ready"


def test_a_chips_power_is_told_to_the_service_of_its_slot_only(watched):
    rig, clients = watched
    assert rig.pad.say("card insert 1").startswith("ok")
    reader = clients["qxicc1"]
    # The pad has no card sensor: a card is known present once it answers, absent once the pad finds none.
    for how, changed in [("cold", {"chipPower": "online", "media": "present"}),
                         ("off", {"chipPower": "poweredOff", "media": "unknown"})]:
        assert reader.command("CardReader.ChipPower", {"chipPower": how}).code == "success"
        assert status_events(reader) == [{"cardReader": changed}], how
    assert reader.command("CardReader.ChipPower", {"chipPower": "off"}).code == "success"
    assert status_events(reader) == [], "no change, no event"
    assert rig.pad.say("card remove 1").startswith("ok")
    assert reader.command("CardReader.ChipPower", {"chipPower": "cold"}).error == "noMedia"
    assert status_events(reader) == [{"cardReader": {"chipPower": "noCard", "media": "notPresent"}}]
    assert reader.command("Common.Status").payload["cardReader"]["media"] == "notPresent"
    for service in ("qxepp", "qxicc2"):
        assert status_events(clients[service]) == [], service


def test_a_fault_of_the_pad_is_a_hardware_error_until_a_reset(watched):
    rig, clients = watched
    pad = clients["qxepp"]
    assert rig.pad.say("fault status F3").startswith("ok")
    failed = pad.command("PinPad.Reset")
    assert failed.code == "hardwareError" and "F3" in failed.completion["header"]["errorDescription"]
    for service, client in clients.items():
        assert status_events(client) == [{"common": {"device": "hardwareError"}}], service
        error = client.unsolicited("Common.ErrorEvent")
        validate(error, "common-errorevent")
        assert error["payload"]["eventId"] == "hardware" and "F3" in error["payload"]["vendorDescription"]
        assert client.command("Common.Status").payload["common"]["device"] == "hardwareError"
    # Work goes on while the fault stands; a reset the pad carries out ends it.
    assert pad.command("KeyManagement.GetKeyDetail", {}).code == "success"
    assert pad.command("Keyboard.Reset").code == "success"
    for service, client in clients.items():
        assert status_events(client) == [{"common": {"device": "online"}}], service


def test_a_refusal_that_is_no_fault_of_the_pad_leaves_it_online(watched):
    rig, clients = watched
    pad = clients["qxepp"]
    assert rig.pad.say("fault status A4").startswith("ok")
    assert pad.command("PinPad.Reset").code == "hardwareError"
    assert pad.command("Common.Status").payload["common"]["device"] == "online"
    assert all(m["header"]["name"] != "Common.ErrorEvent" for m in pad.inbox)
