// SPDX-License-Identifier: Apache-2.0
// The serial port page and the version page.
#include "form_main.h"

#include "input_rules.h"

#include <QMessageBox>

using namespace qxtest;

namespace {

// A terminal number to be set must have exactly this length; the answer buffer is one longer for
// the terminator.
constexpr int kTerminalNumberChars = 16;

}  // namespace

// The check box and the combo box only change what the page shows, so they are connected directly;
// the buttons call the library and go through connectLibraryButton.
void TQX731_TEST::connectPortVersionPages() {
    connectLibraryButton(port.Button1, &TQX731_TEST::Button1Click);
    connectLibraryButton(port.Button2, &TQX731_TEST::Button2Click);
    connectLibraryButton(version.Button3, &TQX731_TEST::Button3Click);
    connect(version.CheckBox2, &QCheckBox::clicked, this, &TQX731_TEST::CheckBox2Click);
    connectLibraryButton(version.Button43, &TQX731_TEST::Button43Click);
    connect(version.ComboBox23, &QComboBox::activated, this, &TQX731_TEST::ComboBox23Change);
    connectLibraryButton(version.Button42, &TQX731_TEST::Button42Click);
    connectLibraryButton(version.GetDLLVersion, &TQX731_TEST::GetDLLVersionClick);
}

// An unreadable port number or baud rate ends the click without a message. The port is stored only
// after it has opened, so a failed attempt does not replace the last port that worked.
void TQX731_TEST::Button1Click() {
    const std::optional<int> portNumber = readDecimal(port.ComboBox1->currentText());
    if (!portNumber) {
        return;
    }
    const std::optional<int> baud = readDecimal(port.ComboBox2->currentText());
    if (!baud || !requireExports({Export::OpenCom})) {
        return;
    }
    const short result = lib->OpenCom(*portNumber, *baud);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    setPortOpenControls();
    showMessage(QStringLiteral("成功打开串口"));
    store.write(QStringLiteral("KEY_VALUE"), QStringLiteral("PORT"), QString::number(*portNumber));
}

void TQX731_TEST::Button2Click() {
    showMessage(QString());
    if (!requireExports({Export::CloseCom})) {
        return;
    }
    // The controls change to the closed state only when the library reports success; after a
    // failure the page still shows the port as open.
    const short result = lib->CloseCom();
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("关闭串品成功"));
    setPortClosedControls();
}

void TQX731_TEST::Button3Click() {
    showMessage(QString());
    if (!requireExports({Export::PinReadVersion})) {
        return;
    }
    // The call passes no buffer sizes, so these arrays must be large enough for whatever
    // PinReadVersion writes. Being zero-filled, they read as empty text where nothing is written.
    char versionText[65] = {};
    char serialText[33] = {};
    char rechang[9] = {};
    const short result = lib->PinReadVersion(versionText, serialText, rechang);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    const QString serial = QString::fromLatin1(serialText);
    version.Edit1->setText(QString::fromLatin1(versionText).left(16));
    // The first eight characters are split over two boxes: "12345678" shows as "1234" and "5678".
    // mid gives empty text when the serial is shorter.
    version.Edit4->setText(serial.mid(0, 4));
    version.Edit5->setText(serial.mid(4, 4));
    version.Edit6->setText(QString::fromLatin1(rechang));
    showMessage(QStringLiteral("读取版本信息成功"));
}

// Ticked means setting a terminal number, typed into Edit22; unticked means reading it into
// Edit15. Button43Click decides by the same box, so the visible field matches what the button
// does.
void TQX731_TEST::CheckBox2Click() {
    if (version.CheckBox2->isChecked()) {
        version.Label65->show();
        version.Edit15->clear();
        version.Label62->show();
        version.Edit22->show();
        version.Label61->hide();
        version.Edit15->hide();
    } else {
        version.Label62->hide();
        version.Edit22->hide();
        version.Label65->hide();
        version.Label61->show();
        version.Edit15->show();
    }
}

void TQX731_TEST::Button43Click() {
    if (!requireExports({Export::TerminalNum})) {
        return;
    }
    char number[kTerminalNumberChars + 1] = {};
    if (version.CheckBox2->isChecked()) {
        const QString text = version.Edit22->text();
        if (text.size() != kTerminalNumberChars) {
            QMessageBox::information(this, windowTitle(), QStringLiteral("终端号的长度有错,请输入16位的长度"));
            return;
        }
        if (lib->TerminalNum(toLibraryText(text).constData(), number) != 0) {
            showMessage(QStringLiteral("设置终端号失败!"));
            return;
        }
        showMessage(QStringLiteral("设置终端号成功!"));
        // Edit15 is hidden in this mode; the number the pad returned appears once the box is
        // unticked.
        version.Edit15->setText(QString::fromLatin1(number));
        return;
    }
    if (lib->TerminalNum("", number) != 0) {
        showMessage(QStringLiteral("读取或设置终端号失败!"));
        return;
    }
    showMessage(QStringLiteral("读取终端号成功!"));
    version.Edit15->setText(QString::fromLatin1(number));
    // The PIN page gets the number too, where ComboBox6Change shows the field for types with
    // showsTerminalNumber.
    pin.Edit47->setText(QString::fromLatin1(number));
}

// The description goes by list position, while Button42Click sends the number in the item's text.
// The list must therefore keep 0 and 1 at positions 0 and 1 for the text to fit the action.
void TQX731_TEST::ComboBox23Change() {
    switch (version.ComboBox23->currentIndex()) {
    case 0: version.Label60->setText(QStringLiteral("键盘初始化，不清除密钥")); break;
    case 1: version.Label60->setText(QStringLiteral("键盘初始化，清除所有密钥")); break;
    default: version.Label60->clear(); break;
    }
}

void TQX731_TEST::Button42Click() {
    const std::optional<int> mode = readDecimal(version.ComboBox23->currentText());
    if (!mode || !requireExports({Export::PinInitialization})) {
        return;
    }
    if (lib->PinInitialization(*mode) != 0) {
        showMessage(QStringLiteral("初始化失败"));
        return;
    }
    showMessage(QStringLiteral("初始化成功"));
    // Mode 1 is the one described as clearing all keys; the terminal number on the PIN page is
    // emptied with it, while other modes leave it.
    if (*mode == 1) {
        pin.Edit47->clear();
    }
}

void TQX731_TEST::GetDLLVersionClick() {
    // Emptied first, so a failed read does not leave older values on show.
    version.DLLPath->clear();
    version.DLLVersion->clear();
    if (!requireExports({Export::GetDLLVersion})) {
        return;
    }
    char path[128] = {};
    char versionText[32] = {};
    if (lib->GetDLLVersion(path, versionText) != 0) {
        showMessage(QStringLiteral("读取DLL版本失败"));
        return;
    }
    // The path may hold characters outside Latin-1, so it is decoded with the system's local
    // encoding, unlike the version text.
    version.DLLPath->setText(QString::fromLocal8Bit(path));
    version.DLLVersion->setText(QString::fromLatin1(versionText));
    showMessage(QStringLiteral("读取DLL版本成功"));
}
