// SPDX-License-Identifier: Apache-2.0
#include "result_message.h"

namespace qxtest {

QString resultMessageText(short code) {
    switch (code) {
    case 0: return QStringLiteral("成功");
    case -1: return QStringLiteral("输入参数错!");
    case -2: return QStringLiteral("打开串口失败!");
    case -3: return QStringLiteral("送行串口失败");
    case -4: return QStringLiteral("IC卡控制失败");
    case -5: return QStringLiteral("IC卡认证失败");
    case -6: return QStringLiteral("输入非法字符");
    case -7:
    case 10: return QStringLiteral("发送数据错");
    case -8:
    case 11: return QStringLiteral("超时,无数据返回");
    case -9: return QStringLiteral("不支持此PIN加密模式");
    default: break;
    }
    const auto widened = static_cast<quint32>(static_cast<qint32>(code));
    return QString::number(widened, 16).toUpper();
}

}  // namespace qxtest
