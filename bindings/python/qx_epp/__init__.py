# SPDX-License-Identifier: Apache-2.0
"""qx_epp: the QX_EPP PIN pad library (QX_EPP_API) from Python, over ctypes.

    import qx_epp

    with qx_epp.Port(3) as pad:              # serial port 3 at 9600 baud
        version, serial, more = pad.read_version()
        check = pad.load_work_key(2, 1, 0x44, cryptogram)
        pad.activate_work_pin(1, 0)
        mac = pad.mac(2, 1, "0123456789ABCDEF")

Keys, data and APDUs are hex text (str). A call that fails raises QxEppError,
which carries the call's name, its result code and the library's text for it.
The library drives one port at a time, so one Port may be open at a time.

The module loads the library installed with it (same prefix), else the
system's by its SONAME; QX_EPP_LIBRARY, an absolute path, names another copy.
`qx_epp.library_file` is the path of the file loaded.

Every export of the library is declared on `qx_epp.lib` with its argument and
result types (the NBQX_ family included) for calls this module does not wrap;
`qx_epp.BUFFER_SIZES` gives the size of each buffer those calls write into.
`qx_epp.set_trace_hook(function)` hands every line of the wire trace to a
function of the program's own.
"""

import ctypes
import os
from ctypes import POINTER, c_char_p, c_ubyte, c_void_p

from . import _header, _installed
# The hooks' function types, every export's result and argument types and the
# result codes this module tells apart, made from the library's header when the
# module was built.
from ._header import ARGUMENTS, E_NO_REPLY, OK, OK_KEY_BLOCKED, OK_KEY_ENABLED, PROTOTYPES, IdleHook, TraceHook

# The header's numeric macros without their QX_EPP_ prefix: the key reports
# (KEY_DIGIT, ...), the keypad modes (KEYPAD_PIN, ...), the DES parameters and
# their codes (PARA_PIN_FORMAT, PIN_ISO0, ...), the result codes (OK,
# E_NO_REPLY, OK_KEY_BLOCKED, ...).
HEADER_WORDS = {name: value for name, value in vars(_header).items() if isinstance(value, int)}
globals().update(HEADER_WORDS)

__all__ = [
    "QxEppError", "Port", "lib", "library_file", "result_text", "last_error_text", "library_version",
    "des", "undes", "compress_asc", "split_bcd", "set_idle_hook", "set_trace_hook",
    "PROTOTYPES", "ARGUMENTS", "BUFFER_SIZES",
] + sorted(HEADER_WORDS)

# The size in bytes, terminator included, of every buffer an export writes
# into, as the header gives it: (export, argument): size. None where the
# caller's input sets it (the header says how: as long as the data plus one,
# 2 * count + 1, ...).
BUFFER_SIZES = {
    ("QX_EPP_PinReadVersion", "cpVersion"): 15,
    ("QX_EPP_PinReadVersion", "cpSN"): 17,
    ("QX_EPP_PinReadVersion", "cpRechang"): 5,
    ("QX_EPP_PinReportPressed", "cpKey"): 2,
    ("QX_EPP_PinReadPin", "cpPinBlock"): 17,
    ("QX_EPP_ICOnPower", "cpExValue"): 509,
    ("QX_EPP_ICControl", "cpExValue"): 509,
    ("QX_EPP_ReadICType", "cpICType"): 5,
    ("QX_EPP_TerminalNum", "cpExValue"): 17,
    ("QX_EPP_GetDLLVersion", "cpPath"): 100,
    ("QX_EPP_GetDLLVersion", "cpVersion"): 16,
    ("QX_EPP_LastErrorText", "buf"): 1024,  # holds any text whole; the call takes any size
    ("QX_EPP_Des", "result"): None,
    ("QX_EPP_Undes", "result"): None,
    ("QX_EPP_DllCompressAsc", "bytes"): None,
    ("QX_EPP_DllSplitBcd", "hex"): None,
    ("QX_EPP_PinLoadMasterKey", "cpExChk"): 9,
    ("QX_EPP_PinLoadWorkKey", "cpExChk"): 9,
    ("QX_EPP_PinAdd", "cpExValue"): None,
    ("QX_EPP_PinUnAdd", "cpExValue"): None,
    ("QX_EPP_PinCalMAC", "cpExValue"): 17,
    ("NBQX_ReadVersion", "szVer"): 15,
    ("NBQX_ReadVersion", "szSN"): 17,
    ("NBQX_ReadVersion", "szRechang"): 5,
    ("NBQX_DownloadKey", "lpExKCV"): 9,
    ("NBQX_GetPinBlock", "lpPinBlock"): 17,
    ("NBQX_GetPinBlock2", "lpPinBlock"): 17,
    ("NBQX_En_Decrypt", "lpExValue"): None,  # and at least 4: it is emptied first
    ("NBQX_MAC", "lpExMac"): 17,
    ("NBQX_GetOnechar", "lpKey"): 4,
    ("NBQX_Set_RDIC", "lpType"): 5,
    ("NBQX_Up_DownPower", "cpExValue"): 509,
    ("NBQX_ICControl", "cpExValue"): 509,
    ("NBQX_Terminal", "cpExValue"): 17,
}

