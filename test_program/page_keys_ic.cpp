// SPDX-License-Identifier: Apache-2.0
// The key management and IC card page.
#include "form_main.h"

#include "input_rules.h"

#include <QMessageBox>

using namespace qxtest;

namespace {

// The callers also demand a length that is a multiple of 16, so the longest text that gets through
// is 112 characters.
constexpr int kKeyTextChars = 127;        // master key and working-key cryptogram
constexpr int kStoredMasterKeyChars = 99;
constexpr int kApduChars = 31;
// The library hands back up to 508 hex characters of card answer or response.
constexpr int kCardReplyBytes = 509;
// SetICtypeClick sends this as a number, while ReadICtypeClick looks for the same value as the
// text "88" in the reply. A change here needs the same change there.
constexpr int kCpuCardType = 0x88;

// Both ends are included: hexNumbers(0x40, 0x4F, 2) gives "40" to "4F", 16 items, and
// hexNumbers(0x0, 0xF, 1) gives "0" to "F". The click handlers turn the chosen item back into a
// number with scanHexByte, so the items must stay plain hex without a prefix.
QStringList hexNumbers(int first, int last, int width) {
    QStringList items;
    for (int n = first; n <= last; ++n) {
        items << QStringLiteral("%1").arg(n, width, 16, QLatin1Char('0')).toUpper();
    }
    return items;
}

// The previous choice is lost: after a refill the first item is current, even if the old text is
// also in the new list.
void refill(QComboBox* box, const QStringList& items) {
    box->clear();
    box->addItems(items);
    box->setCurrentIndex(0);
}

// The slot number a slot-type reply names: its second character as one
// decimal digit; -1 when it is not a digit, which names no slot at all.
int slotOfReply(const QString& reply) {
    // The size test must come first, since at(1) needs a second character. isDigit also accepts
    // digits of other scripts, so the 0x7F limit leaves just '0' to '9'. For the reply "0288" the
    // slot is 2.
    if (reply.size() < 2 || !reply.at(1).isDigit() || reply.at(1).unicode() > 0x7F) {
        return -1;
    }
    return reply.at(1).digitValue();
}

}  // namespace

// Buttons whose handlers call the library go through connectLibraryButton. The two check boxes
// only rearrange widgets, so a plain connect is enough. They use clicked, which setChecked in code
// does not emit.
void TQX731_TEST::connectKeysIcPage() {
    connect(keys.CheckBox1, &QCheckBox::clicked, this, &TQX731_TEST::CheckBox1Click);
    connectLibraryButton(keys.Button4, &TQX731_TEST::Button4Click);
    connect(keys.SAMMode, &QCheckBox::clicked, this, &TQX731_TEST::SAMModeClick);
    connectLibraryButton(keys.Button5, &TQX731_TEST::Button5Click);
    connectLibraryButton(keys.OnPower, &TQX731_TEST::OnPowerClick);
    connectLibraryButton(keys.ICcontrol, &TQX731_TEST::ICcontrolClick);
    connectLibraryButton(keys.DownPower, &TQX731_TEST::DownPowerClick);
    connectLibraryButton(keys.SetICtype, &TQX731_TEST::SetICtypeClick);
    connectLibraryButton(keys.ReadICtype, &TQX731_TEST::ReadICtypeClick);
}

// Switches the choice of master key numbers between 40 to 4F (ticked) and 0 to F (unticked).
// Button4Click reads the same box to decide where the key mode comes from, so the list and the
// mode selector must change together.
void TQX731_TEST::CheckBox1Click() {
    const bool verified = keys.CheckBox1->isChecked();
    if (verified) {
        refill(keys.ComboBox9, hexNumbers(0x40, 0x4F, 2));
    } else {
        keys.Edit21->clear();
        refill(keys.ComboBox9, hexNumbers(0x0, 0xF, 1));
    }
    keys.ComboBox16->setVisible(verified);
    keys.Label37->setVisible(verified);
    keys.Label38->setVisible(verified);
}

