# SPDX-License-Identifier: Apache-2.0
"""Chip power and APDUs on the simulated pad's cards, one CardReader service per slot."""
import pytest

from conftest import b64, unb64

SELECT_MASTER_FILE = bytes.fromhex("00A40000023F00")
READ_BINARY = bytes.fromhex("00B0000010")


@pytest.fixture(scope="module")
def card(rig):
    assert rig.pad.say("card insert 1").startswith("ok")
    return rig


def power(client, how):
    return client.command("CardReader.ChipPower", {"chipPower": how})


def apdu(client, data):
    return client.command("CardReader.ChipIO", {"chipProtocol": "chipProtocolNotRequired", "chipData": b64(data)})


@pytest.mark.parametrize("service, history", [("qxicc1", b"QXICC001"), ("qxsam", b"QXSAM001")])
def test_power_up_apdus_and_power_down(card, service, history):
    client = card.connect(service)
    up = power(client, "cold")
    assert up.code == "success", up.completion
    atr = unb64(up.payload["chipData"])
    assert atr[:4] == bytes.fromhex("3B680000") and atr[4:] == history
    assert client.command("Common.Status").payload["cardReader"]["chipPower"] == "online"
    selected = apdu(client, SELECT_MASTER_FILE)
    assert selected.code == "success"
    assert unb64(selected.payload["chipData"]) == bytes.fromhex("9000")
    read = apdu(client, READ_BINARY)
    assert unb64(read.payload["chipData"]) == bytes(range(16)) + bytes.fromhex("9000")
    # A card's error status word is still a successful exchange.
    refused = apdu(client, bytes.fromhex("80CA000000"))
    assert refused.code == "success" and unb64(refused.payload["chipData"]) == bytes.fromhex("6E00")
    assert power(client, "off").code == "success"
    assert client.command("Common.Status").payload["cardReader"]["chipPower"] == "poweredOff"


def test_each_service_talks_to_its_own_slot(card):
    user, sam = card.connect("qxicc1"), card.connect("qxsam")
    assert unb64(power(user, "cold").payload["chipData"]).endswith(b"QXICC001")
    assert unb64(power(sam, "cold").payload["chipData"]).endswith(b"QXSAM001")
    # The customer's card is addressed again after the SAM was: it reads as a customer's card.
    assert unb64(power(user, "cold").payload["chipData"]).endswith(b"QXICC001")
    challenge = apdu(sam, bytes.fromhex("0084000008"))
    assert unb64(challenge.payload["chipData"])[-2:] == bytes.fromhex("9000")
    for client in (user, sam):
        power(client, "off")


@pytest.mark.parametrize("payload, code, error", [
    ({"chipPower": "warm"}, "commandErrorCode", "chipPowerNotSupported"),
    ({"chipPower": "sideways"}, "invalidData", None),
])
def test_power_refusals(card, payload, code, error):
    result = card.connect("qxicc1").command("CardReader.ChipPower", payload)
    assert result.code == code and (error is None or result.error == error), result.completion


def test_no_card_in_the_slot(card):
    assert card.pad.say("card remove 1").startswith("ok")
    try:
        result = power(card.connect("qxicc1"), "cold")
        assert (result.code, result.error) == ("commandErrorCode", "noMedia")
    finally:
        card.pad.say("card insert 1")


def test_the_atr_read_as_raw_data(card):
    client = card.connect("qxicc2")
    assert client.command("Common.Status").payload["cardReader"]["media"] == "unknown"
    read = client.command("CardReader.ReadRawData", {"chip": True})
    assert read.code == "success", read.completion
    [item] = read.payload["chip"]
    assert item["status"] is None
    # The chip is powered to read it, and answers as a power-up does.
    status = client.command("Common.Status").payload["cardReader"]
    assert (status["chipPower"], status["media"]) == ("online", "present")
    assert unb64(item["data"]) == unb64(power(client, "cold").payload["chipData"])
    again = client.command("CardReader.ReadRawData", {"chip": True, "track2": False})
    assert again.code == "success" and again.payload["chip"] == read.payload["chip"]


@pytest.mark.parametrize("payload, code", [
    ({"chip": True, "track2": True}, "unsupportedData"),
    ({"track1": True}, "unsupportedData"),
    ({}, "invalidData"),
    ({"chip": "yes"}, "invalidData"),
])
def test_raw_data_the_reader_cannot_give(card, payload, code):
    result = card.connect("qxicc1").command("CardReader.ReadRawData", payload)
    assert result.code == code, result.completion
    assert result.payload.get("chip") is None
