// SPDX-License-Identifier: Apache-2.0
// The data and MAC page: the pad encrypts, decrypts and MACs hex text under
// the key pair chosen on the page.
#include "form_main.h"

#include "input_rules.h"

#include <QMessageBox>

#include <vector>

using namespace qxtest;

namespace {

// Runs the pad's MAC, encryption and decryption calls on text from the page and shows the results
// there. Each of the three handlers checks its input and the needed exports, activates the chosen
// key pair, then passes a key mode and the text to the library. A nonzero result from that last
// call goes to ResultMessage; zero puts the output in its box. The key mode comes from a radio
// button and the position in a length list, so the order of the list items matters.
constexpr int kDataChars = 102399;
constexpr int kMacChars = 63;

// Working-key modes are 1..3 by key length, master-key modes 4.. by length.
int keyMode(bool masterKey, int lengthIndex) {
    return lengthIndex + (masterKey ? 4 : 1);
}

// Empty text passes, since 0 % 16 is 0.
bool isMultipleOf16(const QString& text) {
    return text.size() % 16 == 0;
}

}  // namespace

void TQX731_TEST::connectDataMacPage() {
    // The data may be far longer than a line edit takes by default (32,767).
    data.Edit18->setMaxLength(kDataChars);
    // The three buttons that call the library are connected this way so that a click made during a
    // running call is deferred; the plain connections below only touch controls.
    connectLibraryButton(data.Button12, &TQX731_TEST::Button12Click);
    connect(data.Button13, &QPushButton::clicked, this, &TQX731_TEST::Button13Click);
    // The activated signal comes from a user's choice, not from setting the index in code.
    connect(data.ComboBox8, &QComboBox::activated, this, &TQX731_TEST::ComboBox8Change);
    connectLibraryButton(data.Button39, &TQX731_TEST::Button39Click);
    connectLibraryButton(data.Button40, &TQX731_TEST::Button40Click);
    // Both groups' radio buttons reset the MAC group's length list.
    connect(data.RadioButton1, &QRadioButton::clicked, this, &TQX731_TEST::RadioButton1Click);
    connect(data.RadioButton3, &QRadioButton::clicked, this, &TQX731_TEST::RadioButton1Click);
    connect(data.RadioButton2, &QRadioButton::clicked, this, &TQX731_TEST::RadioButton2Click);
    connect(data.RadioButton4, &QRadioButton::clicked, this, &TQX731_TEST::RadioButton2Click);
}

// With the second length chosen (index 1) this gives 2 for a working key and 5 when RadioButton4
// is checked.
int TQX731_TEST::macKeyMode() const {
    return keyMode(data.RadioButton4->isChecked(), data.ComboBox22->currentIndex());
}

int TQX731_TEST::dataKeyMode() const {
    return keyMode(data.RadioButton2->isChecked(), data.ComboBox24->currentIndex());
}

void TQX731_TEST::Button12Click() {
    const std::optional<int> macType = readDecimal(data.ComboBox8->currentText());
    if (!macType) {
        return;
    }
    const QString input = data.Memo1->toPlainText();
    // The length is tested first, so text that is too long is refused before the exports are
    // looked at.
    if (refuseLongerThan(input, kDataChars) || !requireExports({Export::ActivWorkPin, Export::PinCalMAC})) {
        return;
    }
    char mac[kMacChars + 1] = {};
    // PinCalMAC is not given the key numbers, so the pair has to be activated before it. A box
    // whose text does not start with a hex digit counts as key 0.
    lib->ActivWorkPin(scanHexByte(data.ComboBox12->currentText()).value_or(0),
                      scanHexByte(data.ComboBox7->currentText()).value_or(0));
    // The converted text is a temporary that lives until this statement ends, so its pointer stays
    // valid for the whole call.
    const short result = lib->PinCalMAC(macKeyMode(), *macType, toLibraryText(input).constData(), mac);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    data.Edit17->setText(QString::fromLatin1(mac));
    showMessage(QStringLiteral("MAC运算成功"));
}

