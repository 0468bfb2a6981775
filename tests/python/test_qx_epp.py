# SPDX-License-Identifier: Apache-2.0
"""The qx_epp module against the simulated pad. ctest runs it on the build
tree's module (test python_binding); run by hand on an installed one as:

    PYTHONPATH=<prefix>/lib/python3/dist-packages QX_EPP_SIM=<prefix>/bin/qx-epp-sim \
        python3 -m pytest -p no:cacheprovider test_qx_epp.py

qx-epp-sim is taken from QX_EPP_SIM, else from PATH; it serves a new
pseudo-terminal that the library reaches as port 9 (QX_EPP_COM9). The header
the module's table is checked against is the one the module names (the
source tree's, or the installed development package's).
"""
import ctypes
import os
import re
import queue
import shutil
import subprocess
import sys
import threading
from ctypes import POINTER, c_char_p, c_int, c_short, c_ubyte, c_void_p

import pytest

import qx_epp

PORT = 9
MASTER_KEY = "0123456789ABCDEFFEDCBA9876543210"
WORKING_KEY = "1122334455667788AABBCCDDEEFF0011"
# Computed with OpenSSL, independently of the library and the simulator: the
# working key's check value, and its ANSI X9.19 MAC of MAC_DATA.
WORKING_KEY_CHECK = "F5EF4D38"
MAC_DATA = "0123456789ABCDEF0123456789ABCDEF"
X919_MAC = "CE7E1533E74A8439"


def _line_queue(stream):
    """The stream's lines as they come, read by a thread; None at its end."""
    lines = queue.Queue()

    def read():
        for line in stream:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    return lines


@pytest.fixture(scope="module")
def pad(tmp_path_factory):
    """The simulator program on a new pty, port PORT pointing at it."""
    program = os.environ.get("QX_EPP_SIM") or shutil.which("qx-epp-sim")
    assert program, "qx-epp-sim not found: set QX_EPP_SIM or put it on PATH"
    saved = dict(os.environ)
    # Both ends read the same settings; none here, so both use their defaults.
    os.environ["QX_EPP_CONFIG"] = str(tmp_path_factory.mktemp("config") / "none.ini")
    simulator = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        lines, device = _line_queue(simulator.stdout), None
        while True:
            try:
                line = lines.get(timeout=30)
            except queue.Empty:
                pytest.fail("the simulator was not ready within 30 s")
            assert line, "the simulator ended before it was ready"
            named = re.match(r"device (\S+)", line)
            if named:
                device = named[1]
            if line.startswith("ready"):
                break
        assert device, "the simulator named no device"
        os.environ[f"QX_EPP_COM{PORT}"] = device
        yield simulator
    finally:
        simulator.stdin.write("quit\n")
        simulator.stdin.close()
        try:
            simulator.wait(timeout=30)
        except subprocess.TimeoutExpired:
            simulator.kill()
            simulator.wait()
        os.environ.clear()
        os.environ.update(saved)


def test_the_library_and_the_pad_tell_their_versions(pad):
    path, version = qx_epp.library_version()
    assert version == "2.1.0.4"
    assert os.path.basename(path).startswith(qx_epp._installed.SONAME)
    assert os.path.samefile(path, qx_epp.library_file)
    with qx_epp.Port(PORT) as port:
        text, serial, _ = port.read_version()
    assert text == "QX-EPP-SIM1.00"
    assert re.fullmatch("[0-9A-F]{16}", serial)


def test_qx_epp_library_chooses_the_copy_and_must_be_absolute(tmp_path):
    copy = tmp_path / "libQX_EPP_API.so.2.9.9.9"
    shutil.copy(qx_epp.library_file, copy)
    show = "import qx_epp; print(qx_epp.library_file)"
    for value, expected in ((str(copy), f"{copy}\n"), ("libQX_EPP_API.so.2", "must be an absolute path")):
        run = subprocess.run([sys.executable, "-c", show], env={**os.environ, "QX_EPP_LIBRARY": value},
                             capture_output=True, text=True, check=False)
        assert expected in run.stdout + run.stderr


def test_a_verified_key_load_and_a_mac(pad):
    with qx_epp.Port(PORT) as port:
        assert port.load_master_key(2, 1, MASTER_KEY) == ""  # a plain load has no check value
        cryptogram = qx_epp.des(WORKING_KEY, MASTER_KEY)
        assert port.load_work_key(2, 1, 0x40 + 4 * 1 + 0, cryptogram) == WORKING_KEY_CHECK
        port.activate_work_pin(1, 0)
        assert port.mac(2, 1, MAC_DATA) == X919_MAC


