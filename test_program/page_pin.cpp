// SPDX-License-Identifier: Apache-2.0
// The PIN page: one PIN entry followed key by key, the PIN block fetched and
// decrypted on the PC, and the pad's DES parameters.
#include "form_main.h"

#include "input_rules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>

using namespace qxtest;

namespace {

// A PIN block type as the pad knows it. pinMode is what the entry starts with
// when the type is given up front (0: not offered that way); fCode is the DES
// parameter that sets the type after the entry.
struct PinType {
    const char* name;
    int pinMode;
    int fCode;
    // When set, the card number from Edit14 goes to the pad through PinLoadCardNo before the PIN
    // is started or read.
    bool loadsCardNumber;
    // Upper end of the PIN lengths that ComboBox6Change offers; the lower end is 4 for every type.
    int longestPin;
    bool showsCardNumber;
    bool showsTerminalNumber;
};

// The row order matters: with LaterEncry ticked a row's index is its position in ComboBox6, and
// kUpFrontTypes refers to rows by index. A row that is moved or inserted means adjusting that
// array, whose rows must have a nonzero pinMode.
constexpr PinType kPinTypes[] = {
    {"ASCII", 2, QX_EPP_PIN_ASCII, false, 8, false, false},
    {"ISO9564_0", 1, QX_EPP_PIN_ISO0, true, 12, true, false},
    {"ISO9564_1", 0, QX_EPP_PIN_ISO1, false, 12, false, true},
    {"ISO9564_2", 0, QX_EPP_PIN_ISO3, true, 12, true, false},
    {"IBM3624", 3, QX_EPP_PIN_IBM3624, false, 12, false, false},
    {"NCR", 0, QX_EPP_PIN_NCR, false, 12, false, true},
};
// The short list offered while the type is given at the start of the entry.
constexpr int kUpFrontTypes[] = {0, 1, 4};

// Longest wait asked of one key poll. The time limit and the cancel flag are looked at between
// polls, so a longer wait makes followPinEntry react later.
constexpr int kPinKeyWaitMs = 500;
// Limits the stars on show, not the digits counted.
constexpr int kEchoChars = 19;
constexpr int kCardNumberCharsAtStart = 16;
constexpr int kCardNumberCharsAtRead = 64;
constexpr int kStoredWorkKeyChars = 48;
constexpr int kPinBlockChars = 64;

// The type at a position of the list that LaterEncry currently offers.
const PinType* pinTypeAt(int position, bool laterEncry) {
    // Position -1, which a combo box reports when nothing is selected, gives nullptr, so callers
    // must test the result.
    if (laterEncry) {
        return position >= 0 && position < int(std::size(kPinTypes)) ? &kPinTypes[position] : nullptr;
    }
    // The short list needs a second lookup: position 2 leads to row 4, IBM3624, whereas position 2
    // of the full list is ISO9564_1.
    return position >= 0 && position < int(std::size(kUpFrontTypes)) ? &kPinTypes[kUpFrontTypes[position]]
                                                                       : nullptr;
}

}  // namespace

void TQX731_TEST::connectPinPage() {
    connectLibraryButton(pin.Button9, &TQX731_TEST::Button9Click);
    // Cancel calls nothing in the library, so it acts at once, even while a
    // call of the entry's loop waits for the pad.
    connect(pin.Button41, &QPushButton::clicked, this, &TQX731_TEST::Button41Click);
    connectLibraryButton(pin.Button10, &TQX731_TEST::Button10Click);
    connect(pin.Button11, &QPushButton::clicked, this, &TQX731_TEST::Button11Click);
    connect(pin.LaterEncry, &QCheckBox::clicked, this, &TQX731_TEST::LaterEncryClick);
    // activated is emitted for a choice made by the user, not for setCurrentIndex in code, so
    // refilling a list elsewhere does not run these handlers.
    connect(pin.ComboBox6, &QComboBox::activated, this, &TQX731_TEST::ComboBox6Change);
    connect(pin.ComboBox14, &QComboBox::activated, this, &TQX731_TEST::ComboBox14Change);
    connectLibraryButton(pin.Button38, &TQX731_TEST::Button38Click);
}

