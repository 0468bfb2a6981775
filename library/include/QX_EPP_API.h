/* SPDX-License-Identifier: Apache-2.0 */
/*
 * QX_EPP_API: host library for the encrypting PIN pad.
 *
 * Every call returns a signed 16-bit result code, each named with
 * QX_EPP_ResultText below: QX_EPP_OK (0) for success (a key switch has two
 * successes of its own), any other a failure. The comments on the calls give
 * the codes by number; each name stands for one number.
 *
 * Keys, data, PIN blocks, card numbers and APDUs are NUL-terminated upper-case
 * hex text. Integer arguments count by their low 16 bits as signed numbers,
 * except baud rates. Output buffers belong to the caller and are sized as each
 * call says.
 *
 * Threads and re-entry. Calls from different threads take turns: each call
 * that talks to the pad holds one lock of the library until it returns, so a
 * call from a second thread waits for the running one (a key wait for ever
 * holds the others for as long). While a call waits for the pad it runs the
 * idle hook and, on Windows, dispatches the calling thread's window messages;
 * a call made from there is refused with -10 before anything is sent, and the
 * call log says so - except QX_EPP_CloseCom and NBQX_ClosePort, which close the
 * port and so end the running call at once with -8 (a program's "close" can
 * abort a long wait). The software DES and hex conversions, QX_EPP_ResultText,
 * QX_EPP_LastErrorText, QX_EPP_GetDLLVersion, QX_EPP_SetIdleHook and
 * QX_EPP_SetTraceHook take no lock and may be called from anywhere, at any
 * time.
 *
 * Replies and time-outs. A reply carries no command code, so a reply whose data
 * has a length its command's reply never has (no data where the command needs
 * some, data where it needs none, a terminal number that is not 8 bytes, an
 * APDU response without its status word, ...) is taken for no reply: -8, with
 * the outputs as after any failure, and QX_EPP_LastErrorText says so. Such is
 * a reply to an earlier command that came after its time-out. A DES parameter
 * that a call sends before its own command (key loads, data, MAC, PIN block,
 * NBQX_InputPin, NBQX_GetPinBlock2) and that fails ends the call with its
 * result; nothing more is sent. The reply's checksum is not checked unless the
 * setting CheckReplySum is 1 ([QX_EPP] in the settings file; on Windows the
 * string value under HKEY_LOCAL_MACHINE\SOFTWARE\NBQX): a mismatch is said
 * in the wire trace and QX_EPP_LastErrorText, and with the setting it is -8.
 * A command's time-out counts from the end of sending its request, at the
 * rate the line runs at.
 *
 * Processes (POSIX). The port belongs to the process that opened it. In a
 * child forked while the port is open, every call that talks to the pad,
 * QX_EPP_OpenCom included, returns -2 and says why in QX_EPP_LastErrorText;
 * nothing the child does - its calls, QX_EPP_CloseCom (which only drops the
 * child's copy and returns 0), its exit and its static destructors - touches
 * the parent's port, its exclusive hold or its lock. A child forked while
 * another thread is inside a call of this library must not call it at all
 * (the lock that call holds is never released in the child), as with any
 * library that holds a lock.
 *
 * Secrets. Clear keys and the library's key settings are masked in the call
 * log and the wire trace, and every buffer of the library that held one is
 * wiped before it is given back. Card numbers show only their first six and
 * last four digits there; the pad still gets every digit.
 */
#ifndef QX_EPP_API_H
#define QX_EPP_API_H

#if defined(_WIN32) && !defined(_WIN64)
#define QX_EPP_CALL __stdcall
#else
#define QX_EPP_CALL
#endif

#if defined(_WIN32)
#if defined(QX_EPP_BUILDING_LIBRARY)
#define QX_EPP_EXPORT __declspec(dllexport)
#else
#define QX_EPP_EXPORT __declspec(dllimport)
#endif
#else
#define QX_EPP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Port, version, initialisation and DES parameters -------------------- */