def test_a_key_switch_answers_with_its_own_codes_and_no_key_is_none(pad):
    key_one = qx_epp.KEY_SWITCH + ord("1")
    with qx_epp.Port(PORT) as port:
        assert port.open_keypad(qx_epp.KEYPAD_PLAIN) == qx_epp.OK
        assert [port.open_keypad(key_one) for _ in range(2)] == [qx_epp.OK_KEY_BLOCKED, qx_epp.OK_KEY_ENABLED]
        assert port.report_pressed(100) == chr(qx_epp.KEY_REPLY_END)  # the last reply's end byte
        assert port.report_pressed(100) is None
        port.open_keypad(qx_epp.KEYPAD_CLOSED)


def test_the_trace_hook_follows_the_line_with_the_keys_masked_until_removed(pad):
    # With no settings file the trace file is off: the hook gets the lines all the same.
    lines = []
    qx_epp.set_trace_hook(lines.append)
    try:
        with qx_epp.Port(PORT) as port:
            port.read_version()
            version_lines = len(lines)
            port.load_master_key(2, 1, MASTER_KEY)
    finally:
        qx_epp.set_trace_hook(None)
    for direction in ("Send", "Recv"):
        assert any(re.match(rf"\d\d:\d\d:\d\d:\d{{3}}  {direction}\[ASC\]=", line) for line in lines[:version_lines])
    key_lines = "\n".join(lines[version_lines:])
    assert "*" * len(MASTER_KEY) in key_lines
    key_as_sent_bytes = " ".join(f"{ord(digit):02X}" for digit in MASTER_KEY[:8])
    assert MASTER_KEY[:8] not in key_lines and key_as_sent_bytes not in key_lines
    assert not any(line.endswith("\n") for line in lines)
    heard = len(lines)
    with qx_epp.Port(PORT) as port:
        port.read_version()
    assert len(lines) == heard


