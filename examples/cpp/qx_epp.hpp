// SPDX-License-Identifier: Apache-2.0
// A small C++ face for the PIN pad library: the port closes itself, failures
// are exceptions that carry the result code and the library's text for it.
// Header-only; copy it into your project and extend it as you need.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>

#include "QX_EPP_API.h"

namespace qx_epp {

// A library call that returned something other than 0.
class Error : public std::runtime_error {
public:
    Error(const char *call, short code)
        : std::runtime_error(std::string(call) + ": " + QX_EPP_ResultText(code) + " (" + std::to_string(code) + ")"),
          call_(call), code_(code) {}
    const char *call() const noexcept { return call_; }
    short code() const noexcept { return code_; }

private:
    const char *call_;
    short code_;
};

inline void check(const char *call, short code) {
    if (code != QX_EPP_OK) throw Error(call, code);
}

// Reads a NUL-terminated output the library wrote into a buffer of N bytes.
template <std::size_t N>
std::string text(const char (&buffer)[N]) {
    return std::string(buffer, std::find(buffer, buffer + N, '\0'));
}

struct Version {
    std::string text, serial, more;
};

struct LibraryInfo {
    std::string path, version;
};

inline LibraryInfo libraryInfo() {
    char path[100] = {}, version[16] = {};
    check("QX_EPP_GetDLLVersion", QX_EPP_GetDLLVersion(path, version));
    return {text(path), text(version)};
}

// The library's software DES / triple DES of 16, 32 or 48 hex digits.
inline std::string des(const std::string &data, const std::string &key) {
    std::string result(data.size() + 1, '\0');
    QX_EPP_Des(data.c_str(), key.c_str(), result.data());
    result.resize(result.find('\0'));
    if (result.empty()) throw std::invalid_argument("des: data and key must be 16, 32 or 48 hex digits");
    return result;
}

// The serial port to the pad, open for the object's lifetime. The library
// drives one port at a time: make one Port and pass it to what needs the pad.
class Port {
public:
    explicit Port(int port, int baud = 9600) { check("QX_EPP_OpenCom", QX_EPP_OpenCom(port, baud)); }
    ~Port() { QX_EPP_CloseCom(); }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;

    Version readVersion() {
        char version[15] = {}, serial[17] = {}, more[5] = {};
        check("QX_EPP_PinReadVersion", QX_EPP_PinReadVersion(version, serial, more));
        return {text(version), text(serial), text(more)};
    }

    // Both return the check value of a verified load, else the empty text.
    std::string loadMasterKey(int mode, int keyNo, const std::string &key) {
        char checkValue[9] = {};
        check("QX_EPP_PinLoadMasterKey", QX_EPP_PinLoadMasterKey(mode, keyNo, key.c_str(), checkValue));
        return text(checkValue);
    }
    std::string loadWorkKey(int mode, int masterNo, int keyNo, const std::string &cryptogram) {
        char checkValue[9] = {};
        check("QX_EPP_PinLoadWorkKey", QX_EPP_PinLoadWorkKey(mode, masterNo, keyNo, cryptogram.c_str(), checkValue));
        return text(checkValue);
    }

    void activate(int masterNo, int workNo) { check("QX_EPP_ActivWorkPin", QX_EPP_ActivWorkPin(masterNo, workNo)); }

    // The pad encrypts or decrypts data (a multiple of 16 hex digits) under the active key.
    std::string encrypt(int keyMode, int chaining, const std::string &data) {
        return crypt("QX_EPP_PinAdd", QX_EPP_PinAdd, keyMode, chaining, data);
    }
    std::string decrypt(int keyMode, int chaining, const std::string &data) {
        return crypt("QX_EPP_PinUnAdd", QX_EPP_PinUnAdd, keyMode, chaining, data);
    }

    std::string mac(int keyMode, int macMode, const std::string &data) {
        char result[17] = {};
        check("QX_EPP_PinCalMAC", QX_EPP_PinCalMAC(keyMode, macMode, data.c_str(), result));
        return text(result);
    }

private:
    using CryptCall = short(QX_EPP_CALL *)(int, int, const char *, char *);
    static std::string crypt(const char *name, CryptCall call, int keyMode, int chaining, const std::string &data) {
        std::string result(data.size() + 1, '\0');
        check(name, call(keyMode, chaining, data.c_str(), result.data()));
        result.resize(data.size());
        return result;
    }
};

}  // namespace qx_epp
