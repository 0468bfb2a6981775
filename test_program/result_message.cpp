// SPDX-License-Identifier: Apache-2.0
#include "result_message.h"

#include "QX_EPP_API.h"

namespace qxtest {

// Maps the library's named codes, plus the bare codes 10 and 11, to fixed panel texts, and prints
// other codes as hex.
QString resultMessageText(short code) {
    switch (code) {
    case QX_EPP_OK: return QStringLiteral("成功");
    case QX_EPP_E_BAD_ARGUMENT: return QStringLiteral("输入参数错!");
    case QX_EPP_E_OPEN_FAILED: return QStringLiteral("打开串口失败!");
    case QX_EPP_E_CLOSE_FAILED: return QStringLiteral("送行串口失败");
    case QX_EPP_E_SAM_NO_CHALLENGE: return QStringLiteral("IC卡控制失败");
    case QX_EPP_E_SAM_REFUSED: return QStringLiteral("IC卡认证失败");
    case QX_EPP_E_NOT_HEX: return QStringLiteral("输入非法字符");
    case QX_EPP_E_NOT_SENT:
    // Code 10 shares the text of the not-sent code, as 11 below shares that of the no-reply code.
    case 10: return QStringLiteral("发送数据错");
    case QX_EPP_E_NO_REPLY:
    case 11: return QStringLiteral("超时,无数据返回");
    case QX_EPP_E_PIN_SETTINGS_REFUSED: return QStringLiteral("不支持此PIN加密模式");
    default: break;
    }
    // Widening while still signed copies the sign bit into the upper half: -11 is FFF5 as a short
    // and becomes FFFFFFF5, not FFF5.
    const auto widened = static_cast<quint32>(static_cast<qint32>(code));
    return QString::number(widened, 16).toUpper();
}

}  // namespace qxtest
