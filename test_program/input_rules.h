// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the form reads numbers out of its controls and names what it stores;
// small pure rules shared by the pages.
namespace qxtest {

// A whole decimal number, as the standard string-to-integer conversion takes
// it (blanks around it allowed, an optional sign); nothing when it does not
// convert or does not fit 32 bits.
std::optional<int> parseDecimal(const QString& text);

// At most two leading hex digits, either case ("A" is 10, "4B" is 0x4B,
// "4BZ" is 0x4B); nothing when the text does not start with a hex digit.
std::optional<int> scanHexByte(const QString& text);

// The slot of a working key number: W below 0x40 is the slot itself; from
// 0x40 on the verified numbers run four to a master key.
int workKeySlot(int workKeyNumber);

// Entry names of the key store: "5_M", "4B_M"; "02_W", "A3_W".
QString masterKeyEntry(int masterKeyNumber);
QString workKeyEntry(int masterKeyNumber, int workKeyNumber);

// The F values offered for DES parameter P, as two upper-case hex digits.
QStringList fCodesForParameter(int p);

// Hex text for the library: Latin-1 bytes, characters beyond it become '?'
// (which the library refuses as not hex).
QByteArray toLibraryText(const QString& text);

}  // namespace qxtest
