# SPDX-License-Identifier: Apache-2.0
"""Independent DES arithmetic (python3-cryptography on OpenSSL) to check what the pad computed."""
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, modes

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

ZERO_BLOCK = bytes(8)


def _tdes_key(key: bytes) -> bytes:
    # Single DES is triple DES with three equal keys; a double key is K1 K2 K1.
    return {8: key * 3, 16: key + key[:8], 24: key}[len(key)]


def _cipher(key, iv):
    mode = modes.CBC(iv) if iv is not None else modes.ECB()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Cipher(TripleDES(_tdes_key(key)), mode)


def encrypt(key, data, iv=None):
    """ECB, or CBC from the IV given."""
    encryptor = _cipher(key, iv).encryptor()
    return encryptor.update(data) + encryptor.finalize()


def decrypt(key, data, iv=None):
    decryptor = _cipher(key, iv).decryptor()
    return decryptor.update(data) + decryptor.finalize()


def kcv(key):
    """The check value: the first 4 bytes of the key's encryption of a zero block."""
    return encrypt(key, ZERO_BLOCK)[:4]


def zero_pad(data, fill=0):
    return data + bytes([fill]) * (-len(data) % 8)


def cbc_mac(key, data):
    """ISO 9797-1 algorithm 1 (with a TDES key: ISO 16609 algorithm 1), zero padding."""
    return encrypt(key, zero_pad(data), iv=ZERO_BLOCK)[-8:]


def retail_mac(key, data):
    """ANSI X9.19 / ISO 9797-1 algorithm 3: single DES CBC under K1, the last block D(K2) then E(K1)."""
    k1, k2 = key[:8], key[8:16]
    last = cbc_mac(k1, data)
    return encrypt(k1, decrypt(k2, last))


def pan_field(account_without_check_digit):
    """0000 and the 12 rightmost digits of the account number without its check digit."""
    return bytes.fromhex("0000" + account_without_check_digit[-12:])


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))