/* Opens serial port iPort (1 = COM1) at lBaud, 8 data bits, no parity, 1 stop bit.
 * Rates other than 300, 600, 1200, 2400, 4800, 19200, 38400, 56000, 57600 and
 * 115200 run at 9600. An open port stays as it is, at its first rate, and the
 * time limits keep following that rate. Returns 0 or -2. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenCom(int iPort, int lBaud);

/* Closes the port (also when none is open). Returns 0. From inside another
 * call's wait (the idle hook, a window message) it ends that call with -8. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_CloseCom(void);

/* Reads the pad's version record. cpVersion (15 bytes or more) gets the 14
 * characters of version text, cpSN (17 or more) 16 characters of serial data,
 * cpRechang (5 or more) 4 characters of further data. On failure the outputs
 * are left untouched. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadVersion(char *cpVersion, char *cpSN, char *cpRechang);

/* Sets one DES parameter of the pad; iPara and iFCode are 0..255, else -1.
 * The pad keeps the parameters below (iPara) until it is reset or powered off;
 * it refuses a code that is not listed for its parameter. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetDesPara(int iPara, int iFCode);

/* Parameter 0: how many bytes of a downloaded key the pad keeps (at power-on
 * as many as the download gives). */
#define QX_EPP_PARA_KEY_LOADING 0
#define QX_EPP_LOAD_8_BYTES 0x20
#define QX_EPP_LOAD_16_BYTES 0x30
#define QX_EPP_LOAD_24_BYTES 0x33
#define QX_EPP_LOAD_AS_GIVEN 0x40
/* Parameter 1: the key the PIN block, data and MAC commands use, and how many
 * bytes of it (at power-on 8 bytes of the selected working key). */
#define QX_EPP_PARA_KEY_USE 1
#define QX_EPP_USE_WORK_8 0x20
#define QX_EPP_USE_WORK_16 0x30
#define QX_EPP_USE_WORK_24 0x33
#define QX_EPP_USE_MASTER_8 0x60
#define QX_EPP_USE_MASTER_16 0x70
#define QX_EPP_USE_MASTER_24 0x73
/* Parameter 4: the PIN block format (at power-on ISO 9564 format 0). */
#define QX_EPP_PARA_PIN_FORMAT 4
#define QX_EPP_PIN_ASCII 0x00
#define QX_EPP_PIN_ISO0 0x10
#define QX_EPP_PIN_ISO1 0x11
#define QX_EPP_PIN_ISO2 0x12
#define QX_EPP_PIN_ISO3 0x13
#define QX_EPP_PIN_IBM3624 0x20
#define QX_EPP_PIN_NCR 0x21
/* Parameter 5: which key downloads answer their check value: 0 to 4 only the
 * verified ones (as at power-on), 5 every download. */
#define QX_EPP_PARA_CHECK_VALUES 5
#define QX_EPP_CHECK_VERIFIED_ONLY 0x00
#define QX_EPP_CHECK_EVERY_DOWNLOAD 0x05
/* Parameter 6: the pad's MAC algorithm (at power-on ANSI X9.19). */
#define QX_EPP_PARA_MAC 6
#define QX_EPP_MAC_X919 0x01
#define QX_EPP_MAC_CBC_WHOLE_KEY 0x02
#define QX_EPP_MAC_CBC_K1 0x03
/* Parameter 7: the data cipher, QX_EPP_DATA_SINGLE_DES (under K1) or
 * QX_EPP_DATA_WHOLE_KEY, plus QX_EPP_DATA_CBC for CBC instead of ECB (at
 * power-on single DES in ECB). */
#define QX_EPP_PARA_DATA 7
#define QX_EPP_DATA_SINGLE_DES 0x10
#define QX_EPP_DATA_WHOLE_KEY 0x20
#define QX_EPP_DATA_CBC 0x01

