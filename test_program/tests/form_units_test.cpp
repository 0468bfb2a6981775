// SPDX-License-Identifier: Apache-2.0
// The form's own rules, and the form when the library cannot be loaded or
// lacks exports.
#include "form_helpers.h"
#include "form_main.h"
#include "input_rules.h"
#include "key_value_store.h"
#include "result_message.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace qxtest;

// Checks the form's rules without a pad: result texts, key store entry names, number parsing, the
// key store file, and how the form starts with an absent or partial library. The rule tests call
// the functions directly, with data tables for the texts and names. Tests that touch the store or
// build a form first create a ScratchFolder, because both use the key store in the current
// directory, and an earlier test's entries would change the result.
class FormUnitsTest : public QObject {
    Q_OBJECT

private slots:
    void resultMessage_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << QX_EPP_OK << "成功";
        QTest::newRow("-1") << QX_EPP_E_BAD_ARGUMENT << "输入参数错!";
        QTest::newRow("-2") << QX_EPP_E_OPEN_FAILED << "打开串口失败!";
        QTest::newRow("-3") << QX_EPP_E_CLOSE_FAILED << "送行串口失败";
        QTest::newRow("-4") << QX_EPP_E_SAM_NO_CHALLENGE << "IC卡控制失败";
        QTest::newRow("-5") << QX_EPP_E_SAM_REFUSED << "IC卡认证失败";
        QTest::newRow("-6") << QX_EPP_E_NOT_HEX << "输入非法字符";
        QTest::newRow("-7") << QX_EPP_E_NOT_SENT << "发送数据错";
        QTest::newRow("-8") << QX_EPP_E_NO_REPLY << "超时,无数据返回";
        QTest::newRow("-9") << QX_EPP_E_PIN_SETTINGS_REFUSED << "不支持此PIN加密模式";
        // The positive codes 10 and 11 share their texts with -7 and -8; other positive codes fall
        // through to hex.
        QTest::newRow("10") << 10 << "发送数据错";
        QTest::newRow("11") << 11 << "超时,无数据返回";
        QTest::newRow("3 as hex") << 3 << "3";
        QTest::newRow("15 as hex") << 15 << "F";
        QTest::newRow("80 as hex") << 80 << "50";
        QTest::newRow("-10 sign-extended") << -10 << "FFFFFFF6";
        QTest::newRow("200 as hex") << 200 << "C8";
    }
    void resultMessage() {
        QFETCH(int, code);
        QFETCH(QString, message);
        // The table holds int because the codes are written as int; the function takes a short,
        // and the values here all fit.
        QCOMPARE(resultMessageText(static_cast<short>(code)), message);
    }

    void keyStoreEntryNames_data() {
        QTest::addColumn<int>("master");
        QTest::addColumn<int>("work");
        QTest::addColumn<QString>("masterEntry");
        QTest::addColumn<QString>("workEntry");
        QTest::newRow("plain slot") << 0 << 2 << "0_M" << "02_W";
        // The master number is written as it is, while the working number is reduced to its slot:
        // 0x4B under master key A gives A3_W, not A4B_W.
        QTest::newRow("verified number names slot 3") << 0xA << 0x4B << "A_M" << "A3_W";
        QTest::newRow("last verified number") << 0xF << 0x7F << "F_M" << "F3_W";
        // A master number in the verified range keeps both digits in the names, and working number
        // 0x40 stands for slot 0.
        QTest::newRow("verified master number") << 0x4F << 0x40 << "4F_M" << "4F0_W";
    }
    void keyStoreEntryNames() {
        QFETCH(int, master);
        QFETCH(int, work);
        QTEST(masterKeyEntry(master), "masterEntry");
        QTEST(workKeyEntry(master, work), "workEntry");
    }

    // Key numbers come out of lists as at most two hex digits; lengths,
    // ports and modes are decimal and refused when they do not convert.
    void numbersReadFromControls() {
        QCOMPARE(scanHexByte("A"), 10);
        QCOMPARE(scanHexByte("4B"), 0x4B);
        QCOMPARE(scanHexByte("1b"), 0x1B);
        // Reading stops after two digits, so the 3 is ignored.
        QCOMPARE(scanHexByte("123"), 0x12);
        // It also stops at the first character that is not hex and keeps what it has; with no
        // digit at the start, as in Z1 below, there is no value.
        QCOMPARE(scanHexByte("8Z"), 8);
        QVERIFY(!scanHexByte("").has_value());
        QVERIFY(!scanHexByte("Z1").has_value());

        // Surrounding spaces are accepted, but the rest must convert as a whole: 12a is refused
        // and not read as 12.
        QCOMPARE(parseDecimal(" 12 "), 12);
        QCOMPARE(parseDecimal("-3"), -3);
        QVERIFY(!parseDecimal("").has_value());
        QVERIFY(!parseDecimal("12a").has_value());
        QVERIFY(!parseDecimal("0x10").has_value());
        // Beyond the range of a 32-bit int, so it is refused and not wrapped.
        QVERIFY(!parseDecimal("99999999999").has_value());
    }

    void keyValueStoreReadsAndWritesSingleEntries() {
        ScratchFolder folder;
        const KeyValueStore store;
        // No file exists yet, so the default comes back.
        QCOMPARE(store.read("KEY_VALUE", "PORT", "1", 2), QString("1"));

        QVERIFY(store.write("KEY_VALUE", "PORT", "3"));
        QVERIFY(store.write("KEY_VALUE", "5_M", "0123456789ABCDEF"));
        QVERIFY(store.write("ENKEY_VALUE", "A3_W", "FEDCBA9876543210"));
        // Replaces the value 3 written above and adds no second entry.
        QVERIFY(store.write("key_value", "port", "12"));  // names compare without case

        QCOMPARE(store.read("KEY_VALUE", "PORT", "1", 2), QString("12"));
        QCOMPARE(store.read("KEY_VALUE", "5_M", "", 99), QString("0123456789ABCDEF"));
        QCOMPARE(store.read("ENKEY_VALUE", "A3_W", "", 48), QString("FEDCBA9876543210"));
        // The same entry name exists under KEY_VALUE, but a lookup stays within its own section.
        QCOMPARE(store.read("ENKEY_VALUE", "5_M", "none", 48), QString("none"));
        QCOMPARE(store.read("KEY_VALUE", "5_M", "", 4), QString("0123"));  // cut to the reader's buffer

        QFile file(store.path());
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(file.readAll());
        // Pins the exact layout: sections and entries stay in the order of their first write, a
        // blank line separates sections, and PORT keeps its first spelling and place although it
        // was rewritten as "port".
        QCOMPARE(text, QString("[KEY_VALUE]\nPORT=12\n5_M=0123456789ABCDEF\n\n[ENKEY_VALUE]\nA3_W=FEDCBA9876543210\n"));
        // It holds clear keys.
        QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // A file made by hand with wider rights holds clear keys after the first write.
    void keyValueStoreMakesAnOlderFileOwnerOnly() {
        ScratchFolder folder;
        QFile older("KeyValue.txt");
        QVERIFY(older.open(QIODevice::WriteOnly | QIODevice::Text));
        older.write("[KEY_VALUE]\nPORT=1\n");
        older.close();
        // Sets the rights explicitly, so the test does not depend on the umask of the process.
        QVERIFY(older.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

        // One write must both keep the key and take away the rights of group and others.
        QVERIFY(KeyValueStore().write("KEY_VALUE", "5_M", "0123456789ABCDEF"));
        QCOMPARE(QFile("KeyValue.txt").permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    void withoutLibraryTheWindowOpensAndSaysSo() {
        ScratchFolder folder;
        ModalBoxCatcher boxes;
        // The folder "missing" was never created, so loading has to fail. The constructor must
        // still finish and leave a usable window.
        TQX731_TEST form(folder.filePath("missing/libQX_EPP_API.so"));
        form.show();
        auto* message = form.findChild<QLabel*>("MessagePanel");
        QVERIFY(message->text().contains("missing/libQX_EPP_API.so"));
        // With an empty store the port list starts at 1.
        QCOMPARE(form.findChild<QComboBox*>("ComboBox1")->currentText(), QString("1"));
        QVERIFY(form.findChild<QLineEdit*>("Edit23")->text().isEmpty());
        QVERIFY(form.findChild<QPlainTextEdit*>("Memo1")->toPlainText().isEmpty());

        for (const char* button : {"Button1", "GetDLLVersion"}) {
            // Cleared before each click, so the library's name found afterwards must come from
            // that click and not from the start-up message.
            message->clear();
            form.findChild<QPushButton*>(button)->click();
            QVERIFY2(message->text().contains("libQX_EPP_API.so"), button);
        }
        // The failure is reported in the panel alone; a modal box would have been caught here.
        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(form.findChild<QPushButton*>("Button1")->isEnabled());
    }

    // A library that has only GetDLLVersion: the window names the missing
    // exports it needs, not the optional waiting hook, and the bound one works.
    void aLibraryLackingExportsIsReportedAndTheBoundOneWorks() {
        ScratchFolder folder;
        // This library is looked up beside the test program, so it has to be built into the same
        // directory.
        TQX731_TEST form(QCoreApplication::applicationDirPath() + "/libqx_partial_library.so");
        form.show();
        // A library that lacks exports still counts as loaded; the gaps are reported separately
        // through missingExports().
        QVERIFY2(form.library().loaded(), qPrintable(form.library().loadError()));
        const QStringList missing = form.library().missingExports();
        QCOMPARE(missing.size(), 25);
        QVERIFY(missing.contains("QX_EPP_OpenCom"));
        QVERIFY(!missing.contains("QX_EPP_GetDLLVersion"));
        QVERIFY(!missing.contains("QX_EPP_SetIdleHook"));
        auto* message = form.findChild<QLabel*>("MessagePanel");
        QVERIFY(message->text().contains("QX_EPP_OpenCom"));
        QVERIFY(!message->text().contains("QX_EPP_SetIdleHook"));

        // The one export that was bound must work in spite of the missing ones.
        form.findChild<QPushButton*>("GetDLLVersion")->click();
        QCOMPARE(message->text(), QString("读取DLL版本成功"));
        QCOMPARE(form.findChild<QLineEdit*>("DLLVersion")->text(), QString("0.0.0.1"));
        // A click that needs a missing export names it in the panel and makes no call.
        form.findChild<QPushButton*>("Button1")->click();
        QVERIFY2(message->text().contains("QX_EPP_OpenCom"), qPrintable(message->text()));
    }

    void storedPortIsCutToTwoCharacters() {
        ScratchFolder folder;
        // One character more than the form reads, so 123 must appear as 12. The entry is written
        // before the form is built, because the form reads it at construction.
        QVERIFY(KeyValueStore().write("KEY_VALUE", "PORT", "123"));
        TQX731_TEST form;
        QVERIFY2(form.library().loaded(), qPrintable(form.library().loadError()));
        QCOMPARE(form.findChild<QComboBox*>("ComboBox1")->currentText(), QString("12"));
        QCOMPARE(form.findChild<QLineEdit*>("Edit37")->text(), QString("0D"));
    }
};

QTEST_MAIN(FormUnitsTest)
#include "form_units_test.moc"
