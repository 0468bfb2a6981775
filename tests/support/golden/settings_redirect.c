/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into a test run by golden-capture.sh: whatever settings file a
 * test names, the library reads the capture's own (full call log and wire
 * trace into one folder), so every suite's calls land in one place. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

char *getenv(const char *name) {
    static char *(*next)(const char *);
    if (!next) next = (char *(*)(const char *))dlsym(RTLD_NEXT, "getenv");
    if (strcmp(name, "QX_EPP_CONFIG") == 0) {
        char *capture = next("QX_GOLDEN_CONFIG");
        if (capture && *capture) return capture;
    }
    return next(name);
}
