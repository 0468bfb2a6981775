// SPDX-License-Identifier: Apache-2.0
#include "input_rules.h"

#include <limits>

namespace qxtest {

// Turns the text of controls into numbers, and numbers into store entry names or code lists,
// keeping no state between calls. Decimal text must convert as a whole and fit an int, while hex
// text is scanned from the left and may carry a tail. Working key entry names rest on the slot
// rule, so several key numbers can share one entry.
std::optional<int> parseDecimal(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

namespace {

int hexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    return -1;
}

}  // namespace

std::optional<int> scanHexByte(const QString& text) {
    int value = 0;
    int digits = 0;
    for (const QChar c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0 || digits == 2) {
            // A third digit ends the scan like a non-hex character does: "4B7" gives 0x4B. Blanks
            // are not trimmed, so " 4B" gives nothing.
            break;
        }
        value = value * 16 + digit;
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return value;
}

int workKeySlot(int workKeyNumber) {
    // 0x4B is 75; 75 - 64 = 11 and 11 % 4 = 3, so under master key 0xA the entry is "A3_W".
    return workKeyNumber < 0x40 ? workKeyNumber : (workKeyNumber - 0x40) % 4;
}

QString masterKeyEntry(int masterKeyNumber) {
    return QString::number(masterKeyNumber, 16).toUpper() + QStringLiteral("_M");
}

QString workKeyEntry(int masterKeyNumber, int workKeyNumber) {
    return QString::number(masterKeyNumber, 16).toUpper() + QString::number(workKeySlot(workKeyNumber)) +
           QStringLiteral("_W");
}

QStringList fCodesForParameter(int p) {
    auto range = [](int first, int last) {
        QStringList codes;
        for (int f = first; f <= last; ++f) {
            // Pads to two digits, so 5 becomes "05" like the literal codes below.
            codes << QStringLiteral("%1").arg(f, 2, 16, QLatin1Char('0')).toUpper();
        }
        return codes;
    };
    switch (p) {
    case 0: return {"20", "30", "33", "40", "50"};
    case 1: return {"10", "20", "30", "33", "40", "50", "60", "70", "73"};
    case 2:
    case 3: return range(0x01, 0xFF);
    case 4: return {"00", "10", "11", "12", "13", "20", "21"};
    case 5: return range(0x00, 0x05);
    case 6: return range(0x01, 0x03);
    case 7: return {"10", "11", "20", "21"};
    default: return {};
    }
}

QByteArray toLibraryText(const QString& text) {
    return text.toLatin1();
}

}  // namespace qxtest
