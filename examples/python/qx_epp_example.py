# SPDX-License-Identifier: Apache-2.0
"""A terminal application's first steps with the PIN pad from Python: open the
port, read the pad's version, load a master key and a working key with a
verified load, and compute a MAC; the library's wire trace goes to stderr.

    python3 qx_epp_example.py [PORT]     (default port 3; QX_EPP_COM<PORT> may name the device)

The module qx_epp comes with the python3-qx-epp package (or an install's
lib/python3/dist-packages on PYTHONPATH).
"""
import sys

import qx_epp

# Sample keys for a pad on the bench only: a real application never holds
# clear keys in its code.
MASTER_KEY = "0123456789ABCDEFFEDCBA9876543210"
WORKING_KEY = "1122334455667788AABBCCDDEEFF0011"
MASTER, WORKING = 1, 0


def check_value(key):
    """The first 8 digits of zeros encrypted under the key."""
    return qx_epp.des("0000000000000000", key)[:8]


def run(port):
    path, version = qx_epp.library_version()
    print(f"library    {version} {path}")
    # Every line the library exchanges with the pad, keys masked as in its trace file.
    qx_epp.set_trace_hook(lambda line: print(line, file=sys.stderr))
    with qx_epp.Port(port) as pad:
        text, serial, _ = pad.read_version()
        print(f"pad        {text}, serial data {serial}")

        # The master key goes in plainly (a key ceremony); the working key comes
        # encrypted under it, and the pad proves it holds the right key with a
        # check value.
        pad.load_master_key(2, MASTER, MASTER_KEY)
        cryptogram = qx_epp.des(WORKING_KEY, MASTER_KEY)
        check = pad.load_work_key(2, MASTER, 0x40 + 4 * MASTER + WORKING, cryptogram)
        matches = check == check_value(WORKING_KEY)
        print(f"work key   check value {check} ({'matches' if matches else 'WRONG'})")
        if not matches:
            return 1

        # An ANSI X9.19 MAC under the double-length working key.
        pad.activate_work_pin(MASTER, WORKING)
        print(f"MAC        {pad.mac(2, 1, '0123456789ABCDEF0123456789ABCDEF')}")
    return 0


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    try:
        return run(port)
    except qx_epp.QxEppError as error:
        print(error, file=sys.stderr)
        return 1
    finally:
        qx_epp.set_trace_hook(None)


if __name__ == "__main__":
    sys.exit(main())
