// SPDX-License-Identifier: Apache-2.0
#include "form_main.h"

#include "input_rules.h"
#include "keypad_keys.h"
#include "result_message.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

using namespace qxtest;

namespace {

// Builds the main window of the pad test program and routes button clicks to the pad library. The
// constructor lays out the pages, connects their buttons and finally binds the library. A click
// that arrives during a library call is queued in deferredClicks; when the call finishes, a queued
// event runs the waiting clicks in order. Handlers share the helpers here for checking exports,
// reading input and showing results in the status bar, and two methods switch the controls between
// port open and port closed.
const QString kKeyValueSection = QStringLiteral("KEY_VALUE");
constexpr int kStoredPortChars = 2;

}  // namespace

// The initializer of defaults reads from store, so store must be declared before defaults in the
// class: members are constructed in declaration order.
TQX731_TEST::TQX731_TEST(const QString& libraryFile, QWidget* parent)
    : QMainWindow(parent), defaults(readProgramDefaults(store)) {
    ui.setupUi(this);
    port.setupUi(ui.TabSheet1);
    version.setupUi(ui.TabSheet2);
    keys.setupUi(ui.TabSheet3);
    pin.setupUi(ui.TabSheet4);
    data.setupUi(ui.TabSheet5);
    keypad.setupUi(ui.TabSheet6);

    QFont face;
    face.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    face.setPixelSize(14);
    // Must come before the clock panel is measured below, because that label takes its font from
    // this window.
    setFont(face);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(577, 484);
    move(281, 181);
    ui.PageControl1->setCurrentIndex(0);

    clockPanel = new QLabel(this);
    clockPanel->setObjectName(QStringLiteral("ClockPanel"));
    // 120 pixels, or wider when the face in use draws the time wider.
    clockPanel->setFixedWidth(
        std::max(120, clockPanel->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00  00:00:00")) + 8));
    clockPanel->setAlignment(Qt::AlignCenter);
    auto* statePanel = new QLabel(QStringLiteral("状态"), this);
    statePanel->setFixedWidth(50);
    statePanel->setAlignment(Qt::AlignCenter);
    messagePanel = new QLabel(QStringLiteral("先打开串口再测试..."), this);
    messagePanel->setObjectName(QStringLiteral("MessagePanel"));
    ui.StatusBar1->setSizeGripEnabled(false);
    ui.StatusBar1->addWidget(clockPanel);
    ui.StatusBar1->addWidget(statePanel);
    ui.StatusBar1->addWidget(messagePanel, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    connect(Timer1, &QTimer::timeout, this, &TQX731_TEST::Timer1Timer);
    Timer1->start(1000);

    // Button4 is the form's cancel button: Esc presses it whenever it can.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (keys.Button4->isEnabled()) {
            // Going through click() emits the same signal as the mouse, so an Esc during a library
            // call is deferred too.
            keys.Button4->click();
        }
    });

    for (QLineEdit* upperCase : {keys.Edit8, keys.Edit11, keys.Edit49, data.Edit18}) {
        // textEdited fires for typing but not for setText, so the rewrite below does not call this
        // handler again. setText moves the cursor to the end, hence the saved position.
        connect(upperCase, &QLineEdit::textEdited, upperCase, [upperCase](const QString& text) {
            if (text != text.toUpper()) {
                const int at = upperCase->cursorPosition();
                upperCase->setText(text.toUpper());
                upperCase->setCursorPosition(at);
            }
        });
    }
    keys.Edit8->setText(defaults.sampleMasterKey);
    keys.Edit11->setText(defaults.sampleWorkKeyCryptogram);

    connectPortVersionPages();
    connectKeysIcPage();
    connectPinPage();
    connectDataMacPage();
    connectKeypadPage();

    // Comes last because binding writes to the message panel and the page fields, which must exist
    // by then.
    bindLibrary(libraryFile);
}

// Resetting in the body drops the library while the widgets and the other members, including the
// click queue its handler uses, are still alive.
TQX731_TEST::~TQX731_TEST() {
    // Unloading the library closes the port.
    lib.reset();
}

void TQX731_TEST::bindLibrary(const QString& libraryFile) {
    lib = std::make_unique<LibraryBinding>(libraryFile);
    // The clicks are posted, not run here, so that the code which made the call can continue
    // first. The flag keeps a second run from being posted while one is pending.
    lib->setCallsFinishedHandler([this] {
        if (!deferredClicks.empty() && !deferredRunPosted) {
            deferredRunPosted = true;
            QMetaObject::invokeMethod(this, &TQX731_TEST::runDeferredClicks, Qt::QueuedConnection);
        }
    });
    // A failed load returns before the start values are filled in. Missing exports are only
    // reported: the window stays usable, and requireExports can refuse the single actions that
    // need them.
    if (!lib->loaded()) {
        showMessage(QStringLiteral("加载动态库失败: %1").arg(libraryFile));
        return;
    }
    const QStringList missing = lib->missingExports();
    if (!missing.isEmpty()) {
        showMessage(QStringLiteral("动态库缺少函数: %1").arg(missing.join(QStringLiteral(", "))));
    }
    fillStartValues();
}

void TQX731_TEST::fillStartValues() {
    data.Memo1->setPlainText(QStringLiteral("1111111111111111"));
    keypad.Memo2->clear();
    keypad.Memo3->clear();
    for (const KeypadKey& key : kKeypadKeys) {
        // Each codeBox must name an existing QLineEdit, as the result is used without a null
        // check. Codes appear as two upper-case hex digits: 10 becomes "0A".
        findChild<QLineEdit*>(QLatin1String(key.codeBox))
            ->setText(QStringLiteral("%1").arg(key.defaultCode, 2, 16, QLatin1Char('0')).toUpper());
    }
    port.ComboBox1->setCurrentText(
        store.read(kKeyValueSection, QStringLiteral("PORT"), QStringLiteral("1"), kStoredPortChars));
}

