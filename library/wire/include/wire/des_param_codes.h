// SPDX-License-Identifier: Apache-2.0
// What each DES parameter code the public header names means, in one place:
// the simulator takes exactly these codes and the trace decoder names them from
// here. Header-only, so that both can read it.
#pragma once

#include <string_view>

#include "QX_EPP_API.h"

namespace qx::des_param {

// What a parameter is called; empty for a number the pad has no parameter for.
constexpr std::string_view Name(int parameter) {
    switch (parameter) {
    case QX_EPP_PARA_KEY_LOADING: return "key loading";
    case QX_EPP_PARA_KEY_USE: return "key use";
    case QX_EPP_PARA_PIN_FORMAT: return "PIN block format";
    case QX_EPP_PARA_CHECK_VALUES: return "check values";
    case QX_EPP_PARA_MAC: return "MAC algorithm";
    case QX_EPP_PARA_DATA: return "data mode";
    default: return {};
    }
}

// Every code the pad takes, with what it means.
struct Entry {
    int parameter;
    int code;
    std::string_view meaning;
};
inline constexpr Entry kTable[] = {
    {QX_EPP_PARA_KEY_LOADING, QX_EPP_LOAD_8_BYTES, "8-byte keys"},
    {QX_EPP_PARA_KEY_LOADING, QX_EPP_LOAD_16_BYTES, "16-byte keys"},
    {QX_EPP_PARA_KEY_LOADING, QX_EPP_LOAD_24_BYTES, "24-byte keys"},
    {QX_EPP_PARA_KEY_LOADING, QX_EPP_LOAD_AS_GIVEN, "lengths from the keys"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_WORK_8, "working key, 8 bytes"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_WORK_16, "working key, 16 bytes"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_WORK_24, "working key, 24 bytes"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_MASTER_8, "master key, 8 bytes"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_MASTER_16, "master key, 16 bytes"},
    {QX_EPP_PARA_KEY_USE, QX_EPP_USE_MASTER_24, "master key, 24 bytes"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ASCII, "ASCII"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO0, "ISO 9564 format 0"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO1, "ISO 9564 format 1"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO2, "ISO 9564 format 2"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_ISO3, "ISO 9564 format 3"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_IBM3624, "IBM 3624"},
    {QX_EPP_PARA_PIN_FORMAT, QX_EPP_PIN_NCR, "NCR"},
    {QX_EPP_PARA_CHECK_VALUES, 0x00, "verified downloads only"},
    {QX_EPP_PARA_CHECK_VALUES, 0x01, "verified downloads only"},
    {QX_EPP_PARA_CHECK_VALUES, 0x02, "verified downloads only"},
    {QX_EPP_PARA_CHECK_VALUES, 0x03, "verified downloads only"},
    {QX_EPP_PARA_CHECK_VALUES, 0x04, "verified downloads only"},
    {QX_EPP_PARA_CHECK_VALUES, QX_EPP_CHECK_EVERY_DOWNLOAD, "every download"},
    {QX_EPP_PARA_MAC, QX_EPP_MAC_X919, "ANSI X9.19"},
    {QX_EPP_PARA_MAC, QX_EPP_MAC_CBC_WHOLE_KEY, "CBC-MAC, whole key"},
    {QX_EPP_PARA_MAC, QX_EPP_MAC_CBC_K1, "CBC-MAC, K1"},
    {QX_EPP_PARA_DATA, QX_EPP_DATA_SINGLE_DES, "single DES, ECB"},
    {QX_EPP_PARA_DATA, QX_EPP_DATA_SINGLE_DES | QX_EPP_DATA_CBC, "single DES, CBC"},
    {QX_EPP_PARA_DATA, QX_EPP_DATA_WHOLE_KEY, "whole key, ECB"},
    {QX_EPP_PARA_DATA, QX_EPP_DATA_WHOLE_KEY | QX_EPP_DATA_CBC, "whole key, CBC"},
};

// What a code of a parameter means; empty for a code the pad does not take.
constexpr std::string_view Meaning(int parameter, int code) {
    for (const Entry &entry : kTable) {
        if (entry.parameter == parameter && entry.code == code) return entry.meaning;
    }
    return {};
}

constexpr bool Known(int parameter, int code) { return !Meaning(parameter, code).empty(); }

}  // namespace qx::des_param