// Starts one PIN entry and stays in this call until the entry ends. Inputs are checked before any
// control or the pad is touched; then the pad goes into PIN mode, gets the card number if the type
// needs it, activates the key pair and starts the entry.
void TQX731_TEST::Button9Click() {
    if (!requireExports({Export::OpenKeyVoic, Export::PinLoadCardNo, Export::ActivWorkPin, Export::PinStartAdd,
                         Export::PinReportPressed})) {
        return;
    }
    // The keypad page's polling loop in Button6Click runs on this same flag. Here it keeps
    // followPinEntry going until Button41Click or the end of the entry clears it.
    KeyPollActive = true;
    pin.Edit12->clear();
    pin.Edit13->clear();
    pin.Edit7->clear();
    const std::optional<int> timeOut = readDecimal(pin.Edit20->text());
    if (!timeOut) {
        return;
    }
    const bool laterEncry = pin.LaterEncry->isChecked();
    // With LaterEncry ticked no type is looked up: pinMode stays 0 and Button10Click sets the
    // block format after the entry.
    const PinType* type = laterEncry ? nullptr : pinTypeAt(pin.ComboBox6->currentIndex(), false);
    if (!laterEncry && !type) {
        // The empty item of the first list names no block type.
        QMessageBox::information(this, windowTitle(), QStringLiteral("请选择PIN类型"));
        return;
    }
    const QString cardNumber = pin.Edit14->text();
    if (type && type->loadsCardNumber && refuseLongerThan(cardNumber, kCardNumberCharsAtStart)) {
        return;
    }
    const std::optional<int> pinLength = readDecimal(pin.ComboBox13->currentText());
    if (!pinLength) {
        return;
    }

    // Changed only once all inputs have been read, so a refused input leaves Button9 usable for
    // another try.
    pin.Button41->setEnabled(true);
    pin.Button9->setEnabled(false);
    pin.Button10->setEnabled(false);
    lib->OpenKeyVoic(QX_EPP_KEYPAD_PIN);
    // Remembers how this entry was started, so Button10Click follows that even if the check box is
    // changed before the block is read.
    LaterEncryMode = laterEncry;
    int pinMode = 0;
    if (type) {
        pinMode = type->pinMode;
        if (type->loadsCardNumber && lib->PinLoadCardNo(toLibraryText(cardNumber).constData()) != 0) {
            showMessage(QStringLiteral("下载卡号失败!"));
        }
    }
    lib->ActivWorkPin(scanHexByte(pin.ComboBox18->currentText()).value_or(0),
                      scanHexByte(pin.ComboBox19->currentText()).value_or(0));
    // For ISO9564_0, PIN length 6 and a time limit of 30 the call is PinStartAdd(6, 1, 1, 0, 30);
    // the third argument is the type's pinMode.
    const short result = lib->PinStartAdd(*pinLength, 1, pinMode, 0, *timeOut);
    if (result != 0) {
        // Button41 is the way back from here.
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("启动密码加密成功"));
    // Other handlers can run inside this call, because the loop processes events. Button9 is
    // enabled again however the entry ended.
    followPinEntry(*timeOut, *pinLength);
    pin.Button9->setEnabled(true);
}