# The sizes this module's calls use, under the names earlier versions gave them.
VERSION_SIZES = tuple(BUFFER_SIZES["QX_EPP_PinReadVersion", name] for name in ("cpVersion", "cpSN", "cpRechang"))
KEY_SIZE = BUFFER_SIZES["QX_EPP_PinReportPressed", "cpKey"]
CHECK_VALUE_SIZE = BUFFER_SIZES["QX_EPP_PinLoadMasterKey", "cpExChk"]
PIN_BLOCK_SIZE = BUFFER_SIZES["QX_EPP_PinReadPin", "cpPinBlock"]
MAC_SIZE = BUFFER_SIZES["QX_EPP_PinCalMAC", "cpExValue"]
CARD_RESPONSE_SIZE = BUFFER_SIZES["QX_EPP_ICControl", "cpExValue"]
SLOT_TYPE_SIZE = BUFFER_SIZES["QX_EPP_ReadICType", "cpICType"]
TERMINAL_NUMBER_SIZE = BUFFER_SIZES["QX_EPP_TerminalNum", "cpExValue"]
LIBRARY_PATH_SIZE = BUFFER_SIZES["QX_EPP_GetDLLVersion", "cpPath"]
LIBRARY_VERSION_SIZE = BUFFER_SIZES["QX_EPP_GetDLLVersion", "cpVersion"]
LAST_ERROR_SIZE = BUFFER_SIZES["QX_EPP_LastErrorText", "buf"]


class QxEppError(Exception):
    """A call of the library failed: `call`, its result `code`, the library's
    `text` for the code and its `reason` in words (empty when it has none)."""

    def __init__(self, call, code):
        self.call = call
        self.code = code
        self.text = result_text(code)
        self.reason = last_error_text()
        detail = f": {self.reason}" if self.reason else ""
        super().__init__(f"{call}: {self.text} ({code}){detail}")


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p), ("dli_sname", c_char_p), ("dli_saddr", c_void_p)]


def _loaded_path(library, name):
    """The file the loader took for `library` (opened as `name`), found through
    one of its exports; `name` itself where the loader cannot say."""
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return name
    dladdr.argtypes = [c_void_p, POINTER(_DlInfo)]
    info = _DlInfo()
    if dladdr(ctypes.cast(library.QX_EPP_ResultText, c_void_p), ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(os.fsdecode(info.dli_fname))
    return name


def _load():
    """The library installed with this module (same prefix, at the path recorded
    at install), else the system loader's by SONAME: prototypes declared for this
    version must meet this version first. QX_EPP_LIBRARY (an absolute path)
    overrides both. Returns the library and the path of the file loaded."""
    override = os.environ.get("QX_EPP_LIBRARY")
    if override:
        if not os.path.isabs(override):
            raise OSError(f"QX_EPP_LIBRARY must be an absolute path, not {override!r}")
        candidates = [override]
    else:
        beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY))
        candidates = [beside, _installed.SONAME]
    tried = []
    for candidate in candidates:
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(str(error))
            continue
        return library, _loaded_path(library, candidate)
    raise OSError(f"{_installed.SONAME} not found: " + "; ".join(tried))


def _declare(library):
    for name, (restype, argtypes) in PROTOTYPES.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes


lib, library_file = _load()
_declare(lib)


def _text(value):
    return value.encode("ascii") if isinstance(value, str) else value


def _out(size):
    return ctypes.create_string_buffer(size)


def _str(buffer):
    return buffer.value.decode("latin-1")


def _check(call, code):
    if code != OK:
        raise QxEppError(call, code)


def result_text(code):
    """The library's English description of a result code."""
    return lib.QX_EPP_ResultText(code).decode("ascii", "replace")


def last_error_text():
    """Why the calling thread's last call failed, in the library's words ("" when it has nothing to say)."""
    text = _out(LAST_ERROR_SIZE)
    lib.QX_EPP_LastErrorText(text, LAST_ERROR_SIZE)
    return _str(text)


