// SPDX-License-Identifier: Apache-2.0
// The real form, bound to the real library, against the simulated pad on a
// pty in this process. Keys are pressed on the pad while the form's own
// polling loops run.
#include "form_helpers.h"
#include "form_main.h"
#include "key_value_store.h"

#include "qxsim/harness.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

#include <chrono>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using qxtest::KeyValueStore;

namespace {

// Drives the form's controls by object name and checks the result in the message panel, the edits,
// the key store and the simulated pad's own state. Each test gets a fresh folder, pad and form
// from init(), opens the port with openPort(), and calls downloadKeyPair() first where a PIN or
// data operation needs keys. The clicks that start a PIN entry or the keypad page do not return
// until that loop ends. Key presses and further clicks therefore come from a Script set up before
// the click, and finished() afterwards proves that its steps all ran.
constexpr int kPort = 3;
constexpr const char* kMasterKey = "1234567890ABCDEF";
constexpr const char* kWorkKeyCryptogram = "FEDCBA0987654321";

// Upper-case hex, the form in which the edits and the key store hold keys, so that pad bytes
// compare directly with them.
QString hexOf(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex().toUpper();
}

}  // namespace

// The members depend on one another in declaration order: the form works in the folder and talks
// to the pad. init() builds them in that order and cleanup() releases them in reverse.
class FormAgainstPadTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScratchFolder> folder;
    std::unique_ptr<qxsim::InProcessPad> pad;
    std::unique_ptr<TQX731_TEST> form;

    // Finds a control by object name and type. A wrong name or type ends the whole run with the
    // name printed, so callers use the result without a null check.
    template <typename T = QWidget>
    T* w(const char* name) {
        T* widget = form->findChild<T*>(QLatin1String(name));
        if (!widget) {
            qFatal("no control %s", name);
        }
        return widget;
    }
    QString message() { return w<QLabel>("MessagePanel")->text(); }
    QString text(const char* edit) { return w<QLineEdit>(edit)->text(); }
    void click(const char* button) { w<QAbstractButton>(button)->click(); }
    // Selects an item by its visible text. A failed check returns from this helper alone: the
    // calling test is marked as failed but goes on with its next line.
    void choose(const char* box, const QString& item) {
        QComboBox* combo = w<QComboBox>(box);
        const int index = combo->findText(item);
        QVERIFY2(index >= 0, qPrintable(item));
        combo->setCurrentIndex(index);
    }
    // Uses the port number that init() bound to the pad, and leaves the baud rate as the test set
    // it.
    void openPort() {
        w<QComboBox>("ComboBox1")->setCurrentText(QString::number(kPort));
        click("Button1");
        QCOMPARE(message(), QString("成功打开串口"));
    }
    // Master key 0 and its working key 0, both single length, as an engineer
    // downloads them before a PIN entry.
    void downloadKeyPair() {
        // The working key travels as a cryptogram under the master key, so the master key has to
        // be in the pad first. ComboBox9 picks the slot for the master key, while ComboBox10 and
        // ComboBox11 name the pair for the working key.
        choose("ComboBox9", "0");
        w<QLineEdit>("Edit8")->setText(kMasterKey);
        click("Button4");
        QCOMPARE(message(), QString("下载主密钥成功"));
        choose("ComboBox10", "0");
        choose("ComboBox11", "0");
        choose("ComboBox17", "8");
        w<QLineEdit>("Edit11")->setText(kWorkKeyCryptogram);
        click("Button5");
        QCOMPARE(message(), QString("工作密钥下载成功"));
    }
    // The zero wait makes this a plain poll. It is called from a script step on the form's own
    // thread, where waiting would hold up the loop that is being tested.
    bool pinEntryRuns() { return pad->waitForPinEntry(0ms); }

    // Controls that an open port alone enables. Button7, Button10, ICcontrol and DownPower are
    // left out because they need a further step, such as a running keypad page for Button7 or a
    // finished PIN entry for Button10.
    static QStringList portOpenButtons() {
        return {"Button2",  "Button3",  "Button4",  "Button5",  "Button6",   "Button8",
                "Button9",  "Button11", "Button12", "Button13", "Button38",  "Button39",
                "Button40", "Button42", "Button43", "SetICtype", "ReadICtype", "OnPower"};
    }