// Polls the pad for keys until the entry completes, is cancelled or times
// out. Between polls the window's events run, so Button41 (and any other
// enabled button) works while the entry is under way.
void TQX731_TEST::followPinEntry(int timeOutSeconds, int pinLength) {
    QString echo;
    int digits = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // Widened before the multiplication, since a plain int would overflow above 2147483 seconds.
    const qint64 limitMs = qint64(timeOutSeconds) * 1000;
    for (;;) {
        // Button41Click can run in here, so the flag is tested straight afterwards, before the
        // next poll.
        QCoreApplication::processEvents();
        if (!KeyPollActive) {
            showMessage(QStringLiteral("取消了输入"));
            lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
            return;
        }
        // Measured from the start of the entry, not from the last key: with 30 seconds the entry
        // ends after 30000 ms even if keys are still coming.
        if (elapsed.elapsed() > limitMs) {
            showMessage(QStringLiteral("输入超时"));
            lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
            return;
        }
        char keyText[8] = {};
        // A nonzero result means there is no key to handle, so the loop goes back to the events
        // and the time check.
        if (lib->PinReportPressed(keyText, kPinKeyWaitMs) != 0) {
            continue;
        }
        const auto key = static_cast<unsigned char>(keyText[0]);
        // Confirm ends an entry of any length from one digit up, even below pinLength. Without a
        // digit it matches no branch and is ignored.
        if (key == QX_EPP_KEY_CONFIRM && digits > 0) {
            // Here the pad can be closed before the block is read. Otherwise it stays open and
            // Button10Click closes it after reading; the two tests of LaterEncry belong together.
            if (pin.LaterEncry->isChecked()) {
                lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
            }
            KeyPollActive = false;
            pin.Button10->setEnabled(true);
            showMessage(QStringLiteral("输入完毕,请取密文"));
            return;
        }
        // Correct wipes the whole entry, not just the last digit, so the echo and the count both
        // start again from nothing.
        if (key == QX_EPP_KEY_CORRECT) {
            echo.clear();
            pin.Edit12->clear();
            digits = 0;
            continue;
        }
        if (key == QX_EPP_KEY_CANCEL) {
            pin.Edit12->clear();
            pin.Edit13->clear();
            showMessage(QStringLiteral("取消了输入"));
            return;
        }
        // One key code stands for a digit press, so this code can count digits and show stars but
        // does not learn which digit was pressed.
        if (key == QX_EPP_KEY_DIGIT) {
            if (echo.size() < kEchoChars) {
                echo += QLatin1Char('*');
            }
            pin.Edit12->setText(echo);
            ++digits;
        }
        // Ticked, reaching pinLength does not end the entry and the user has to press confirm. The
        // box is read for each key, so a change takes effect during the entry.
        if (pin.CheckBox3->isChecked()) {
            continue;
        }
        // With pinLength 6 the sixth digit ends the entry without a confirm key.
        if (digits >= pinLength) {
            pin.Button10->setEnabled(true);
            if (pin.LaterEncry->isChecked()) {
                lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
            }
            KeyPollActive = false;
            showMessage(QStringLiteral("输入完毕,请取密文"));
            return;
        }
    }
}

// Only clears the flag and resets the buttons; followPinEntry closes the pad when it next sees the
// flag. After a failed PinStartAdd no loop is running, and this is what makes Button9 usable
// again.
void TQX731_TEST::Button41Click() {
    KeyPollActive = false;
    pin.Button9->setEnabled(true);
    pin.Button10->setEnabled(true);
    showMessage(QStringLiteral("取消输入,请重新进行密码加密"));
}

void TQX731_TEST::Button10Click() {
    if (!requireExports({Export::ActivWorkPin, Export::PinLoadCardNo, Export::SetDesPara, Export::PinReadPin,
                         Export::OpenKeyVoic, Export::Undes})) {
        return;
    }
    // The block format set after the entry is taken by position from the full
    // list, whichever list is shown now.
    const PinType* laterType = LaterEncryMode ? pinTypeAt(pin.ComboBox6->currentIndex(), true) : nullptr;
    const QString cardNumber = pin.Edit14->text();
    if (laterType && laterType->loadsCardNumber && refuseLongerThan(cardNumber, kCardNumberCharsAtRead)) {
        return;
    }
    // Done before the library calls, so the buttons are the same whether or not the read succeeds.
    pin.Button9->setEnabled(true);
    pin.Button10->setEnabled(false);
    // Read from the lists as they stand now and used again for the stored key below. When the key
    // pair was activated at the start of the entry, the lists must still show that pair for the
    // decryption to match.
    const int masterNumber = scanHexByte(pin.ComboBox18->currentText()).value_or(0);
    const int workNumber = scanHexByte(pin.ComboBox19->currentText()).value_or(0);
    if (LaterEncryMode) {
        // The key pair, card number and block format must all be set before PinReadPin, because
        // with LaterEncry the entry was started without a block type.
        lib->ActivWorkPin(masterNumber, workNumber);
        if (laterType) {
            if (laterType->loadsCardNumber && lib->PinLoadCardNo(toLibraryText(cardNumber).constData()) != 0) {
                showMessage(QStringLiteral("Fail in downloading the Card-No"));
            }
            lib->SetDesPara(QX_EPP_PARA_PIN_FORMAT, laterType->fCode);
        }
    }
    char blockText[kPinBlockChars + 1] = {};
    const short result = lib->PinReadPin(pin.ComboBox25->currentIndex(), blockText);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("读取密文成功"));
    // Cancel is switched off only after a successful read; after a failure it remains the way to
    // enable Button10 again.
    pin.Button41->setEnabled(false);
    if (!pin.LaterEncry->isChecked()) {
        lib->OpenKeyVoic(QX_EPP_KEYPAD_CLOSED);
    }
    const QString block = QString::fromLatin1(blockText);
    pin.Edit7->setText(block);
    if (block.isEmpty()) {
        return;
    }
    // Decrypt on the PC with the clear working key kept at its download.
    const QString workKey = store.read(QStringLiteral("ENKEY_VALUE"), workKeyEntry(masterNumber, workNumber),
                                       defaults.pinPageKey, kStoredWorkKeyChars);
    char clearBlock[kPinBlockChars + 1] = {};
    lib->Undes(blockText, toLibraryText(workKey).constData(), clearBlock);
    pin.Edit13->setText(QString::fromLatin1(clearBlock));
}