def library_version():
    """(path, version) of the loaded library file; needs no pad."""
    path, version = _out(LIBRARY_PATH_SIZE), _out(LIBRARY_VERSION_SIZE)
    _check("QX_EPP_GetDLLVersion", lib.QX_EPP_GetDLLVersion(path, version))
    return _str(path), _str(version)


def _software_des(function, data, key):
    result = _out(len(data) + 1)
    function(_text(data), _text(key), result)
    if not result.value:
        raise ValueError("data must be 16, 32 or 48 hex digits and the key 16, 32 or 48")
    return _str(result)


def des(data, key):
    """The library's software DES / triple DES of 16, 32 or 48 hex digits."""
    return _software_des(lib.QX_EPP_Des, data, key)


def undes(data, key):
    """The inverse of des()."""
    return _software_des(lib.QX_EPP_Undes, data, key)


def compress_asc(hex_text):
    """Hex text to bytes (an odd count of digits gets a leading 0)."""
    count = len(hex_text)
    if count > 300:
        raise ValueError("at most 300 hex digits")
    size = (count + 1) // 2
    result = (c_ubyte * (size + 1))()
    lib.QX_EPP_DllCompressAsc(_text(hex_text), result, count)
    return bytes(result[:size])


def split_bcd(data):
    """Bytes to upper-case hex text."""
    if len(data) > 150:
        raise ValueError("at most 150 bytes")
    source = (c_ubyte * max(len(data), 1)).from_buffer_copy(bytes(data) or b"\0")
    result = _out(2 * len(data) + 1)
    lib.QX_EPP_DllSplitBcd(source, result, len(data))
    return _str(result)


_idle_hook = None  # kept alive while the library holds it
_trace_hook = None


def set_idle_hook(function):
    """Calls function() every few milliseconds while a call waits for the pad
    (it must not call the library); None removes the hook."""
    global _idle_hook
    _idle_hook = IdleHook(lambda context: function()) if function else None
    lib.QX_EPP_SetIdleHook(_idle_hook or IdleHook(), None)  # IdleHook(): the null pointer


def set_trace_hook(function):
    """Calls function(line) with every line of the library's wire trace (a str
    without its line end, masked as the trace file has it), whatever the trace
    level of the settings, on the thread of the call that writes it. It may
    call result_text, last_error_text, library_version, the hook setters and
    the software DES and hex calls; other calls are refused (-10). None removes
    the hook."""
    global _trace_hook
    _trace_hook = TraceHook(lambda line, context: function(line.decode("latin-1"))) if function else None
    lib.QX_EPP_SetTraceHook(_trace_hook or TraceHook(), None)  # TraceHook(): the null pointer