/* Resets the pad: mode 1 also clears all keys (waits up to 10 s), any other
 * mode keeps them (waits up to 4 s). */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinInitialization(int iInitMode);

/* ---- PIN entry and keypad ------------------------------------------------ */
/* A full entry: QX_EPP_ActivWorkPin; QX_EPP_PinLoadCardNo for block formats
 * that use the card number; QX_EPP_OpenKeyVoic(2); QX_EPP_PinStartAdd;
 * QX_EPP_PinReportPressed until the pad reports the end; QX_EPP_PinReadPin.
 * Numbers that go to the pad as one byte must be 0..255, else -1 and nothing
 * is sent. */

/* Selects master key iMKeyNo and its working key iWKeyNo for what follows. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ActivWorkPin(int iMKeyNo, int iWKeyNo);

/* iValue 0 closes the keypad, 2 opens it for a PIN entry, 3 opens it in
 * plain-text mode (every key reported as pressed); a key code + 0x80 switches
 * one key: 100 (QX_EPP_OK_KEY_BLOCKED) when it is now blocked, 200
 * (QX_EPP_OK_KEY_ENABLED) when it is now enabled. */
#define QX_EPP_KEYPAD_CLOSED 0
#define QX_EPP_KEYPAD_PIN 2
#define QX_EPP_KEYPAD_PLAIN 3
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenKeyVoic(int iValue);

/* Gives the pad 12 digits of the card number lpCardNo (hex text): shorter
 * numbers get leading zeros, 16 digits starting 0000 give the last 12, other
 * longer numbers the 12 before the check digit. NULL: -1; not hex: -6. The
 * call log and the wire trace show only the first six and last four digits. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadCardNo(const char *lpCardNo);

/* Starts a PIN entry of iPinLen digits; iPINMode the block type given at the
 * start (0: set later), iTimeOut the pad's entry time-out in seconds.
 * -9 when the pad refuses the settings. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinStartAdd(int iPinLen, int iDispMode, int iPINMode, int iPromMode,
                                                   int iTimeOut);

/* The bytes a key report holds. In a PIN entry the pad sends
 * QX_EPP_KEY_DIGIT for every digit and the three function keys' codes; in
 * plain-text mode every key sends its own code: '0'-'9', '*', 'A'-'H' as
 * those characters, the rest as below. A key code + QX_EPP_KEY_SWITCH given
 * to QX_EPP_OpenKeyVoic blocks or enables that one key. QX_EPP_KEY_REPLY_END
 * is no key: the end byte of the pad's last reply, read once like a key. */
#define QX_EPP_KEY_DIGIT 0x2A
#define QX_EPP_KEY_CONFIRM 0x0D
#define QX_EPP_KEY_CORRECT 0x08
#define QX_EPP_KEY_CANCEL 0x1B
#define QX_EPP_KEY_DOT 0x23
#define QX_EPP_KEY_BLANK 0x25
#define QX_EPP_KEY_SWITCH 0x80
#define QX_EPP_KEY_REPLY_END 0x03

/* Waits up to iWaitMs milliseconds (negative: for ever) for one key report
 * the pad sent on its own: QX_EPP_KEY_DIGIT, QX_EPP_KEY_CONFIRM,
 * QX_EPP_KEY_CORRECT, QX_EPP_KEY_CANCEL, or a key's own code in plain-text
 * mode. cpKey (2 bytes or more) gets
 * the byte and a terminator. -8 when no byte came; NULL cpKey: -1. A wait for
 * ever ends at once with -8 when no port is open or the pad's line fails.
 * The pad's last reply leaves its end byte QX_EPP_KEY_REPLY_END (0x03)
 * queued: the first call after any other call that talked to the pad
 * returns it, which is no key.
 * Keys pressed in plain-text mode while another call waits for its reply are
 * not kept: the reply's reader passes over them, and the next request
 * discards what still waits on the line. Poll with this call between the
 * others to see every key. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReportPressed(char *cpKey, int iWaitMs);

/* Reads the encrypted PIN block after sending the key kind for iKMode
 * (0..6, else -1). cpPinBlock (17 bytes or more) gets 16 hex digits;
 * untouched on failure, -8 when the pad's answer is shorter than a PIN block.
 * NULL cpPinBlock: -1, nothing sent. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadPin(int iKMode, char *cpPinBlock);

/* ---- IC card ------------------------------------------------------------ */
/* Power, APDUs and slots act on the slot the pad currently uses. A card-level
 * error status word is still a success: it ends the response text.
 * A NULL output gives -1 and nothing is sent. */