def test_the_example_runs_against_the_pad(pad):
    """The example beside the sources (or beside this file's copy, two folders up)."""
    example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../examples/python/qx_epp_example.py")
    run = subprocess.run([sys.executable, example, str(PORT)], capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    library, version, *rest = run.stdout.splitlines()
    assert os.path.samefile(re.fullmatch(r"library    2\.1\.0\.4 (.+)", library)[1], qx_epp.library_file)
    assert re.fullmatch(r"pad        QX-EPP-SIM1\.00, serial data [0-9A-F]{16}", version)
    assert rest == [f"work key   check value {WORKING_KEY_CHECK} (matches)", f"MAC        {X919_MAC}"]
    assert "Send[ASC]=" in run.stderr and MASTER_KEY not in run.stderr  # the trace, keys masked


@pytest.mark.parametrize(
    "call, name, code",
    [
        (lambda port: port.load_master_key(2, 1, "0123456789ABCDEG"), "QX_EPP_PinLoadMasterKey", qx_epp.E_NOT_HEX),
        (lambda port: port.load_master_key(2, 0x20, MASTER_KEY), "QX_EPP_PinLoadMasterKey", qx_epp.E_BAD_ARGUMENT),
        (lambda port: port.mac(2, 9, MAC_DATA), "QX_EPP_PinCalMAC", qx_epp.E_BAD_ARGUMENT),
        (lambda port: port.ic_control(None), "QX_EPP_ICControl", qx_epp.E_BAD_ARGUMENT),
        # 0x14 is no PIN block format: the pad refuses it.
        (lambda port: port.set_des_para(qx_epp.PARA_PIN_FORMAT, qx_epp.PIN_ISO3 + 1), "QX_EPP_SetDesPara", qx_epp.E_BAD_ARGUMENT),
    ],
)
def test_a_refused_call_raises_its_code_and_text_and_the_port_goes_on(pad, call, name, code):
    with qx_epp.Port(PORT) as port:
        with pytest.raises(qx_epp.QxEppError) as raised:
            call(port)
        assert (raised.value.call, raised.value.code) == (name, code)
        assert raised.value.text == qx_epp.result_text(code) != ""
        assert raised.value.text in str(raised.value)
        assert port.read_version()[0] == "QX-EPP-SIM1.00"


def test_every_result_code_the_header_names_has_its_own_number_and_words():
    codes = {name: value for name, value in qx_epp.HEADER_WORDS.items() if re.fullmatch(r"OK(_.*)?|E_.*", name)}
    assert (codes["OK"], codes["E_NO_REPLY"], codes["OK_KEY_ENABLED"]) == (0, -8, 200)  # negative ones too
    assert len(set(codes.values())) == len(codes)
    unknown = qx_epp.result_text(1)
    assert [name for name, code in codes.items() if qx_epp.result_text(code) == unknown] == []


def test_the_port_closes_with_its_block_and_one_is_open_at_a_time(pad):
    with pytest.raises(ZeroDivisionError):
        with qx_epp.Port(PORT) as port:
            with pytest.raises(RuntimeError):
                qx_epp.Port(PORT)
            1 / 0
    version = ctypes.create_string_buffer(17)
    assert qx_epp.lib.QX_EPP_PinReadVersion(version, version, version) == qx_epp.E_NOT_SENT  # no port open
    with qx_epp.Port(PORT) as port:
        assert port.read_version()[0] == "QX-EPP-SIM1.00"

    os.environ["QX_EPP_COM8"] = "/nonexistent/tty"
    with pytest.raises(qx_epp.QxEppError) as raised:
        qx_epp.Port(8)
    assert raised.value.code == qx_epp.E_OPEN_FAILED
    assert "/nonexistent/tty" in raised.value.reason  # the library says which device it tried


# How each C type of the header is declared to ctypes.
C_TYPES = {
    "int": c_int,
    "short": c_short,
    "void": None,
    "char *": c_char_p,
    "const char *": c_char_p,
    "unsigned char *": POINTER(c_ubyte),
    "const unsigned char *": POINTER(c_ubyte),
    "void *": c_void_p,
    "QX_EPP_IdleHook": qx_epp.IdleHook,
    "QX_EPP_TraceHook": qx_epp.TraceHook,
}


def _header_declarations():
    """(name, result type, [(argument, C type)], the comment above it) for
    every export, read from the header the module names."""
    with open(os.path.join(os.path.dirname(qx_epp.__file__), qx_epp._installed.HEADER), encoding="ascii") as f:
        text = f.read()
    pattern = r"QX_EPP_EXPORT\s+([\w\s\*]+?)\s*QX_EPP_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"
    prose_from = 0
    for declared in re.finditer(pattern, text):
        comments = re.findall(r"/\*(.*?)\*/", text[prose_from:declared.start()], flags=re.S)
        prose = re.sub(r"\n\s*\*", " ", " ".join(comments))
        prose_from = declared.end()
        result, name, arguments = declared.groups()
        named = []
        for argument in filter(None, (a.strip() for a in arguments.split(","))):
            if argument == "void":
                continue
            kind, argument_name = re.fullmatch(r"(.*?)\s*\b(\w+)", argument).groups()
            named.append((argument_name, re.sub(r"\s*\*\s*", " *", kind).strip()))
        yield name, re.sub(r"\s*\*$", " *", result.strip()), named, re.sub(r"\s+", " ", prose)


def test_every_export_of_the_header_is_declared_with_its_types():
    declared = {name: (result, named) for name, result, named, _ in _header_declarations()}
    assert declared.keys() == qx_epp.PROTOTYPES.keys()
    for name, (result, named) in declared.items():
        restype, argtypes = qx_epp.PROTOTYPES[name]
        assert restype == C_TYPES[result], name
        assert argtypes == [C_TYPES[kind] for _, kind in named], name
        assert qx_epp.ARGUMENTS[name] == named, name
        function = getattr(qx_epp.lib, name)
        assert (function.restype, function.argtypes) == (restype, argtypes), name


def test_every_buffer_an_export_writes_has_the_size_the_header_gives():
    written, told = set(), {}
    for name, _, named, prose in _header_declarations():
        for argument, kind in named:
            if kind in ("char *", "unsigned char *"):
                written.add((name, argument))
                # "cpSN (17 or more)", "cpExValue (509 bytes)", "lpKey (4 bytes, emptied)"
                said = re.search(rf"\b{argument} \((?:[^)]*?, )?(\d+)(?: bytes| or more)", prose)
                if said:
                    told[name, argument] = int(said[1])
    assert set(qx_epp.BUFFER_SIZES) == written
    assert told, "the header's prose gives no size this test can read"
    assert {key: qx_epp.BUFFER_SIZES[key] for key in told} == told
