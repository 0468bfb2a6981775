/*
 * QX_EPP_API: host library for the encrypting PIN pad.
 *
 * Every call returns a signed 16-bit result code, 0 for success:
 *   -1  pad status 15, or a wrong or missing argument
 *   -2  the serial port could not be opened          -3  it could not be closed
 *   -4, -5  SAM card steps of a working key download
 *   -6  an argument that must be hex text holds a character other than 0-9, A-F
 *   -7  the request could not be sent (port not open)
 *   -8  no reply or an incomplete reply header in time; pad status 80; no key in time
 *   -9  the pad refused the PIN entry settings
 *   3..7  pad status A4, B5, C4, D5, E0        15  the reply held no start byte
 *   16  the library's own version information cannot be read
 *   80..87  pad status F0..F7 (87 also for any unknown status)
 *   100, 200  a key switch answered: key now blocked / now enabled
 *
 * Keys, data, PIN blocks, card numbers and APDUs are NUL-terminated upper-case
 * hex text. Integer arguments count by their low 16 bits as signed numbers,
 * except baud rates. Output buffers belong to the caller and are sized as each
 * call says. No call may start while another one is under way.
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
 * 115200 run at 9600. An open port stays as it is. Returns 0 or -2. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_OpenCom(int iPort, int lBaud);

/* Closes the port (also when none is open). Returns 0. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_CloseCom(void);

/* Reads the pad's version record. cpVersion (15 bytes or more) gets the 14
 * characters of version text, cpSN (17 or more) 16 characters of serial data,
 * cpRechang (5 or more) 4 characters of further data. On failure the outputs
 * are left untouched. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinReadVersion(char *cpVersion, char *cpSN, char *cpRechang);

/* Sets one DES parameter of the pad; iPara and iFCode are 0..255, else -1. */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_SetDesPara(int iPara, int iFCode);

/* Resets the pad: mode 1 also clears all keys (waits up to 10 s), any other
 * mode keeps them (waits up to 4 s). */
QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_PinInitialization(int iInitMode);

/* ---- Waiting hook (our own addition) ------------------------------------- */

/* While a call waits for the pad it calls hook(context) every few
 * milliseconds, so a window program can repaint and keep its clocks running.
 * The hook must not call this library. NULL removes it. On Windows the
 * calling thread's window messages are dispatched as well. */
typedef void (QX_EPP_CALL *QX_EPP_IdleHook)(void *context);
QX_EPP_EXPORT void QX_EPP_CALL QX_EPP_SetIdleHook(QX_EPP_IdleHook hook, void *context);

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

#ifdef __cplusplus
}
#endif

#endif /* QX_EPP_API_H */