/* Powers the card up; cpExValue (509 bytes) gets its answer as hex text, the
 * empty text on failure. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICOnPower(char *cpExValue);

/* Passes the command APDU lpValue (hex text; an odd last digit is dropped) to
 * the card; cpExValue (509 bytes) gets the response, data then SW1 SW2;
 * untouched on failure. NULL lpValue: -1; not hex: -6; over 251 bytes: -1. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICControl(const char *lpValue, char *cpExValue);

/* Powers the card down. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ICDownPower(void);

/* Sets the card type of slot iIC (0x88: CPU card). */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetICType(int iIC, int iICType);

/* Reads slot iIC's card type (0: the current slot); cpICType (5 bytes or
 * more) gets the slot number and type bytes as hex text, such as 0188;
 * untouched on failure. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_ReadICType(int iIC, char *cpICType);

/* ---- Terminal number, key codes, serial number, library version ---------- */

/* lpValue of exactly 16 hex digits writes the terminal number; anything else
 * (NULL, empty, another length) reads it. cpExValue (17 bytes) gets the
 * number the pad holds; untouched on failure. 16 characters not hex: -6. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_TerminalNum(const char *lpValue, char *cpExValue);

/* Writes the pad's table of 24 key codes, lpKeyCodes being 48 hex digits.
 * Not 48 characters: -1; not hex: -6. No log line. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_WriteKeyValue(const char *lpKeyCodes);

/* Writes the pad's serial number: 16 hex digits (else -6) as 8 bytes, or 8
 * characters as they are; any other length writes 8 zero bytes. iFlag not 0
 * sets the serial mode byte. NULL lpSerial: -1. No log line. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_WriteSerial(int iFlag, const char *lpSerial);

/* cpPath (100 bytes) gets the library file's full path, cpVersion (16 bytes)
 * its version "2.1.0.4". 16 when the version cannot be read. Needs no pad. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_GetDLLVersion(char *cpPath, char *cpVersion);

/* ---- Waiting hook (our own addition) ------------------------------------- */

/* While a call waits for the pad it calls hook(context) about every 10 ms,
 * whether nothing arrives or a reply is coming in (at most 100 times a
 * second; never more than about 20 ms apart while the hook itself is quick),
 * so a window program can repaint and keep its clocks running.
 * NULL removes it. On Windows the calling thread's window messages are
 * dispatched as well. From the hook, QX_EPP_CloseCom ends the waiting call
 * with -8; other calls that talk to the pad are refused with -10. The hook
 * must not wait for another thread's call of this library: that call waits
 * for the lock this one holds. The hook must return: leaving it with longjmp
 * (or a C++ exception) is not allowed, since the waiting call would never
 * release its lock or finish its exchange. */
typedef void (QX_EPP_CALL *QX_EPP_IdleHook)(void *context);
QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_SetIdleHook(QX_EPP_IdleHook hook, void *context);

/* ---- Trace hook (our own addition) --------------------------------------- */