void TQX731_TEST::Button4Click() {
    showMessage(QString());
    const int keyNumber = scanHexByte(keys.ComboBox9->currentText()).value_or(0);
    const QString key = keys.Edit8->text();
    // Ticked, the mode is the list position plus one. Unticked, it follows from the key length: 16
    // characters give 1, 32 give 2, 48 give 3. The division is exact for every key that passes the
    // length check below.
    const int keyMode = keys.CheckBox1->isChecked() ? keys.ComboBox16->currentIndex() + 1 : int(key.size() / 16);
    // The empty key needs its own test because 0 % 16 is 0 and would pass as a multiple.
    if (key.isEmpty() || key.size() % 16 != 0) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("主密钥的长度出错,请输入的长度为16的整数倍"));
        return;
    }
    if (refuseLongerThan(key, kKeyTextChars) || !requireExports({Export::PinLoadMasterKey})) {
        return;
    }
    char checkValue[32] = {};
    const short result = lib->PinLoadMasterKey(keyMode, keyNumber, toLibraryText(key).constData(), checkValue);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    // Written only after the pad has accepted the key. Button5Click reads this entry to decrypt
    // working keys, so storing a refused key would make it decrypt with a key the pad does not
    // hold.
    store.write(QStringLiteral("KEY_VALUE"), masterKeyEntry(keyNumber), key);
    showMessage(QStringLiteral("下载主密钥成功"));
    keys.Edit21->setText(QString::fromLatin1(checkValue));
}

// Ticked offers key numbers 40 to 7F; unticked puts 0 to 3 in front of them. The position set in
// ComboBox17 is what Button5Click sends as the key mode, 0 or 1 here.
void TQX731_TEST::SAMModeClick() {
    if (keys.SAMMode->isChecked()) {
        keys.ComboBox17->setCurrentIndex(0);
        refill(keys.ComboBox11, hexNumbers(0x40, 0x7F, 2));
        keys.ComboBox17->setCurrentIndex(0);
    } else {
        refill(keys.ComboBox11, QStringList{"0", "1", "2", "3"} + hexNumbers(0x40, 0x7F, 2));
        keys.ComboBox17->setCurrentIndex(1);
    }
}

// Loads the working key into the pad in encrypted form, then decrypts the same cryptogram on the
// PC and stores the result for the PIN page. The pad comes first, so a refused key leaves the
// store unchanged.
void TQX731_TEST::Button5Click() {
    showMessage(QString());
    const QString cryptogram = keys.Edit11->text();
    if (cryptogram.isEmpty() || cryptogram.size() % 16 != 0) {
        showMessage(QStringLiteral("工作密钥长度错,请重输入..."));
        return;
    }
    if (refuseLongerThan(cryptogram, kKeyTextChars) ||
        !requireExports({Export::PinLoadWorkKey, Export::Undes})) {
        return;
    }
    // The list texts are hex, so "40" becomes 0x40. Text that does not scan counts as key number
    // 0.
    const int masterNumber = scanHexByte(keys.ComboBox10->currentText()).value_or(0);
    const int workNumber = scanHexByte(keys.ComboBox11->currentText()).value_or(0);
    const int keyMode = keys.ComboBox17->currentIndex();
    const QByteArray cryptogramText = toLibraryText(cryptogram);

    char checkValue[64] = {};
    const short result =
        lib->PinLoadWorkKey(keyMode, masterNumber, workNumber, cryptogramText.constData(), checkValue);
    if (result != 0) {
        ResultMessage(result);
        return;
    }
    // Keep the working key in clear, so the PIN page can decrypt blocks; the
    // master key is the one last downloaded under that number.
    const QString masterKey =
        store.read(QStringLiteral("KEY_VALUE"), masterKeyEntry(masterNumber), QString(), kStoredMasterKeyChars);
    char clearKey[128] = {};
    lib->Undes(cryptogramText.constData(), toLibraryText(masterKey).constData(), clearKey);
    // The entry is named by both key numbers, because Button10Click looks the key up by the same
    // master and working pair.
    store.write(QStringLiteral("ENKEY_VALUE"), workKeyEntry(masterNumber, workNumber), QString::fromLatin1(clearKey));
    showMessage(QStringLiteral("工作密钥下载成功"));
    keys.Edit9->setText(QString::fromLatin1(checkValue));
}

