// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "key_value_store.h"
#include "library_binding.h"
#include "program_defaults.h"

#include "ui_form_main.h"
#include "ui_page_data_mac.h"
#include "ui_page_keypad.h"
#include "ui_page_keys_ic.h"
#include "ui_page_pin.h"
#include "ui_page_port.h"
#include "ui_page_version.h"

#include <QMainWindow>
#include <QPointer>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QLineEdit;

// The engineer's test form: six pages that exercise every call of the PIN
// pad library, which it loads at run time. Handlers keep the names of the
// controls and events that run them (Button9Click, ComboBox23Change, ...).
class TQX731_TEST : public QMainWindow {
    Q_OBJECT

public:
    explicit TQX731_TEST(const QString& libraryFile = qxtest::defaultLibraryFile(), QWidget* parent = nullptr);
    ~TQX731_TEST() override;

    // Writes a library result code's message into the message panel.
    void ResultMessage(short code);

    const qxtest::LibraryBinding& library() const { return *lib; }

signals:
    // A key arrived on the keypad page and its on-screen button flashed.
    void keyButtonFlashed(QPushButton* button);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Frame of the form (form_main.cpp)
    void Timer1Timer();
    void bindLibrary(const QString& libraryFile);
    void fillStartValues();
    void showMessage(const QString& text);
    bool requireExports(std::initializer_list<qxtest::Export> exports);
    std::optional<int> readDecimal(const QString& text);
    bool refuseLongerThan(const QString& text, int maxChars);
    void setPortOpenControls();
    void setPortClosedControls();
    using Handler = void (TQX731_TEST::*)();
    void connectLibraryButton(QAbstractButton* button, Handler handler);
    void connectLibraryButton(QAbstractButton* button, std::function<void()> action);
    void runDeferredClicks();

    // Port and version pages (page_port_version.cpp)
    void connectPortVersionPages();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void CheckBox2Click();
    void Button43Click();
    void ComboBox23Change();
    void Button42Click();
    void GetDLLVersionClick();

    // Key management and IC card page (page_keys_ic.cpp)
    void connectKeysIcPage();
    void CheckBox1Click();
    void Button4Click();
    void SAMModeClick();
    void Button5Click();
    void OnPowerClick();
    void ICcontrolClick();
    void DownPowerClick();
    void SetICtypeClick();
    void ReadICtypeClick();

    // PIN page (page_pin.cpp)
    void connectPinPage();
    void Button9Click();
    void followPinEntry(int timeOutSeconds, int pinLength);
    void Button41Click();
    void Button10Click();
    void Button11Click();
    void LaterEncryClick();
    void ComboBox6Change();
    void ComboBox14Change();
    void Button38Click();

    // Data and MAC page (page_data_mac.cpp)
    void connectDataMacPage();
    void Button12Click();
    void Button13Click();
    void ComboBox8Change();
    void Button39Click();
    void Button40Click();
    void RadioButton1Click();
    void RadioButton2Click();
    int macKeyMode() const;
    int dataKeyMode() const;

    // Plain-text keypad page (page_keypad.cpp)
    void connectKeypadPage();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void switchKey(int index);
    void showKey(unsigned char key, int& shownKeys);
    void flashButton(QPushButton* button);
    QPushButton* keyButton(int index) const;
    QLineEdit* codeBox(int index) const;
    void setKeyButtonsEnabled(bool enabled);

    Ui::TQX731_TEST ui;
    Ui::TabSheet1 port;
    Ui::TabSheet2 version;
    Ui::TabSheet3 keys;
    Ui::TabSheet4 pin;
    Ui::TabSheet5 data;
    Ui::TabSheet6 keypad;
    QLabel* clockPanel = nullptr;
    QLabel* messagePanel = nullptr;
    QTimer* Timer1 = nullptr;

    std::unique_ptr<qxtest::LibraryBinding> lib;
    qxtest::KeyValueStore store;
    qxtest::ProgramDefaults defaults;

    // Set while a key-polling loop (PIN entry or keypad display) may run;
    // whoever clears it stops every loop, nested or not.
    bool KeyPollActive = true;
    // LaterEncry as it was when the running or last PIN entry started.
    bool LaterEncryMode = true;

    // Clicks on buttons that call the library, made while a call was under
    // way; each runs once the call has returned, if its button is still
    // enabled then.
    struct DeferredClick {
        QPointer<QAbstractButton> button;
        std::function<void()> action;
    };
    std::deque<DeferredClick> deferredClicks;
    bool deferredRunPosted = false;
};