/* hook(line, context) gets every line of the wire trace as the trace file
 * would get it - the same time stamps, the same masking (clear keys as '*',
 * card numbers as their first six and last four digits) - whatever the trace
 * level of the settings says, so a program can follow the line without the
 * trace file. Each line comes without its line end ("\n"); joined with "\n"
 * after each, the lines are the file's text (an empty line follows each
 * reply, and hex lines of 40 bytes end in "\r"). The line is valid only
 * during the hook. NULL removes it; the hook is global, like the idle hook.
 * The hook runs on the thread of the call that writes the line, in the middle
 * of sending or reading a frame, while that call holds the library's lock.
 * From the hook, QX_EPP_ResultText, QX_EPP_LastErrorText, QX_EPP_GetDLLVersion,
 * QX_EPP_SetIdleHook, QX_EPP_SetTraceHook and the software DES and hex calls
 * may be called; every other call, QX_EPP_CloseCom and NBQX_ClosePort
 * included, is refused with -10 and sends nothing (the refusal's own trace
 * line follows once the hook has returned). As with the idle hook, the hook
 * must not wait for another thread's call of this library. */
typedef void (QX_EPP_CALL *QX_EPP_TraceHook)(const char *line, void *context);
QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_SetTraceHook(QX_EPP_TraceHook hook, void *context);

/* ---- Result codes, and their texts (our own addition) --------------------- */

/* Success. A key switch succeeds with one of its own two codes, below. */
#define QX_EPP_OK 0
/* A wrong or missing argument (nothing is sent), or pad status 15. */
#define QX_EPP_E_BAD_ARGUMENT (-1)
/* The serial port could not be opened, or a forked child called with its
 * parent's port (QX_EPP_LastErrorText says why). */
#define QX_EPP_E_OPEN_FAILED (-2)
/* The serial port could not be closed. */
#define QX_EPP_E_CLOSE_FAILED (-3)
/* The SAM card's steps of a working key download: it gave no challenge; it
 * refused the authentication or the key. */
#define QX_EPP_E_SAM_NO_CHALLENGE (-4)
#define QX_EPP_E_SAM_REFUSED (-5)
/* An argument that must be hex text holds a character other than 0-9, A-F. */
#define QX_EPP_E_NOT_HEX (-6)
/* The request could not be sent: no port is open. */
#define QX_EPP_E_NOT_SENT (-7)
/* No reply, or a reply that stops short of its length, in time; a reply that
 * cannot be this command's (see "Replies and time-outs" above); pad status
 * 80; no key in time; the port was closed while the call waited. */
#define QX_EPP_E_NO_REPLY (-8)
/* The pad refused the PIN entry settings. */
#define QX_EPP_E_PIN_SETTINGS_REFUSED (-9)
/* Refused: the call was made from inside another call's wait (see "Threads
 * and re-entry" above). */
#define QX_EPP_E_REENTERED (-10)
/* The pad's statuses A4, B5, C4, D5, E0 and F0..F7, each a code of its own;
 * F7 also stands for any status the library does not know. */
#define QX_EPP_E_STATUS_A4 3
#define QX_EPP_E_STATUS_B5 4
#define QX_EPP_E_STATUS_C4 5
#define QX_EPP_E_STATUS_D5 6
#define QX_EPP_E_STATUS_E0 7
#define QX_EPP_E_STATUS_F0 80
#define QX_EPP_E_STATUS_F1 81
#define QX_EPP_E_STATUS_F2 82
#define QX_EPP_E_STATUS_F3 83
#define QX_EPP_E_STATUS_F4 84
#define QX_EPP_E_STATUS_F5 85
#define QX_EPP_E_STATUS_F6 86
#define QX_EPP_E_STATUS_F7 87
/* The pad's answer held no start byte. */
#define QX_EPP_E_NO_START_BYTE 15
/* The library's own version information cannot be read. */
#define QX_EPP_E_NO_VERSION_INFO 16
/* QX_EPP_OpenKeyVoic's answers to a key switch (a key code +
 * QX_EPP_KEY_SWITCH), both successes: the key is now blocked; now enabled. */
#define QX_EPP_OK_KEY_BLOCKED 100
#define QX_EPP_OK_KEY_ENABLED 200

/* A short English description of result code `code` (any value, also one no
 * call returns): a static text that the caller must not free or change. */