void TQX731_TEST::Button13Click() {
    data.Memo1->clear();
    data.Edit17->clear();
}

void TQX731_TEST::ComboBox8Change() {
    const QString type = data.ComboBox8->currentText();
    // Stands for 5 and for whatever else the four comparisons below do not match.
    QString description = QStringLiteral("5表示CBC算法!");
    if (type == QLatin1String("1")) {
        description = QStringLiteral("1表示X9.9/X9.19算法!");
    } else if (type == QLatin1String("2")) {
        description = QStringLiteral("2表示SAM卡算法!");
    } else if (type == QLatin1String("3")) {
        description = QStringLiteral("3表示PBOC卡算法!");
    } else if (type == QLatin1String("4")) {
        description = QStringLiteral("4表示银联算法!");
    }
    data.Edit16->setText(description);
}

void TQX731_TEST::Button39Click() {
    // Cleared before the checks, so a refused or failed run does not leave an earlier result on
    // show.
    data.Edit19->clear();
    const QString input = data.Edit18->text();
    const int cipherMode = data.RadioButton6->isChecked() ? 1 : 0;
    if (!isMultipleOf16(input)) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("请输入的数据为16的倍数!"));
        return;
    }
    if (refuseLongerThan(input, kDataChars) || !requireExports({Export::ActivWorkPin, Export::PinAdd})) {
        return;
    }
    lib->ActivWorkPin(scanHexByte(data.ComboBox20->currentText()).value_or(0),
                      scanHexByte(data.ComboBox21->currentText()).value_or(0));
    // One more than the input limit: 102399 characters and a terminating zero. The zero fill also
    // ends the text when it is read back below.
    std::vector<char> output(kDataChars + 1, '\0');
    const short result = lib->PinAdd(dataKeyMode(), cipherMode, toLibraryText(input).constData(), output.data());
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("数据加密成功!"));
    data.Edit19->setText(QString::fromLatin1(output.data()));
}

void TQX731_TEST::Button40Click() {
    // Mode, cipher choice and input are read before the first library call, because waiting calls
    // deliver events and the controls could change meanwhile.
    const int mode = dataKeyMode();
    const int cipherMode = data.RadioButton6->isChecked() ? 1 : 0;
    data.Edit19->clear();
    const QString input = data.Edit18->text();
    if (!requireExports({Export::ActivWorkPin, Export::PinUnAdd})) {
        return;
    }
    // Decryption activates the key pair before it looks at the length.
    lib->ActivWorkPin(scanHexByte(data.ComboBox20->currentText()).value_or(0),
                      scanHexByte(data.ComboBox21->currentText()).value_or(0));
    if (!isMultipleOf16(input)) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("请输入的数据为16的倍数!"));
        return;
    }
    if (refuseLongerThan(input, kDataChars)) {
        return;
    }
    std::vector<char> output(kDataChars + 1, '\0');
    const short result = lib->PinUnAdd(mode, cipherMode, toLibraryText(input).constData(), output.data());
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    showMessage(QStringLiteral("数据解密成功!"));
    data.Edit19->setText(QString::fromLatin1(output.data()));
}

void TQX731_TEST::RadioButton1Click() {
    // addItems appends, so the old lengths must go first. The item order gives indexes 0 to 2,
    // which macKeyMode turns into modes 1 to 3 for a working key.
    data.ComboBox22->clear();
    data.ComboBox22->addItems({QStringLiteral("8"), QStringLiteral("16"), QStringLiteral("24")});
    data.ComboBox22->setCurrentIndex(0);
}

void TQX731_TEST::RadioButton2Click() {
    data.ComboBox22->clear();
    // Without 24 the index stops at 1, so with RadioButton4 checked macKeyMode gives 4 or 5 while
    // this list is in place.
    data.ComboBox22->addItems({QStringLiteral("8"), QStringLiteral("16")});
    data.ComboBox22->setCurrentIndex(0);
}