// Clears the fields only. During an entry the next digit shows all its stars again, since
// followPinEntry keeps its own echo text.
void TQX731_TEST::Button11Click() {
    pin.Edit12->clear();
    pin.Edit13->clear();
    pin.Edit7->clear();
}

void TQX731_TEST::LaterEncryClick() {
    const bool later = pin.LaterEncry->isChecked();
    pin.ComboBox6->clear();
    if (later) {
        for (const PinType& type : kPinTypes) {
            pin.ComboBox6->addItem(QLatin1String(type.name));
        }
    } else {
        for (const int index : kUpFrontTypes) {
            pin.ComboBox6->addItem(QLatin1String(kPinTypes[index].name));
        }
    }
    // Position 1 is ISO9564_0 in both lists, so switching lists ends on the same type.
    pin.ComboBox6->setCurrentIndex(1);
    pin.ComboBox25->setCurrentIndex(later ? 1 : 0);
    pin.Label58->setVisible(later);
    pin.Label59->setVisible(later);
    pin.ComboBox25->setVisible(later);
}

void TQX731_TEST::ComboBox6Change() {
    const PinType* type = pinTypeAt(pin.ComboBox6->currentIndex(), pin.LaterEncry->isChecked());
    if (!type) {
        return;
    }
    pin.ComboBox13->clear();
    // ASCII offers 4 to 8, the other types 4 to 12.
    for (int length = 4; length <= type->longestPin; ++length) {
        pin.ComboBox13->addItem(QString::number(length));
    }
    // Position 2 is length 6, which every type offers.
    pin.ComboBox13->setCurrentIndex(2);
    pin.Label55->setVisible(type->showsCardNumber);
    pin.Edit14->setVisible(type->showsCardNumber);
    pin.Label63->setVisible(type->showsTerminalNumber);
    pin.Edit47->setVisible(type->showsTerminalNumber);
}

// The values offered in ComboBox15 depend on the parameter number chosen here, so they are
// replaced whenever the user picks another one.
void TQX731_TEST::ComboBox14Change() {
    const std::optional<int> p = readDecimal(pin.ComboBox14->currentText());
    if (!p) {
        return;
    }
    pin.ComboBox15->clear();
    pin.ComboBox15->addItems(fCodesForParameter(*p));
    pin.ComboBox15->setCurrentIndex(0);
}

void TQX731_TEST::Button38Click() {
    // The value is read as hex, the parameter number below as decimal. A value that does not scan
    // becomes 0, while an unreadable parameter number stops the call.
    const int f = scanHexByte(pin.ComboBox15->currentText()).value_or(0);
    const std::optional<int> p = readDecimal(pin.ComboBox14->currentText());
    if (!p || !requireExports({Export::SetDesPara})) {
        return;
    }
    const short result = lib->SetDesPara(*p, f);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("设置参数成功!"));
}
