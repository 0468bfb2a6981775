// SPDX-License-Identifier: Apache-2.0
// The plain-text keypad page: every key pressed on the pad is shown and its
// on-screen button flashes; single keys are blocked and enabled.
#include "form_main.h"

#include "input_rules.h"
#include "keypad_keys.h"

#include <QCoreApplication>
#include <QThread>

using namespace qxtest;

namespace {

constexpr int kKeypadPollMs = 100;
constexpr int kIdlePauseMs = 15;
constexpr int kFlashMs = 100;
constexpr int kKeysPerScreen = 100;

void appendText(QPlainTextEdit* memo, const QString& text) {
    memo->moveCursor(QTextCursor::End);
    memo->insertPlainText(text);
}

}  // namespace

void TQX731_TEST::connectKeypadPage() {
    connectLibraryButton(keypad.Button6, &TQX731_TEST::Button6Click);
    connectLibraryButton(keypad.Button7, &TQX731_TEST::Button7Click);
    connect(keypad.Button8, &QPushButton::clicked, this, &TQX731_TEST::Button8Click);
    // Every key button blocks or enables the key of its row in kKeypadKeys.
    for (int i = 0; i < int(kKeypadKeys.size()); ++i) {
        connectLibraryButton(keyButton(i), [this, i] { switchKey(i); });
    }
}

QPushButton* TQX731_TEST::keyButton(int index) const {
    return ui.TabSheet6->findChild<QPushButton*>(QLatin1String(kKeypadKeys[index].button));
}

QLineEdit* TQX731_TEST::codeBox(int index) const {
    return ui.TabSheet6->findChild<QLineEdit*>(QLatin1String(kKeypadKeys[index].codeBox));
}

void TQX731_TEST::setKeyButtonsEnabled(bool enabled) {
    for (int i = 0; i < int(kKeypadKeys.size()); ++i) {
        keyButton(i)->setEnabled(enabled);
    }
}

void TQX731_TEST::Button6Click() {
    if (!requireExports({Export::OpenKeyVoic, Export::PinReportPressed})) {
        return;
    }
    KeyPollActive = true;
    int shownKeys = 0;
    if (lib->OpenKeyVoic(QX_EPP_KEYPAD_PLAIN) == 0) {
        showMessage(QStringLiteral("打开键盘成功"));
        keypad.Button7->setEnabled(true);
        keypad.Button8->setEnabled(true);
        setKeyButtonsEnabled(true);
        keypad.Button6->setEnabled(false);
    } else {
        showMessage(QStringLiteral("打开键盘失败,请再次打开键盘"));
    }
    // The display runs even after a failed open; between polls the window's
    // events run, so Button7 and the key switches work meanwhile.
    while (KeyPollActive) {
        QCoreApplication::processEvents();
        char keyText[8] = {};
        if (lib->PinReportPressed(keyText, kKeypadPollMs) != 0) {
            QThread::msleep(kIdlePauseMs);
            continue;
        }
        showKey(static_cast<unsigned char>(keyText[0]), shownKeys);
    }
}

void TQX731_TEST::showKey(unsigned char key, int& shownKeys) {
    if (++shownKeys > kKeysPerScreen) {
        keypad.Memo2->clear();
        keypad.Memo3->clear();
        shownKeys = 0;
    }
    appendText(keypad.Memo2, QString(QChar(key)) + QLatin1Char(' '));
    const QString code = QStringLiteral("%1").arg(key, 2, 16, QLatin1Char('0')).toUpper();
    appendText(keypad.Memo3, code + QLatin1Char(' '));
    // Matched digit for digit against each box's first two characters, so a
    // box in lower case or with one digit never flashes its button.
    for (int i = 0; i < int(kKeypadKeys.size()); ++i) {
        const QString boxText = codeBox(i)->text();
        if (boxText.size() >= 2 && boxText.left(2) == code) {
            flashButton(keyButton(i));
            return;
        }
    }
}

void TQX731_TEST::flashButton(QPushButton* button) {
    const QRect normal = button->geometry();
    const QString normalStyle = button->styleSheet();
    button->setStyleSheet(QStringLiteral("background-color: red;"));
    button->setGeometry(normal.x(), normal.y() - 1, normal.width(), normal.height() - 1);
    button->repaint();
    emit keyButtonFlashed(button);
    // The whole window pauses with the button lit.
    QThread::msleep(kFlashMs);
    button->setGeometry(normal);
    button->setStyleSheet(normalStyle);
    button->repaint();
}

void TQX731_TEST::Button7Click() {
    if (!requireExports({Export::OpenKeyVoic})) {
        return;
    }
    const short result = lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
    KeyPollActive = false;
    if (result != 0) {
        showMessage(QStringLiteral("关闭键盘失败"));
        return;
    }
    showMessage(QStringLiteral("关闭键盘成功"));
    keypad.Button6->setEnabled(true);
    keypad.Button7->setEnabled(false);
    setKeyButtonsEnabled(false);
}

void TQX731_TEST::Button8Click() {
    keypad.Memo2->clear();
    keypad.Memo3->clear();
}

// Every click sends the same value for a key; the pad answers with the key's
// new state, and the caption names what the next click will do.
void TQX731_TEST::switchKey(int index) {
    const KeypadKey& key = kKeypadKeys[index];
    const QString label = QString::fromUtf8(key.label);
    const std::optional<int> code = scanHexByte(codeBox(index)->text());
    if (!code) {
        showMessage(QStringLiteral("键值无效: %1键下方应为十六进制键值").arg(label));
        return;
    }
    if (*code >= QX_EPP_KEY_SWITCH) {
        showMessage(QStringLiteral("键值无效: %1键的键值应小于80").arg(label));
        return;
    }
    if (!requireExports({Export::OpenKeyVoic})) {
        return;
    }
    QPushButton* button = keyButton(index);
    const bool isCorrectKey = qstrcmp(key.button, "Button27") == 0;
    const bool isKeyH = qstrcmp(key.button, "Button37") == 0;
    switch (lib->OpenKeyVoic(*code + QX_EPP_KEY_SWITCH)) {
    case QX_EPP_OK_KEY_BLOCKED:
        button->setText(isCorrectKey ? QStringLiteral("更正((开)") : label + QStringLiteral("(开)"));
        showMessage(isKeyH ? QStringLiteral("H屏蔽键成功!") : QStringLiteral("屏蔽") + label + QStringLiteral("键成功!"));
        break;
    case QX_EPP_OK_KEY_ENABLED:
        button->setText(label + QStringLiteral("(关)"));
        showMessage(QStringLiteral("打开") + label + QStringLiteral("键成功!"));
        break;
    default:
        break;
    }
}