void TQX731_TEST::OnPowerClick() {
    // Cleared before the attempt, so a failed power-up does not leave the answer of an earlier
    // card on show.
    keys.Edit48->clear();
    if (!requireExports({Export::ICOnPower})) {
        return;
    }
    // Zero-filled and one longer than the longest answer, so the text is terminated when
    // fromLatin1 reads it.
    char answer[kCardReplyBytes] = {};
    if (lib->ICOnPower(answer) != 0) {
        showMessage(QStringLiteral("键盘上电失败!"));
        return;
    }
    keys.ICcontrol->setEnabled(true);
    keys.DownPower->setEnabled(true);
    showMessage(QStringLiteral("键盘上电成功"));
    keys.Edit48->setText(QString::fromLatin1(answer));
}

void TQX731_TEST::ICcontrolClick() {
    const QString command = keys.Edit49->text();
    if (refuseLongerThan(command, kApduChars) || !requireExports({Export::ICControl})) {
        return;
    }
    char response[kCardReplyBytes] = {};
    if (lib->ICControl(toLibraryText(command).constData(), response) != 0) {
        showMessage(QStringLiteral("IC卡控制失败!"));
        return;
    }
    showMessage(QStringLiteral("IC卡控制成功"));
    keys.Edit50->setText(QString::fromLatin1(response));
}

void TQX731_TEST::DownPowerClick() {
    if (!requireExports({Export::ICDownPower})) {
        return;
    }
    showMessage(lib->ICDownPower() != 0 ? QStringLiteral("键盘下电失败!") : QStringLiteral("键盘下电成功"));
}

void TQX731_TEST::SetICtypeClick() {
    const std::optional<int> slot = readDecimal(keys.ComboBox26->currentText());
    if (!slot || !requireExports({Export::SetICType})) {
        return;
    }
    showMessage(lib->SetICType(*slot, kCpuCardType) != 0 ? QStringLiteral("设置卡座类型失败!")
                                                          : QStringLiteral("设置卡座类型成功!"));
}

// Position 0 of ComboBox27 asks for the current slot, so the reply is checked against the slot
// chosen in ComboBox26; other positions are checked against their own text. With "2" chosen,
// "0288" passes as a CPU card, while "0388" names another slot.
void TQX731_TEST::ReadICtypeClick() {
    keys.Edit51->clear();
    if (!requireExports({Export::ReadICType})) {
        return;
    }
    const int query = keys.ComboBox27->currentIndex();
    char replyText[16] = {};
    if (lib->ReadICType(query, replyText) != 0) {
        showMessage(QStringLiteral("读取卡座类型失败!"));
        return;
    }
    const QString reply = QString::fromLatin1(replyText);
    const int slot = slotOfReply(reply);
    // mid returns an empty string when the reply is too short, so such a reply simply counts as no
    // CPU card.
    const bool cpuCard = reply.mid(2) == QStringLiteral("88");
    const QString expectedSlot = query == 0 ? keys.ComboBox26->currentText() : keys.ComboBox27->currentText();
    if (slot < 0 || expectedSlot != QString::number(slot)) {
        // The pad answered for another slot than the one asked about.
        showMessage(QStringLiteral("读取卡座类型出错!"));
        return;
    }
    if (cpuCard) {
        keys.Edit51->setText(QStringLiteral("CPU"));
        showMessage(QStringLiteral("读取卡座类型成功!"));
        return;
    }
    // A known slot that holds no CPU card: the current-slot query calls it a
    // failure, the numbered query an error.
    showMessage(query == 0 ? QStringLiteral("读取卡座类型失败!") : QStringLiteral("读取卡座类型出错!"));
}
