/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A terminal application's first steps with the PIN pad library: open the
 * port, read the pad's version, load a master key and a working key with a
 * verified load, and compute a MAC.
 *
 *   qx_epp_example [PORT]        (default port 3; QX_EPP_COM<PORT> may name the device)
 *
 * Build against an installed library:
 *   cc qx_epp_example.c $(pkg-config --cflags --libs qx_epp_api) -o qx_epp_example
 * or with CMake: find_package(QX_EPP_API 2.1 CONFIG REQUIRED) and QX_EPP::API
 * (CMakeLists.txt beside this file).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QX_EPP_API.h"

/* Sample keys for a pad on the bench only: a real application never holds
 * clear keys in its code. */
static const char kMasterKey[] = "0123456789ABCDEFFEDCBA9876543210";
static const char kWorkingKey[] = "1122334455667788AABBCCDDEEFF0011";
enum { kMaster = 1, kWorking = 0 };

static int failed(const char *call, short result) {
    if (result == QX_EPP_OK) return 0;
    fprintf(stderr, "%s: %s (%d)\n", call, QX_EPP_ResultText(result), result);
    return 1;
}

/* The check value of a key: the first 8 digits of zeros encrypted under it. */
static void check_value(const char *key, char out[9]) {
    char encrypted[17] = {0};
    QX_EPP_Des("0000000000000000", key, encrypted);
    memcpy(out, encrypted, 8);
    out[8] = '\0';
}

static int run(int port) {
    char path[100] = {0}, library_version[16] = {0};
    if (failed("QX_EPP_GetDLLVersion", QX_EPP_GetDLLVersion(path, library_version))) return 1;
    printf("library    %s %s\n", library_version, path);

    if (failed("QX_EPP_OpenCom", QX_EPP_OpenCom(port, 9600))) return 1;

    char version[15] = {0}, serial[17] = {0}, more[5] = {0};
    if (failed("QX_EPP_PinReadVersion", QX_EPP_PinReadVersion(version, serial, more))) return 1;
    printf("pad        %s, serial data %s\n", version, serial);

    /* The master key goes in plainly (a key ceremony); the working key comes
     * encrypted under it, and the pad proves it holds the right key with a
     * check value. */
    char check[9] = {0}, expected[9];
    if (failed("QX_EPP_PinLoadMasterKey", QX_EPP_PinLoadMasterKey(2, kMaster, kMasterKey, check))) return 1;
    char cryptogram[33] = {0};
    QX_EPP_Des(kWorkingKey, kMasterKey, cryptogram);
    if (failed("QX_EPP_PinLoadWorkKey",
               QX_EPP_PinLoadWorkKey(2, kMaster, 0x40 + 4 * kMaster + kWorking, cryptogram, check)))
        return 1;
    check_value(kWorkingKey, expected);
    printf("work key   check value %s (%s)\n", check, strcmp(check, expected) == 0 ? "matches" : "WRONG");
    if (strcmp(check, expected) != 0) return 1;

    /* An ANSI X9.19 MAC under the double-length working key. */
    char mac[17] = {0};
    if (failed("QX_EPP_ActivWorkPin", QX_EPP_ActivWorkPin(kMaster, kWorking))) return 1;
    if (failed("QX_EPP_PinCalMAC", QX_EPP_PinCalMAC(2, 1, "0123456789ABCDEF0123456789ABCDEF", mac))) return 1;
    printf("MAC        %s\n", mac);
    return 0;
}

int main(int argc, char **argv) {
    const int port = argc > 1 ? atoi(argv[1]) : 3;
    const int status = run(port);
    QX_EPP_CloseCom();
    return status;
}
