# SPDX-License-Identifier: Apache-2.0
"""The key ceremony the crypto and PIN tests build on: clear masters, working keys under them."""
from conftest import b64
import oracle

MASTER_1 = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
MASTER_2 = bytes.fromhex("1C2B3A4958677685C4D5E6F708192A3B")

# name: (usage, algorithm, mode of use, clear value, master it is loaded under)
WORKING = {
    "PINKEY": ("P0", "T", "E", bytes.fromhex("3B6B1A9E5AD0F4CE7C2A6D1C0F35E1D2"), "MK01"),
    "DATAKEY": ("D0", "T", "B", bytes.fromhex("A1B2C3D4E5F60718293A4B5C6D7E8F90"), "MK01"),
    "MACX919": ("M3", "T", "G", bytes.fromhex("7CA110454A1A6E5701C1D91A7C8F8E4D"), "MK01"),
    "MACTDES": ("M0", "T", "G", bytes.fromhex("0DA4B3C2D1E0F9E8F7A6B5C4D3E2F1A0"), "MK01"),
    "MACDES": ("M1", "D", "G", bytes.fromhex("5E4D3C2B1A0F9E8D"), "MK02"),
}
MASTERS = {"MK01": MASTER_1, "MK02": MASTER_2}
MASTER_OF = {"MK01": 1, "MK02": 2}


def import_master(client, name, value, check=None):
    return client.command("KeyManagement.ImportKey", {
        "key": name, "keyAttributes": {"keyUsage": "K0", "algorithm": "T", "modeOfUse": "D"},
        "value": b64(value), "decryptKey": None,
        "verificationData": b64(oracle.kcv(value) if check is None else check),
        "verifyAttributes": {"cryptoMethod": "kcvZero"}})


def import_working(client, name, check=None):
    usage, algorithm, mode, clear, master = WORKING[name]
    return client.command("KeyManagement.ImportKey", {
        "key": name, "keyAttributes": {"keyUsage": usage, "algorithm": algorithm, "modeOfUse": mode},
        "value": b64(oracle.encrypt(MASTERS[master], clear)), "decryptKey": master, "decryptMethod": "ecb",
        "verificationData": b64(oracle.kcv(clear) if check is None else check),
        "verifyAttributes": {"cryptoMethod": "kcvZero"}})


def load_all(client):
    """Every key of the ceremony, each checked to load; the results by name."""
    results = {}
    for name, value in MASTERS.items():
        results[name] = import_master(client, name, value)
    for name in WORKING:
        results[name] = import_working(client, name)
    for name, result in results.items():
        assert result.code == "success", (name, result.completion)
    return results