QX_EPP_EXPORT const char *QX_EPP_CALL QX_EPP_ResultText(short code);

/* ---- Why a call failed (our own addition) --------------------------------- */

/* Copies into buf (size bytes) the calling thread's account, in English, of
 * what went wrong in its most recent call: for QX_EPP_OpenCom's -2 the port,
 * the device path tried and the system's reason ("... is in use by another
 * program" when another opener holds it); a settings file ignored because
 * someone but its owner or root could change it, or used although others can
 * read the keys it holds; a log folder or log file that was refused, or a log
 * folder that others can write (the logs are written there all the same); a call
 * refused (-10) because it was made from inside another call's wait; a reply
 * taken for no reply, or one whose checksum does not match. Several
 * sentences are joined by "; "; the empty text when there was nothing to say.
 * A warning can stand after a call that succeeded.
 * Each thread has its own text. Every call empties it as it starts, except the
 * calls that never touch the port, the settings or the logs (this one,
 * QX_EPP_ResultText, QX_EPP_SetIdleHook, QX_EPP_SetTraceHook,
 * QX_EPP_GetDLLVersion and the software DES and hex calls), which leave it as
 * it is; an NBQX_ call keeps what each of its QX_EPP_ calls reported. Each
 * sentence is also a line of the wire trace (in the file with the trace on,
 * and to the trace hook).
 * The text is cut to size - 1 characters and terminated; it never exceeds 1023
 * characters, so 1024 bytes hold it whole. A first sentence longer than that
 * is cut to fit and ends in " [cut]"; a later one that does not fit is left
 * out (the wire trace has every sentence whole). Returns 0, or -1 with buf untouched
 * for a NULL buf or a size below 1. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_LastErrorText(char *buf, int size);

/* ---- Software DES and hex conversions (no pad involved) ------------------ */
/* These calls never talk to the pad and write no log line. Hex text may be
 * upper or lower case; a character that is no hex digit counts as the low
 * four bits of its value less 0x20, 0x30, 0x37 or 0x57 (':' is A, 'G' is 0).
 * Keys of 16, 32 or 48 digits are single DES, triple DES with K1 K2 K1, and
 * triple DES with K1 K2 K3 (encrypt-decrypt-encrypt). */

/* Encrypts data of 16, 32 or 48 digits (one to three blocks, each by itself)
 * under key. result (as long as data, plus one) gets upper-case hex text as
 * long as data. Other lengths of data or key, or a NULL pointer, leave result
 * untouched. Always returns 0. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_Des(const char *data, const char *key, char *result);

/* Decrypts as QX_EPP_Des encrypts: same lengths, same output, always 0. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_Undes(const char *data, const char *key, char *result);

/* Converts hex text into n = (count + 1) / 2 bytes followed by a 0 byte
 * (bytes holds n + 1). Text shorter than 2n digits is taken as if padded
 * with '0' on the left, longer text is cut after 2n digits: "ABC" with
 * count 3 gives 0A BC 00. A count below 0 or above 300, or a NULL pointer,
 * writes nothing at all. */
QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_DllCompressAsc(const char *hex, unsigned char *bytes, int count);

/* Writes count bytes as 2 * count upper-case hex digits and a NUL (hex holds
 * 2 * count + 1). A count below 0 or above 150, or a NULL pointer, writes
 * nothing at all. */
QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_DllSplitBcd(const unsigned char *bytes, char *hex, int count);

/* ---- Key loading ---------------------------------------------------------- */

