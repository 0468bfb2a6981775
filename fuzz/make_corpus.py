#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora in fuzz/corpus/<target>/ from frames the pad and the
host really exchange. Run it again after changing an input layout."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(text):
    value = 0
    for i in range(0, len(text) - 1, 2):
        value ^= int(text[i:i + 2], 16)
    return value


def reply(status, data=''):
    body = '%02X%s%s' % (1 + len(data) // 2, status, data)
    return b'\x02' + ('%s%02X' % (body, checksum(body))).encode() + b'\x03'


def request(code, payload=''):
    body = '%02X%02X%s' % (1 + len(payload) // 2, code, payload)
    return b'\x02' + ('%s%02X' % (body, checksum(body))).encode() + b'\x03'


def block(data):
    return bytes([len(data) >> 8, len(data) & 0xFF]) + data


def write(target, seeds):
    folder = os.path.join(HERE, 'corpus', target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


VERSION_RECORD = '515850494E5041442056322E31300000' + '3132333435363738' + '3031'

# reply_fuzz: entry byte, its numbers, then one block per frame the host writes.
(EXCHANGE, BINARY, KEY_WAIT, VERSION, TRACE, PIN_BLOCK, PIN_BLOCK2, MASTER_KEY, WORK_KEY, POWER_UP, APDU,
 SLOT_TYPE, TERMINAL, CIPHER, MAC, KEY_SWITCH, KEY_REPORT) = range(17)
OK = block(reply('04'))


def oks(count):
    return OK * count
write('reply_fuzz', {
    'exchange_ok': bytes([EXCHANGE, 0x30, 0]) + block(reply('04')),
    'exchange_data': bytes([EXCHANGE, 0x36, 2]) + block(reply('04', '0123456789ABCDEF')),
    'exchange_refused': bytes([EXCHANGE, 0x46, 2]) + block(reply('15')),
    'exchange_unknown_status': bytes([EXCHANGE, 0x41, 1]) + block(reply('F3')),
    'exchange_garbage_first': bytes([EXCHANGE, 0x30, 0]) + block(b'\xff\x00noise' + reply('04', 'AB')),
    'exchange_cut_body': bytes([EXCHANGE, 0x30, 0]) + block(reply('04', '0011223344')[:9]),
    'binary_ok': bytes([BINARY, 0x1C, 13]) + block(reply('04')),
    'binary_denied': bytes([BINARY, 0x0C, 4]) + block(reply('C4')),
    'key_digit': bytes([KEY_WAIT, 0, 2]) + block(b'*'),
    'key_confirm_after_reply_tail': bytes([KEY_WAIT, 1, 2]) + block(b'\x03\x0d'),
    'version': bytes([VERSION]) + block(reply('04', VERSION_RECORD)),
    'version_short': bytes([VERSION]) + block(reply('04', VERSION_RECORD[:20])),
    'trace_master_key': bytes([TRACE]) + block(request(0x32, '01' + '0123456789ABCDEF')),
    'pin_block': bytes([PIN_BLOCK, 1]) + oks(1) + block(reply('04', '8E1A0C5B3D2F4A61')),
    'pin_block2': bytes([PIN_BLOCK2, 1, 1]) + oks(4) + block(reply('04', '8E1A0C5B3D2F4A61')),
    'master_key_verified': bytes([MASTER_KEY, 2, 3]) + oks(1) + block(reply('04', '1234ABCD00000000')),
    'work_key_sam': bytes([WORK_KEY, 4, 1]) + oks(1) + block(reply('04', '0102030405060708' + '9000'))
        + block(reply('04', '9000')) + block(reply('04', '00112233445566778899AABBCCDDEEFF' + '9000'))
        + oks(2) + block(reply('04', '89ABCDEF')),
    'work_key_verified': bytes([WORK_KEY, 2, 1]) + oks(1) + block(reply('04', '89ABCDEF00000000')),
    'card_power_up': bytes([POWER_UP]) + block(reply('04', '3B6800000073C84013009000')),
    'card_apdu': bytes([APDU]) + block(reply('04', '0102030405060708' + '9000')),
    'card_slot_type': bytes([SLOT_TYPE, 1, 1]) + block(reply('04', '0188')),
    'terminal_number': bytes([TERMINAL, 0]) + block(reply('04', '0102030405060708')),
    'cipher_one_segment': bytes([CIPHER, 3, 1, 1, 1]) + oks(2) + block(reply('04', '0F' * 64)),
    'cipher_two_segments': bytes([CIPHER, 20, 2, 1, 0]) + oks(2) + block(reply('04', 'A5' * 120))
        + block(reply('04', '5A' * 48)),
    'mac': bytes([MAC, 10, 1, 2]) + oks(2) + block(reply('04', '0123456789ABCDEF')) * 3,
    'key_switch': bytes([KEY_SWITCH, 5]) + block(b'\x85'),
    'key_report': bytes([KEY_REPORT, 1, 2]) + block(b'*'),
    'trace_key_codes': bytes([TRACE]) + block(b'\x07\x1cQXKC' + bytes(range(0x31, 0x31 + 24)) + b'\x00'),
})


def binary(body):
    x = 0
    for b in body:
        x ^= b
    return b'\x07' + body + bytes([x])


# sim_fuzz: a step byte, then its block: 0-2 host bytes, 3 a key press,
# 4 a card, 5 a saved state to read, 6 a state round trip, 7 a tick.
FEED, PRESS, CARD, STATE, ROUND_TRIP = 0, 3, 4, 5, 6


def feed(frame):
    return bytes([FEED]) + block(frame)


def press(keys):
    return b''.join(bytes([PRESS, ord(k)]) for k in keys)


KEY_CODES = b'\x1cQXKC' + bytes(range(0x31, 0x31 + 24))
SERIAL = b'\x0cQXN\x01' + b'12345678'
write('sim_fuzz', {
    'version': feed(request(0x30)),
    'initialise_and_clear': feed(request(0x31, '38')) + bytes([ROUND_TRIP]),
    'key_ceremony': feed(request(0x46, '0120')) + feed(request(0x32, '00' + '0123456789ABCDEF' * 2))
        + feed(request(0x46, '0105')) + feed(request(0x32, '41' + 'FEDCBA9876543210' * 2))
        + feed(request(0x33, '0001' + '00112233445566778899AABBCCDDEEFF')) + bytes([ROUND_TRIP]),
    'pin_entry': feed(request(0x43, '0001')) + feed(request(0x34, '123456789012'))
        + feed(request(0x45, '02')) + feed(request(0x35, '0601000000')) + press('1234\r')
        + feed(request(0x42)),
    'plain_keypad': feed(request(0x45, '03')) + press('12AB\x1b') + feed(request(0x45, '85')),
    'data_and_mac': feed(request(0x43, '0001')) + feed(request(0x36, '0123456789ABCDEF' * 2))
        + feed(request(0x37, '0123456789ABCDEF')) + feed(request(0x41, '00' * 16)),
    'card': bytes([CARD, 1, 1]) + feed(request(0x59, '0188')) + feed(request(0x49))
        + feed(request(0x48, '0084000008')) + feed(request(0x5A, '01')) + feed(request(0x5B)),
    'terminal_number': feed(request(0x38, '0102030405060708')) + feed(request(0x38)),
    'binary_frames': feed(binary(KEY_CODES)) + feed(binary(SERIAL)) + bytes([ROUND_TRIP]),
    'split_frame': feed(request(0x30)[:3]) + feed(request(0x30)[3:]),
    'noise_then_frame': feed(b'\xff\x03garbage\x02zz' + request(0x30)),
})


# api_fuzz: an export's index, then what it draws: numbers as 1, high, low;
# texts as 3, digits / 2, 0, digit indexes (or 1 for the empty text); one
# byte per output buffer (1: present).
API = ['CloseCom', 'ReadVersion', 'SetDesPara', 'PinInitialization', 'ActivWorkPin', 'OpenKeyVoic',
       'PinLoadCardNo', 'PinStartAdd', 'PinReportPressed', 'PinReadPin', 'ICOnPower', 'ICControl',
       'ICDownPower', 'SetICType', 'ReadICType', 'TerminalNum', 'WriteKeyValue', 'WriteSerial',
       'GetDLLVersion', 'Des', 'DllCompressAsc', 'DllSplitBcd', 'PinLoadMasterKey', 'PinLoadWorkKey',
       'PinAdd', 'PinCalMAC', 'NBQX_ClosePort', 'NBQX_ReadVersion', 'NBQX_DownloadKey', 'NBQX_InputPin',
       'NBQX_GetPinBlock', 'NBQX_InputPin2', 'NBQX_GetPinBlock2', 'NBQX_En_Decrypt', 'NBQX_MAC',
       'NBQX_GetOnechar', 'NBQX_OpenClosePin', 'NBQX_Set_RDIC', 'NBQX_Up_DownPower', 'NBQX_ICControl',
       'NBQX_SetDesPara', 'NBQX_Terminal', 'InsertCard']


def num(value):
    return bytes([1, (value >> 8) & 0xFF, value & 0xFF])


def hex_text(digits):
    return bytes([3, len(digits) // 2, len(digits) & 1]) + bytes(int(d, 16) for d in digits)


def call(name, *parts):
    return bytes([API.index(name)]) + b''.join(parts)


OUT = b'\x01'
MASTER = '0123456789ABCDEFFEDCBA9876543210'
write('api_fuzz', {
    'version': call('ReadVersion', OUT, OUT, OUT) + call('NBQX_ReadVersion', OUT, OUT, OUT),
    'key_ceremony': call('PinLoadMasterKey', num(2), num(1), hex_text(MASTER), OUT)
        + call('PinLoadMasterKey', num(2), num(0x41), hex_text(MASTER), OUT)
        + call('PinLoadWorkKey', num(2), num(1), num(2), hex_text('00112233445566778899AABBCCDDEEFF'), OUT)
        + call('NBQX_DownloadKey', num(0x46), num(1), num(2), hex_text('8899AABBCCDDEEFF0011223344556677'), OUT),
    'pin_entry': call('PinLoadMasterKey', num(2), num(1), hex_text(MASTER), OUT)
        + call('ActivWorkPin', num(1), num(0)) + call('PinLoadCardNo', hex_text('123456789012'))
        + call('OpenKeyVoic', num(2)) + call('PinStartAdd', num(6), num(1), num(1), num(0), num(30))
        + call('PinReportPressed', b'1', OUT, b'\x02') + call('PinReadPin', num(1), OUT),
    'nbqx_pin': call('NBQX_InputPin', num(1), num(1), num(0), num(4), num(1), hex_text('123456789012'), num(30))
        + call('NBQX_GetOnechar', b'1', OUT, b'\x02') + call('NBQX_GetPinBlock', OUT),
    'data_and_mac': call('ActivWorkPin', num(1), num(2)) + call('PinAdd', num(0), num(1), hex_text('00' * 40), OUT, b'\x01')
        + call('PinCalMAC', num(1), num(1), hex_text('1234567890ABCDEF12'), OUT)
        + call('NBQX_En_Decrypt', num(1), num(2), num(2), num(0), hex_text('A5' * 16), OUT, num(1))
        + call('NBQX_MAC', num(1), num(2), num(2), num(3), hex_text('5A' * 9), OUT, num(0)),
    'card': call('InsertCard', b'\x01') + call('SetICType', num(1), num(0x88)) + call('ICOnPower', OUT)
        + call('ICControl', hex_text('0084000008'), OUT) + call('ReadICType', num(1), OUT)
        + call('NBQX_Set_RDIC', num(1), num(0), OUT) + call('ICDownPower'),
    'device_setup': call('TerminalNum', hex_text('0102030405060708'), OUT)
        + call('WriteKeyValue', hex_text(''.join('%02X' % (0x31 + i) for i in range(24))))
        + call('WriteSerial', num(1), hex_text('3132333435363738')) + call('GetDLLVersion', OUT, OUT),
    'software_des': call('Des', hex_text('0123456789ABCDEF'), hex_text(MASTER), OUT, b'\x01')
        + call('DllCompressAsc', hex_text('ABC'), num(3), OUT) + call('DllSplitBcd', block(b'\x01\xab'), OUT),
    'long_texts': call('PinAdd', num(0), num(0), b'\x05', OUT, b'\x01') + call('PinCalMAC', num(1), num(1), b'\x06', OUT),
})


# qx-epp's trace decoder: the first byte sets the size of the pieces fed.
STAMP = b'10:15:02:417  '
trace_version = (STAMP + b'Send[ASC]=\x02013031\x03\n' + STAMP + b'Send[BCD]=02 30 31 33 30 33 31 03 \n'
                 + STAMP + b'Recv[ASC]=\x02' + b'0204' + b'\x03\n' + STAMP + b'Recv[BCD]=02 30 32 30 34 03 \n\n')
trace_master_key = (STAMP + b'Send[BCD]=02 31 32 33 32 30 31 ' + b'2A ' * 40 + b'\r\n\t\t\t' + b'2A ' * 4
                    + b'30 30 03 \n' + STAMP + b'Recv[BCD]=02 30 31 30 34 30 35 03 \n\n')
write('trace_fuzz', {
    'version': b'\x00' + trace_version,
    'split_in_pieces': b'\x03' + trace_version,
    'master_key_masked': b'\x10' + trace_master_key,
    'note_and_key': b'\x20' + STAMP + b'port 1: /dev/ttyS0 cannot be opened\n' + STAMP + b'Recv[BCD]=35 \n\n',
    'windows_line_ends': b'\x40' + trace_version.replace(b'\n', b'\r\n'),
})