void TQX731_TEST::Timer1Timer() {
    clockPanel->setText(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss")));
}

void TQX731_TEST::closeEvent(QCloseEvent* event) {
    // A PIN entry or keypad loop still running ends at its next pass.
    KeyPollActive = false;
    event->accept();
}

// Clears the tooltip as well, so the reason for an earlier failure does not linger behind a new
// message.
void TQX731_TEST::showMessage(const QString& text) {
    messagePanel->setText(text);
    messagePanel->setToolTip(QString());
}

// The tooltip has to be set after showMessage, which erases it. A code of 0 leaves it empty.
void TQX731_TEST::ResultMessage(short code) {
    showMessage(resultMessageText(code));
    // The library's own words for why, such as the device it tried to open.
    if (code != 0) {
        messagePanel->setToolTip(lib->lastErrorText());
    }
}

// Collects every missing name before reporting, so one message covers them all. On false the user
// has already been told. An empty list passes even with no library loaded.
bool TQX731_TEST::requireExports(std::initializer_list<Export> exports) {
    QStringList missing;
    for (const Export e : exports) {
        if (!lib->bound(e)) {
            missing << QString::fromLatin1(exportName(e));
        }
    }
    if (missing.isEmpty()) {
        return true;
    }
    showMessage(lib->loaded() ? QStringLiteral("动态库缺少函数: %1").arg(missing.join(QStringLiteral(", ")))
                              : QStringLiteral("动态库未加载: %1").arg(lib->file()));
    return false;
}

// Returns nullopt only after the user has dismissed the error box, so a caller can simply stop.
std::optional<int> TQX731_TEST::readDecimal(const QString& text) {
    const std::optional<int> value = parseDecimal(text);
    if (!value) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("'%1' 不是有效的整数").arg(text));
    }
    return value;
}

// True means refused, with the warning already shown. The limit itself is accepted: with maxChars
// 16, 16 characters pass and 17 do not.
bool TQX731_TEST::refuseLongerThan(const QString& text, int maxChars) {
    if (text.size() <= maxChars) {
        return false;
    }
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("输入的数据太长,最多%1个字符").arg(maxChars));
    return true;
}

// The library is not re-entrant, and while it waits for the pad it lets the
// window handle clicks. A click that would call it then waits until the call
// has returned: in a polling loop that is the loop's next pass.
void TQX731_TEST::connectLibraryButton(QAbstractButton* button, std::function<void()> action) {
    connect(button, &QAbstractButton::clicked, this, [this, button, action] {
        if (lib->callInProgress()) {
            deferredClicks.push_back({button, action});
        } else {
            action();
        }
    });
}

void TQX731_TEST::connectLibraryButton(QAbstractButton* button, Handler handler) {
    connectLibraryButton(button, [this, handler] { (this->*handler)(); });
}

// Runs from the event loop after a call has returned; a handler it runs may
// start a polling loop, whose own passes then run the clicks left.
void TQX731_TEST::runDeferredClicks() {
    // Cleared before any action runs, so that a call made by an action can post a further run.
    // Otherwise clicks left waiting behind a polling loop would not be served until that loop
    // ended.
    deferredRunPosted = false;
    // Checked again before each click: if a call is in progress the rest stay queued, and the end
    // of that call posts another run.
    while (!deferredClicks.empty() && !lib->callInProgress()) {
        // Copied and removed before the action runs, since the action may add clicks or re-enter
        // this method and change the queue.
        const DeferredClick click = deferredClicks.front();
        deferredClicks.pop_front();
        // A button disabled since its click would not have taken the click.
        if (click.button && click.button->isEnabled()) {
            click.action();
        }
    }
}

void TQX731_TEST::setPortOpenControls() {
    port.ComboBox1->setEnabled(false);
    port.ComboBox2->setEnabled(false);
    // Button7, Button10, ICcontrol and DownPower are missing here on purpose of state: opening the
    // port leaves them as they were, while closing it disables them.
    for (QWidget* w : std::initializer_list<QWidget*>{
             port.Button2, version.Button3, keys.Button4, keys.Button5, keypad.Button6, keypad.Button8, pin.Button9,
             pin.Button11, data.Button12, data.Button13, pin.Button38, data.Button39, data.Button40,
             version.Button42, version.Button43, keys.SetICtype, keys.ReadICtype, keys.OnPower}) {
        w->setEnabled(true);
    }
    port.Button1->setEnabled(false);
}

void TQX731_TEST::setPortClosedControls() {
    port.ComboBox1->setEnabled(true);
    port.ComboBox2->setEnabled(true);
    port.Button1->setEnabled(true);
    // Disabling also cancels waiting clicks, as runDeferredClicks drops those whose button is
    // disabled by the time their turn comes.
    for (QWidget* w : std::initializer_list<QWidget*>{
             port.Button2, version.Button3, keys.Button4, keys.Button5, keypad.Button6, keypad.Button7,
             keypad.Button8, pin.Button9, pin.Button10, pin.Button11, data.Button12, data.Button13, pin.Button38,
             data.Button39, data.Button40, version.Button42, version.Button43, keys.SetICtype, keys.ReadICtype,
             keys.OnPower, keys.ICcontrol, keys.DownPower}) {
        w->setEnabled(false);
    }
}