/* Loads master key iKeyNo: 0x00..0x0F plainly, 0x40..0x4F verified (the pad
 * answers with a check value). iKMode 0..3 sets the pad's key-loading mode
 * (SAM, single, double, triple length; for a verified load the length of the
 * key the slot already holds); other modes set nothing. lpKey: 16, 32 or 48
 * hex digits (any multiple of 16). cpExChk (9 bytes or more) gets the 8-digit
 * check value of a verified load, else the empty text.
 * -6 for characters other than 0-9, A-F (nothing sent, cpExChk untouched);
 * -1 for a wrong key number or length or a missing pointer (cpExChk
 * untouched); else the pad's result. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadMasterKey(int iKMode, int iKeyNo, const char *lpKey,
                                                        char *cpExChk);

/* Loads working key iKeyNo (0..3 plainly, or 0x40 + 4 * iMKeyNo + number
 * verified) of master key iMKeyNo (0..15), encrypted under that master key.
 * iKMode 0..3 as for the master key; 4 has the SAM card in the pad transform
 * the 16-digit lpKey and loads it under the transit master key, which then
 * replaces master key iMKeyNo. cpExChk (9 bytes or more) is emptied first and
 * gets the 8-digit check value of a verified load.
 * -6 for characters other than 0-9, A-F; -1 for wrong arguments or a missing
 * pointer (nothing sent); -4 the SAM card gave no challenge; -5 the SAM card
 * refused the authentication or the key; else the pad's result. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinLoadWorkKey(int iKMode, int iMKeyNo, int iKeyNo,
                                                      const char *lpKey, char *cpExChk);

/* ---- Data encryption and decryption -------------------------------------- */

/* Has the pad encrypt (PinAdd) or decrypt (PinUnAdd) lpValue, a multiple of 16
 * hex digits, under the key selected with QX_EPP_ActivWorkPin.
 * iKMode: 0 key as set; 1, 2, 3 working key of 8, 16, 24 bytes; 4, 5, 6 master
 * key of 8, 16, 24 bytes; 9 (PinAdd only) sends no parameters and checks
 * nothing. iMode: 0 ECB, 1 CBC (chained across the pad's 240-digit commands),
 * 2 CBC within each command only. cpExValue holds as many digits as lpValue,
 * plus one; it may be lpValue itself or overlap it. After a failed command it
 * holds the segments done.
 * -6 for characters other than 0-9, A-F (nothing logged or sent); -1 for a
 * wrong mode or length, more than 7,864,080 digits (32,767 commands of 240
 * digits) or a missing pointer; else the pad's result. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinAdd(int iKMode, int iMode, const char *lpValue,
                                              char *cpExValue);
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinUnAdd(int iKMode, int iMode, const char *lpValue,
                                                char *cpExValue);

/* ---- MAC ------------------------------------------------------------------ */

/* Computes the MAC of lpValue (hex text of any length) under the key selected
 * with QX_EPP_ActivWorkPin. iKMode: 1, 2, 3 working key of 8, 16, 24 bytes;
 * 4, 5 master key of 8, 16 bytes. iMacMode: 1 X9.19 (zero padding), 2 SAM card
 * algorithm, 3 PBOC (80 padding), 4 UnionPay algorithm, 5 CBC MAC. cpExValue
 * (17 bytes or more) gets the 16-digit MAC.
 * -6 for characters other than 0-9, A-F; -1 for a wrong MAC mode, data that
 * pads to more than 102,384 digits, or a missing pointer; else the result of
 * the failing pad command. Mode 5 over no data gives 0 and the empty text. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinCalMAC(int iKMode, int iMacMode, const char *lpValue,
                                                 char *cpExValue);

/* ---- Second family: NBQX_ ------------------------------------------------ */
/* Each call is a fixed sequence of the calls above: it stops at the first
 * failure and returns the result of the last call it made. Outputs marked
 * "emptied" get their first four bytes zeroed first, so they hold at least
 * 4 bytes; a NULL output gives -1 before anything is sent. */