private slots:
    // The folder comes first because the form reads its key store, in the current directory, while
    // it is constructed. The pad is bound to the port before a test can open it.
    void init() {
        folder = std::make_unique<ScratchFolder>();
        pad = std::make_unique<qxsim::InProcessPad>();
        pad->bindPort(kPort);
        form = std::make_unique<TQX731_TEST>();
        form->show();
        // An incomplete library would make the later failures hard to read, so the test stops here
        // and prints the panel's text.
        QVERIFY2(form->library().missingExports().isEmpty(), qPrintable(message()));
    }
    void cleanup() {
        // The form goes while the pad still exists at the other end of the port. The folder goes
        // last, since its destructor restores the previous working directory.
        form.reset();  // unloading the library closes the port
        pad.reset();
        folder.reset();
    }

    void openingAndClosingThePortSwitchTheControls() {
        w<QComboBox>("ComboBox2")->setCurrentIndex(1);  // 19200
        openPort();
        for (const QString& name : portOpenButtons()) {
            QVERIFY2(w(qPrintable(name))->isEnabled(), qPrintable(name));
        }
        for (const char* name : {"Button1", "ComboBox1", "ComboBox2"}) {
            QVERIFY2(!w(name)->isEnabled(), name);
        }
        // A successful open also stores the port number, which the form offers at its next start.
        QCOMPARE(KeyValueStore().read("KEY_VALUE", "PORT", "", 2), QString("3"));

        // The card has to be in the reader before power-on, and ICcontrol is clicked only after
        // power-on has succeeded.
        pad->insertCard(1);
        click("OnPower");
        QCOMPARE(message(), QString("键盘上电成功"));
        QVERIFY(!text("Edit48").isEmpty());
        click("ICcontrol");
        QCOMPARE(message(), QString("IC卡控制成功"));
        QVERIFY(!text("Edit50").isEmpty());

        click("Button2");
        QCOMPARE(message(), QString("关闭串品成功"));
        // Closing must also disable the four controls that the port alone does not enable,
        // although the card was powered just before.
        for (const QString& name : portOpenButtons() + QStringList{"Button7", "Button10", "ICcontrol", "DownPower"}) {
            QVERIFY2(!w(qPrintable(name))->isEnabled(), qPrintable(name));
        }
        for (const char* name : {"Button1", "ComboBox1", "ComboBox2"}) {
            QVERIFY2(w(name)->isEnabled(), name);
        }
    }

    void aFailedOpenOrABadNumberChangesNothing() {
        ModalBoxCatcher boxes;
        // Points port 7 at a path that does not exist, so the open fails in the library itself.
        // The variable is removed right after the click to keep it out of later tests.
        qputenv("QX_EPP_COM7", "/nonexistent/tty");
        w<QComboBox>("ComboBox1")->setCurrentText("7");
        click("Button1");
        qunsetenv("QX_EPP_COM7");
        QCOMPARE(message(), QString("打开串口失败!"));
        // The library's reason, in its own words, is the panel's tooltip.
        const QString reason = w<QLabel>("MessagePanel")->toolTip();
        QVERIFY2(reason.contains("/nonexistent/tty cannot be opened: No such file or directory"), qPrintable(reason));

        // Port 3 is bound to the pad, which leaves the empty baud rate as the sole reason for this
        // failure. It is reported in a modal box, so the catcher must already be running or the
        // click would not return.
        w<QComboBox>("ComboBox1")->setCurrentText("3");
        w<QComboBox>("ComboBox2")->setCurrentIndex(4);  // an empty baud item
        click("Button1");
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains("不是有效的整数"));
        QVERIFY(w("Button1")->isEnabled());
        QVERIFY(!w("Button2")->isEnabled());
        // The read is limited to two characters and the limit applies to the default too, so
        // "none" comes back as "no". Getting the default proves that neither failed attempt stored
        // a port.
        QCOMPARE(KeyValueStore().read("KEY_VALUE", "PORT", "none", 2), QString("no"));

        w<QComboBox>("ComboBox2")->setCurrentIndex(0);
        openPort();  // a later success leaves no stale reason behind
        QCOMPARE(w<QLabel>("MessagePanel")->toolTip(), QString());
    }

    void versionPageReadsTheVersionAndSetsTheTerminalNumber() {
        openPort();
        // Taken from the pad's model, so the expected value does not pass through the library.
        // Edit4 shows the first four hex digits and Edit5 the next four.
        const QString serial = hexOf(pad->model().serialNumber());
        click("Button3");
        QCOMPARE(message(), QString("读取版本信息成功"));
        QCOMPARE(text("Edit1"), QString("QX-EPP-SIM1.00"));
        QCOMPARE(text("Edit4"), serial.mid(0, 4));
        QCOMPARE(text("Edit5"), serial.mid(4, 4));

        ModalBoxCatcher boxes;
        // The check box swaps Edit15 for Edit22 and turns Button43 from reading the terminal
        // number into setting it.
        click("CheckBox2");
        QVERIFY(!w("Edit22")->isHidden() && w("Edit15")->isHidden());
        // Fifteen digits, one short of the required 16: the form answers with a box and the number
        // is not set.
        w<QLineEdit>("Edit22")->setText("0123456789ABCDE");
        click("Button43");
        QCOMPARE(boxes.texts, QStringList{"终端号的长度有错,请输入16位的长度"});
        w<QLineEdit>("Edit22")->setText("0123456789ABCDEF");
        click("Button43");
        QCOMPARE(message(), QString("设置终端号成功!"));
        QCOMPARE(hexOf(pad->model().terminalNumber()), QString("0123456789ABCDEF"));

        // Back to reading. Edit15 is emptied first, so the number found in it afterwards must have
        // come from this read.
        click("CheckBox2");
        w<QLineEdit>("Edit15")->clear();
        click("Button43");
        QCOMPARE(message(), QString("读取终端号成功!"));
        QCOMPARE(text("Edit15"), QString("0123456789ABCDEF"));
        QCOMPARE(text("Edit47"), QString("0123456789ABCDEF"));

        w<QComboBox>("ComboBox23")->setCurrentIndex(1);
        click("Button42");
        QCOMPARE(message(), QString("初始化成功"));
        // Edit47 still held the terminal number from the read above, so an empty edit shows that
        // initialising cleared it.
        QVERIFY(text("Edit47").isEmpty());

        click("GetDLLVersion");
        QCOMPARE(message(), QString("读取DLL版本成功"));
        QCOMPARE(text("DLLVersion"), QString("2.1.0.4"));
        QVERIFY(text("DLLPath").endsWith("/libQX_EPP_API.so.2.1.0.4"));  // the file, links resolved
    }

    void keyDownloadsRememberTheKeys() {
        openPort();
        ModalBoxCatcher boxes;
        const KeyValueStore store;

        // 32 hex digits, a 16-byte double-length key. The store and the pad must both end up with
        // exactly this value.
        const QString doubleKey = "0123456789ABCDEFFEDCBA9876543210";
        choose("ComboBox9", "2");
        w<QLineEdit>("Edit8")->setText(doubleKey);
        click("Button4");
        QCOMPARE(message(), QString("下载主密钥成功"));
        QCOMPARE(store.read("KEY_VALUE", "2_M", "", 99), doubleKey);
        QCOMPARE(hexOf(*pad->model().masterKey(2)), doubleKey);
        QVERIFY(text("Edit21").isEmpty());

        // 20 digits are not a multiple of 16, so the length check refuses the key with a box.
        w<QLineEdit>("Edit8")->setText("0123456789ABCDEF0123");
        click("Button4");
        QCOMPARE(boxes.texts, QStringList{"主密钥的长度出错,请输入的长度为16的整数倍"});

        // A verified working key: 0x4B is slot 3 of master key 2.
        choose("ComboBox10", "2");
        choose("ComboBox11", "4B");
        choose("ComboBox17", "16");
        w<QLineEdit>("Edit11")->setText(kWorkKeyCryptogram);
        click("Button5");
        QCOMPARE(message(), QString("工作密钥下载成功"));
        QCOMPARE(text("Edit9").size(), 8);
        // What is stored is the clear working key, equal to the one the pad holds, and not the
        // cryptogram typed into Edit11. The entry name joins master key 2 and slot 3.
        QCOMPARE(store.read("ENKEY_VALUE", "23_W", "", 48), hexOf(*pad->model().workingKey(2, 3)));

        // The pad holds master key 0, but this program never downloaded it.
        pad->model().setMasterKey(0, std::vector<std::uint8_t>(8, 0x11));
        // Writing straight into the model bypasses the form, so the store has no entry for master
        // key 0.
        choose("ComboBox10", "0");
        choose("ComboBox11", "1");
        choose("ComboBox17", "8");
        click("Button5");
        QCOMPARE(message(), QString("工作密钥下载成功"));
        // The pad accepts the key, but without the master key the program cannot work out the
        // clear value and stores an empty one. The default "absent" tells an empty entry from a
        // missing one.
        QCOMPARE(store.read("ENKEY_VALUE", "01_W", "absent", 48), QString());

        // Fifteen digits fail on length, and here the message goes to the panel instead of a box.
        w<QLineEdit>("Edit11")->setText("FEDCBA098765432");
        click("Button5");
        QCOMPARE(message(), QString("工作密钥长度错,请重输入..."));
        // Sixteen characters pass the length check, so it is the G that is refused this time, with
        // the panel text of the library's not-hex code.
        w<QLineEdit>("Edit11")->setText("FEDCBA098765432G");
        click("Button5");
        QCOMPARE(message(), QString("输入非法字符"));
    }

    // The block type goes to the pad at the start of the entry, or, with
    // LaterEncry, as a DES parameter just before the block is read.
    void aPinEntryEndsWithTheDecryptedBlock_data() {
        QTest::addColumn<bool>("laterEncry");
        QTest::newRow("type given at the start") << false;
        QTest::newRow("type set before the read") << true;
    }
    void aPinEntryEndsWithTheDecryptedBlock() {
        QFETCH(bool, laterEncry);
        openPort();
        downloadKeyPair();
        w<QLineEdit>("Edit20")->setText("20");
        if (laterEncry) {
            // Leave the pad set for another block type: the read must set it back.
            QComboBox* p = w<QComboBox>("ComboBox14");
            p->setCurrentIndex(4);
            // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the
            // test emits it itself. The handler then refills ComboBox15, which must happen before
            // an item is chosen from it.
            emit p->activated(4);
            QCOMPARE(w<QComboBox>("ComboBox15")->count(), 7);
            choose("ComboBox15", "20");
            click("Button38");
            QCOMPARE(message(), QString("设置参数成功!"));
            // Turning LaterEncry on puts the block type lists back to ISO9564_0 and 8, while the
            // pad still has the other type set by Button38.
            click("LaterEncry");
            QCOMPARE(w<QComboBox>("ComboBox6")->currentText(), QString("ISO9564_0"));
            QCOMPARE(w<QComboBox>("ComboBox25")->currentText(), QString("8"));
        }
        Script script(*form);
        // Set up before the click, because Button9's handler stays in its polling loop until the
        // entry ends. The digits are pressed once the pad reports that the entry has begun.
        script.when([this] { return pinEntryRuns(); }, [this] { pad->pressKeys("1234\r"); });
        click("Button9");
        QVERIFY(script.finished());
        QCOMPARE(message(), QString("输入完毕,请取密文"));
        // The echo shows one star per digit, so the clear PIN does not appear.
        QCOMPARE(text("Edit12"), QString("****"));
        QVERIFY(w("Button10")->isEnabled());

        click("Button10");
        QCOMPARE(message(), QString("读取密文成功"));
        // 16 hex digits are the 8 bytes of one encrypted PIN block.
        QCOMPARE(text("Edit7").size(), 16);
        // ISO 9564 format 0 of PIN 1234 and card number 123456789012.
        QCOMPARE(text("Edit13"), QString("041226CBA9876FED"));
        // A block can be fetched once per entry; reading it disables the button again.
        QVERIFY(!w("Button10")->isEnabled());
    }

    // In the key strings \r is Confirm, \b is Correct and \x1b is Cancel. Each row gives the keys,
    // the end rule and the state expected when the entry is over.
    void pinEntryKeys_data() {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<bool>("endsOnConfirm");
        QTest::addColumn<QString>("echo");
        QTest::addColumn<QString>("finalMessage");
        QTest::addColumn<bool>("blockReadable");
        QTest::newRow("Cancel key") << QByteArray("12\x1b") << true << "" << "取消了输入" << false;
        // A single Correct follows three digits, and the four digits typed after it make up the
        // whole echo of four stars.
        QTest::newRow("Correct empties the whole echo")
            << QByteArray("123\b4567\r") << true << "****" << "输入完毕,请取密文" << true;
        QTest::newRow("Confirm before any digit is ignored")
            << QByteArray("\r1234\r") << true << "****" << "输入完毕,请取密文" << true;
        // No Confirm is sent here. With the end-on-confirm box cleared, the fourth digit has to
        // finish the entry by itself.
        QTest::newRow("the N-th digit ends the entry") << QByteArray("1234") << false << "****"
                                                        << "输入完毕,请取密文" << true;
    }
    void pinEntryKeys() {
        QFETCH(QByteArray, keys);
        QFETCH(bool, endsOnConfirm);
        openPort();
        downloadKeyPair();
        w<QLineEdit>("Edit20")->setText("20");
        w<QCheckBox>("CheckBox3")->setChecked(endsOnConfirm);
        // The number of digits, the N of the last row, where the fourth key ends the entry.
        choose("ComboBox13", "4");
        Script script(*form);
        script.when([this] { return pinEntryRuns(); }, [this, keys] { pad->pressKeys(keys.toStdString()); });
        click("Button9");
        QVERIFY(script.finished());
        // QTEST compares with the named column of the current row, so the expected values need no
        // QFETCH.
        QTEST(text("Edit12"), "echo");
        QTEST(message(), "finalMessage");
        QTEST(w("Button10")->isEnabled(), "blockReadable");
        // However the entry ended, a new one can be started.
        QVERIFY(w("Button9")->isEnabled());
    }

    void aPinEntryTimesOutOrIsCancelledByButton() {
        openPort();
        downloadKeyPair();
        // A short limit and no key presses, so the loop ends by itself and no script is needed.
        w<QLineEdit>("Edit20")->setText("1");
        click("Button9");
        QCOMPARE(message(), QString("输入超时"));
        QVERIFY(!w("Button10")->isEnabled());
        QVERIFY(w("Button9")->isEnabled());

        w<QLineEdit>("Edit20")->setText("20");
        Script script(*form);
        // The button is clicked from within the polling loop, as a user would do it while the
        // entry is running.
        script.when([this] { return pinEntryRuns(); }, [this] { click("Button41"); });
        click("Button9");
        QVERIFY(script.finished());
        QCOMPARE(message(), QString("取消了输入"));
        // Cancelling by button leaves Button10 enabled, unlike the Cancel key on the pad, after
        // which it stays disabled.
        QVERIFY(w("Button10")->isEnabled());
        // The pad itself must have left the entry mode too. It gets up to two seconds, as it may
        // follow the panel message with a delay.
        QVERIFY(pad->waitForKeypadMode(0, 2s));
    }

    void dataAndMacPage() {
        openPort();
        downloadKeyPair();
        ModalBoxCatcher boxes;
        const QString block = "1111111111111111";
        // Data past a line edit's default limit of 32,767 characters is kept whole.
        w<QLineEdit>("Edit18")->setText(block.repeated(4096));
        // 16 * 4096 is 65,536 characters, about twice the default limit, so a cut would show in
        // the size.
        QCOMPARE(text("Edit18").size(), 16 * 4096);
        w<QLineEdit>("Edit18")->setText(block);
        click("Button39");
        QCOMPARE(message(), QString("数据加密成功!"));
        const QString cipher = text("Edit19");
        QCOMPARE(cipher.size(), 16);
        QVERIFY(cipher != block);

        // One block under a single-length key: the X9.19 MAC is that block's encryption.
        QCOMPARE(w<QPlainTextEdit>("Memo1")->toPlainText(), block);
        click("Button12");
        QCOMPARE(message(), QString("MAC运算成功"));
        // Compares with the encryption result kept above, so both steps must use the same block
        // and the same key.
        QCOMPARE(text("Edit17"), cipher);

        // Feeding the cipher text back in must give the first block again, which checks encryption
        // and decryption against each other.
        w<QLineEdit>("Edit18")->setText(cipher);
        click("Button40");
        QCOMPARE(message(), QString("数据解密成功!"));
        QCOMPARE(text("Edit19"), block);

        // Fifteen digits do not fill a block, so the form refuses them with a box.
        w<QLineEdit>("Edit18")->setText("123456789012345");
        click("Button39");
        QCOMPARE(boxes.texts, QStringList{"请输入的数据为16的倍数!"});
    }

    void keypadPageShowsKeysAndSwitchesThem() {
        openPort();
        QStringList flashed;
        // The signal is recorded as it is emitted, since a flash may be over before the loop
        // returns.
        connect(form.get(), &TQX731_TEST::keyButtonFlashed, this,
                [&flashed](QPushButton* button) { flashed << button->objectName(); });
        QStringList messages;
        auto caption = [this](const char* button) { return w<QAbstractButton>(button)->text(); };

        Script script(*form);
        // Each step waits for the visible effect of the one before: keypad mode, the key's code 35
        // (ASCII 5 in hex), then the changed captions. Messages are saved at the start of the next
        // step, before its click replaces the panel text. The last step clicks Button7, which ends
        // the loop and lets the click on Button6 below return.
        script.when([this] { return pad->waitForKeypadMode(3, 0ms); }, [this] { pad->pressKey('5'); })
            .when([this] { return w<QPlainTextEdit>("Memo3")->toPlainText().contains("35 "); },
                  [this] { click("Button14"); })
            .when([=] { return caption("Button14") == "1(开)"; },
                  [&, this] { messages << message(); click("Button14"); })
            .when([=] { return caption("Button14") == "1(关)"; },
                  [&, this] { messages << message(); click("Button27"); })
            .when([=] { return caption("Button27") == "更正((开)"; }, [this] { click("Button7"); });
        click("Button6");
        QVERIFY(script.finished());

        // The library leaves the end byte of each reply in the line, and the
        // next poll reports it like a key (03); the key pressed is among them.
        QVERIFY(w<QPlainTextEdit>("Memo2")->toPlainText().contains("5 "));
        QVERIFY(w<QPlainTextEdit>("Memo3")->toPlainText().contains("35 "));
        // One press flashes one button. The reply's end byte, which shows up in the lists like a
        // key, must not flash another.
        QCOMPARE(flashed, QStringList{"Button19"});
        QCOMPARE(messages, (QStringList{"屏蔽1键成功!", "打开1键成功!"}));
        // Correct was switched off in the last part of the script and stays blocked in the pad
        // after the keypad page is closed.
        QVERIFY(pad->model().keyBlocked(qxsim::Key::Correct));
        QCOMPARE(message(), QString("关闭键盘成功"));
        QVERIFY(w("Button6")->isEnabled());
        QVERIFY(!w("Button7")->isEnabled());
        QVERIFY(!w("Button14")->isEnabled());
    }

    // Clicks made while a call of the keypad loop waits for the pad run once
    // it has returned, in order, and not at all when their button has been
    // disabled in the meantime; none starts inside the call.
    void clicksDuringALibraryCallRunAfterIt_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<bool>("keyBlocked");
        // Switching first blocks key 1 before the page closes. In the other order closing disables
        // Button14, so its waiting click is dropped and the key stays open.
        QTest::newRow("switch, then close") << QStringList{"Button14", "Button7"} << true;
        QTest::newRow("close, then switch") << QStringList{"Button7", "Button14"} << false;
    }
    void clicksDuringALibraryCallRunAfterIt() {
        QFETCH(QStringList, clicks);
        QFETCH(bool, keyBlocked);
        QTest::failOnWarning(QRegularExpression("refused"));
        openPort();
        // Starts as true so that the test also fails if the step never runs.
        bool handledInsideTheCall = true;
        Script script(*form);
        // With duringCalls() the step runs while a library call is in progress. An enabled Button7
        // shows that the keypad loop has started.
        script.duringCalls().when([this] { return w("Button7")->isEnabled(); },
                                  [&, this] {
                                      for (const QString& button : clicks) {
                                          click(qPrintable(button));
                                      }
                                      // Checked right after the clicks, still inside the call: an
                                      // altered caption or a disabled Button7 would mean that a
                                      // handler had already run.
                                      handledInsideTheCall =
                                          w<QAbstractButton>("Button14")->text() != "1(关)" || !w("Button7")->isEnabled();
                                  });
        click("Button6");
        QVERIFY(script.finished());
        QVERIFY(!handledInsideTheCall);
        QCOMPARE(message(), QString("关闭键盘成功"));
        QCOMPARE(pad->model().keyBlocked(qxsim::Key::D1), keyBlocked);
        // The caption must agree with the pad's real state in both orders.
        QCOMPARE(w<QAbstractButton>("Button14")->text(), keyBlocked ? QString("1(开)") : QString("1(关)"));
    }
};

QTEST_MAIN(FormAgainstPadTest)
#include "form_against_pad_test.moc"