class Port:
    """The serial port to the pad, open from construction to close() or the
    end of a `with` block. Port N is the device named by QX_EPP_COM<N>, the
    settings file or /dev/ttyS<N-1>."""

    _open = None

    def __init__(self, port, baud=9600):
        if Port._open is not None:
            raise RuntimeError("the library drives one port at a time; close the open one first")
        _check("QX_EPP_OpenCom", lib.QX_EPP_OpenCom(port, baud))
        Port._open = self
        self.port = port

    def close(self):
        if Port._open is self:
            lib.QX_EPP_CloseCom()
            Port._open = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- version, initialisation, DES parameters ------------------------------
    def read_version(self):
        """(version text, serial data, further data) of the pad."""
        buffers = [_out(size) for size in VERSION_SIZES]
        _check("QX_EPP_PinReadVersion", lib.QX_EPP_PinReadVersion(*buffers))
        return tuple(_str(b) for b in buffers)

    def set_des_para(self, para, fcode):
        _check("QX_EPP_SetDesPara", lib.QX_EPP_SetDesPara(para, fcode))

    def initialize(self, mode):
        """Mode 1 also clears all keys."""
        _check("QX_EPP_PinInitialization", lib.QX_EPP_PinInitialization(mode))

    # ---- keys -------------------------------------------------------------------
    def load_master_key(self, mode, key_no, key):
        """Loads a master key; returns the check value of a verified load (key_no 0x40 + n)."""
        check = _out(CHECK_VALUE_SIZE)
        _check("QX_EPP_PinLoadMasterKey", lib.QX_EPP_PinLoadMasterKey(mode, key_no, _text(key), check))
        return _str(check)

    def load_work_key(self, mode, master_no, key_no, key):
        """Loads a working key encrypted under its master key; returns the check
        value of a verified load (key_no 0x40 + 4 * master_no + n)."""
        check = _out(CHECK_VALUE_SIZE)
        _check("QX_EPP_PinLoadWorkKey", lib.QX_EPP_PinLoadWorkKey(mode, master_no, key_no, _text(key), check))
        return _str(check)

    def activate_work_pin(self, master_no, work_no):
        _check("QX_EPP_ActivWorkPin", lib.QX_EPP_ActivWorkPin(master_no, work_no))

    # ---- PIN entry and keypad ---------------------------------------------------
    def open_keypad(self, value):
        """0 closes the keypad, 2 opens it for a PIN, 3 in plain-text mode; a key
        code + 0x80 switches one key and returns OK_KEY_BLOCKED (100, now
        blocked) or OK_KEY_ENABLED (200, now enabled)."""
        code = lib.QX_EPP_OpenKeyVoic(value)
        if code not in (OK, OK_KEY_BLOCKED, OK_KEY_ENABLED):
            raise QxEppError("QX_EPP_OpenKeyVoic", code)
        return code

    def load_card_number(self, card_number):
        _check("QX_EPP_PinLoadCardNo", lib.QX_EPP_PinLoadCardNo(_text(card_number)))

    def start_pin_entry(self, length, display_mode, pin_mode, prompt_mode, timeout_s):
        _check("QX_EPP_PinStartAdd",
               lib.QX_EPP_PinStartAdd(length, display_mode, pin_mode, prompt_mode, timeout_s))

    def report_pressed(self, wait_ms):
        """One key report as a one-character str, or None when none came in time.
        The first report after an exchange is the reply's end byte, KEY_REPLY_END."""
        key = _out(KEY_SIZE)
        code = lib.QX_EPP_PinReportPressed(key, wait_ms)
        if code == E_NO_REPLY:  # no key report within the wait
            return None
        _check("QX_EPP_PinReportPressed", code)
        return key.raw[:1].decode("latin-1")

    def read_pin_block(self, key_mode):
        block = _out(PIN_BLOCK_SIZE)
        _check("QX_EPP_PinReadPin", lib.QX_EPP_PinReadPin(key_mode, block))
        return _str(block)

    # ---- IC card ----------------------------------------------------------------
    def ic_power_on(self):
        """The card's answer to reset."""
        answer = _out(CARD_RESPONSE_SIZE)
        _check("QX_EPP_ICOnPower", lib.QX_EPP_ICOnPower(answer))
        return _str(answer)

    def ic_control(self, apdu):
        """The card's response to a command APDU: data, then SW1 SW2."""
        response = _out(CARD_RESPONSE_SIZE)
        _check("QX_EPP_ICControl", lib.QX_EPP_ICControl(_text(apdu), response))
        return _str(response)

    def ic_power_off(self):
        _check("QX_EPP_ICDownPower", lib.QX_EPP_ICDownPower())

    def set_ic_type(self, slot, card_type):
        _check("QX_EPP_SetICType", lib.QX_EPP_SetICType(slot, card_type))

    def read_ic_type(self, slot):
        slot_type = _out(SLOT_TYPE_SIZE)
        _check("QX_EPP_ReadICType", lib.QX_EPP_ReadICType(slot, slot_type))
        return _str(slot_type)

    # ---- pad set-up -------------------------------------------------------------
    def terminal_number(self, new_number=None):
        """Writes 16 hex digits when given; returns the number the pad holds."""
        number = _out(TERMINAL_NUMBER_SIZE)
        _check("QX_EPP_TerminalNum", lib.QX_EPP_TerminalNum(_text(new_number or ""), number))
        return _str(number)

    def write_key_codes(self, codes):
        _check("QX_EPP_WriteKeyValue", lib.QX_EPP_WriteKeyValue(_text(codes)))

    def write_serial(self, flag, serial):
        _check("QX_EPP_WriteSerial", lib.QX_EPP_WriteSerial(flag, _text(serial)))

    # ---- data and MAC -----------------------------------------------------------
    def encrypt(self, key_mode, chaining, data):
        """The pad encrypts data (a multiple of 16 hex digits) under the active key."""
        return self._crypt("QX_EPP_PinAdd", key_mode, chaining, data)

    def decrypt(self, key_mode, chaining, data):
        return self._crypt("QX_EPP_PinUnAdd", key_mode, chaining, data)

    @staticmethod
    def _crypt(call, key_mode, chaining, data):
        result = _out(len(data) + 1)
        _check(call, getattr(lib, call)(key_mode, chaining, _text(data), result))
        return _str(result)

    def mac(self, key_mode, mac_mode, data):
        result = _out(MAC_SIZE)
        _check("QX_EPP_PinCalMAC", lib.QX_EPP_PinCalMAC(key_mode, mac_mode, _text(data), result))
        return _str(result)