QX_EPP_EXPORT short QX_EPP_CALL NBQX_OpenPort(int iPort, int lBaud);
QX_EPP_EXPORT short QX_EPP_CALL NBQX_ClosePort(void);
/* Outputs emptied, then as QX_EPP_PinReadVersion. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_ReadVersion(char *szVer, char *szSN, char *szRechang);

/* nMKeyNo -1 loads master key nKeyNo (QX_EPP_PinLoadMasterKey); otherwise
 * working key nKeyNo under master key nMKeyNo (QX_EPP_PinLoadWorkKey).
 * lpExKCV emptied, then gets the check value. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_DownloadKey(int nKeyNo, int nMKeyNo, int iKMode, const char *lpValue,
                                                 char *lpExKCV);

/* Activates the key pair, loads the card number (NULL: -1 after the
 * activation), opens the keypad for a PIN, sends the key kind of iKMode and
 * starts an entry of nPinLen digits with block type AddMode. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_InputPin(int iKMode, int nMKeyNo, int nWKeyNo, int nPinLen, int AddMode,
                                              const char *lpCardNo, int TimeOut);
/* lpPinBlock emptied, then QX_EPP_PinReadPin(0, lpPinBlock). */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetPinBlock(char *lpPinBlock);
/* Activates the key pair, opens the keypad for a PIN, starts an entry;
 * no card number and no key kind. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_InputPin2(int nMKeyNo, int nWKeyNo, int nPinLen, int TimeOut);
/* Activates with nWKeyNo for both numbers (nMKeyNo is only logged), sets the
 * block format nType (1 ISO9564_0, 2 ASCII, 3 ISO9564_1, 4 0x12,
 * 5 ISO9564_2, 6 IBM3624, else none), loads the card number and reads the
 * block into lpPinBlock (emptied first, 17 bytes). "ISO9564_2" is the name
 * the pad's parameter table gives code 0x13, which type 5 sends; with 0x13
 * the pad builds an ISO 9564 format 3 block (0x12 is its format 2). */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetPinBlock2(int nMKeyNo, int nWKeyNo, int iKMode, int nType,
                                                  const char *lpCardNo, char *lpPinBlock);
/* Activates with nWKeyNo for both numbers, then encrypts (nType not 0) or
 * decrypts (nType 0) lpValue in chaining mode nMode into lpExValue (emptied;
 * it may be lpValue itself or overlap it). */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_En_Decrypt(int nMKeyNo, int nWKeyNo, int iKMode, int nMode, const char *lpValue,
                                                char *lpExValue, int nType);
/* Activates with nWKeyNo for both numbers, then computes the MAC of mode
 * nMacMode into lpExMac (emptied): over lpValue as hex text (nType not 0) or
 * over the hex text of lpValue's bytes (nType 0). */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_MAC(int nMKeyNo, int nWKeyNo, int iKMode, int nMacMode, const char *lpValue,
                                         char *lpExMac, int nType);
/* lpKey (4 bytes, emptied) gets one key report within iTimeOut ms. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_GetOnechar(char *lpKey, int iTimeOut);
/* nValue not 0 opens the keypad in plain-text mode, 0 closes it. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_OpenClosePin(int nValue);

/* nSet not 0 sets slot iIC's type to the text lpType (sent unchecked);
 * nSet 0 reads it. On success lpType (5 bytes or more) gets the reply data
 * (after a read: slot and type, such as 0188); untouched on failure.
 * No log line. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_Set_RDIC(int iIC, char *lpType, int nSet);
/* nPower not 0: QX_EPP_ICOnPower(cpExValue); 0: QX_EPP_ICDownPower(). */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_Up_DownPower(char *cpExValue, int nPower);
/* As QX_EPP_ICControl; cpExValue (509 bytes) is left untouched on failure. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_ICControl(const char *lpValue, char *cpExValue);
QX_EPP_EXPORT short QX_EPP_CALL NBQX_SetDesPara(int iPara, int iFCode);
/* cpExValue emptied, then as QX_EPP_TerminalNum. */
QX_EPP_EXPORT short QX_EPP_CALL NBQX_Terminal(const char *lpValue, char *cpExValue);

#ifdef __cplusplus
}
#endif

#endif /* QX_EPP_API_H */
