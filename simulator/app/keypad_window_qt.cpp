// SPDX-License-Identifier: Apache-2.0
// The keypad window in Qt Widgets: a person clicks the pad's keys; the display
// shows what the pad shows (masked digits during a PIN entry, the last key in
// plain-text mode). Blocked keys are drawn red.
#include "keypad_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qxsim::app {
namespace {

// One button: the key it presses, its UTF-8 label and its place in the grid, both counted from 0.
struct KeyButton {
    Key key;
    const char *label;
    int row, column;
};

// Four columns as on the pad: digits, the function keys below them, letters on the right.
constexpr KeyButton kLayout[kKeyCount] = {
    {Key::D1, "1", 0, 0},     {Key::D2, "2", 0, 1},           {Key::D3, "3", 0, 2},       {Key::A, "A", 0, 3},
    {Key::D4, "4", 1, 0},     {Key::D5, "5", 1, 1},           {Key::D6, "6", 1, 2},       {Key::B, "B", 1, 3},
    {Key::D7, "7", 2, 0},     {Key::D8, "8", 2, 1},           {Key::D9, "9", 2, 2},       {Key::C, "C", 2, 3},
    {Key::Star, "*", 3, 0},   {Key::D0, "0", 3, 1},           {Key::Dot, ".", 3, 2},      {Key::D, "D", 3, 3},
    {Key::Cancel, "取消", 4, 0}, {Key::Correct, "更正", 4, 1}, {Key::Confirm, "确认", 4, 2}, {Key::E, "E", 4, 3},
    {Key::Blank, " ", 5, 0},  {Key::F, "F", 5, 1},            {Key::G, "G", 5, 2},        {Key::H, "H", 5, 3},
};

// The window keeps no copy of the pad's state: clicks go to the server or the model, and refresh
// reads the model back. pad and server are held by reference and must outlive the window.
class KeypadWindow : public QWidget {
public:
    KeypadWindow(SharedPad &pad, PadServer &server, const std::string &title) : pad_(pad), server_(server) {
        setWindowTitle(QString::fromStdString(title));
        auto *column = new QVBoxLayout(this);
        display_ = new QLabel;
        display_->setMinimumHeight(56);
        display_->setStyleSheet("QLabel { background: #1d2b1d; color: #9fef9f; font: bold 15px monospace; padding: 6px; }");
        column->addWidget(display_);
        auto *grid = new QGridLayout;
        for (const auto &k : kLayout) {
            auto *button = new QPushButton(QString::fromUtf8(k.label));
            button->setMinimumSize(56, 40);
            button->setObjectName(QStringLiteral("key_%1").arg(static_cast<int>(k.key)));
            // The key is captured by value, because k is a reference into the loop and the click
            // comes long after it.
            connect(button, &QPushButton::clicked, this, [this, key = k.key] { press(key); });
            grid->addWidget(button, k.row, k.column);
            // Indexed by the key's number, not by its place in kLayout. refresh uses every entry
            // without a null check, so kLayout must name each key exactly once.
            buttons_[static_cast<int>(k.key)] = button;
        }
        column->addLayout(grid);
        card_ = new QCheckBox("Card in slot 1");
        connect(card_, &QCheckBox::toggled, this, [this](bool in) {
            // The model is shared with the threads that serve the pad and the control commands, so
            // it is touched only under this mutex.
            std::lock_guard lock(pad_.mutex);
            if (in) pad_.model.insertCard(1);
            else pad_.model.removeCard(1);
        });
        column->addWidget(card_);
        refresh();
    }

    // Runs once from the constructor and then on each timer tick, so changes made through the line
    // or the control commands show up here too. The lock is held throughout, which makes display,
    // colours and card box show one and the same state.
    void refresh() {
        std::lock_guard lock(pad_.mutex);
        const PadModel &m = pad_.model;
        QString top, bottom;
        if (m.pinEntryRunning()) {
            top = "PIN";
            // One asterisk per digit, so four digits entered show as "****"; the digits themselves
            // are not read.
            bottom = QString(m.pinDigitsEntered(), '*');
        } else if (m.keypadMode() == kKeypadPlain) {
            top = "Keypad open";
            bottom = lastKey_;
        } else if (m.keypadMode() == kKeypadPin) {
            top = "PIN keypad";
        } else {
            top = "Ready";
        }
        display_->setText(top + "\n" + bottom);
        for (int i = 0; i < kKeyCount; ++i)
            buttons_[i]->setStyleSheet(m.keyBlocked(static_cast<Key>(i)) ? "QPushButton { color: #b00; }" : "");
        // Without the blocker, setChecked would emit toggled whenever the model's card state has
        // changed, and that handler takes pad_.mutex, which refresh already holds.
        const QSignalBlocker quiet(card_);
        card_->setChecked(m.cardPresent(1));
    }

private:
    // Called without pad_.mutex held. The label is only remembered here; the next refresh puts it
    // on the display if the keypad is in plain mode.
    void press(Key key) {
        server_.press(key);
        for (const auto &k : kLayout)
            if (k.key == key) lastKey_ = QString::fromUtf8(k.label);
    }

    SharedPad &pad_;
    PadServer &server_;
    QLabel *display_ = nullptr;
    QCheckBox *card_ = nullptr;
    std::array<QPushButton *, kKeyCount> buttons_{};
    QString lastKey_;
};

class QtWindowSystem : public WindowSystem {
public:
    // QApplication keeps the reference to argc and uses argv for as long as it lives, so both must
    // outlast this object; main passes its own parameters.
    QtWindowSystem(int &argc, char **argv) : application(argc, argv) {}
    QApplication application;
};

// Set before QApplication is built, so that ExplainMissingDisplay can pass on messages that are
// not fatal.
QtMessageHandler gPreviousHandler = nullptr;

// Qt ends the program when it finds no display; say what to do instead.
void ExplainMissingDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (type != QtFatalMsg) {
        if (gPreviousHandler) gPreviousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr,
                 "qx-epp-sim: cannot open the keypad window: %s\n"
                 "qx-epp-sim: --gui needs a display (DISPLAY or WAYLAND_DISPLAY); without --gui the keys are "
                 "pressed through the control commands\n",
                 qPrintable(message));
    // Leaves at once, without destructors or exit handlers, since this runs in the middle of
    // QApplication's constructor. Returning from a fatal message would let Qt abort the program.
    std::_Exit(1);
}

}  // namespace

// The explaining handler is in place only while QApplication is being built; afterwards the
// previous one is back, so a later fatal message is not reported as a missing display.
std::unique_ptr<WindowSystem> StartWindowSystem(int &argc, char **argv) {
    gPreviousHandler = qInstallMessageHandler(ExplainMissingDisplay);
    auto system = std::make_unique<QtWindowSystem>(argc, argv);
    qInstallMessageHandler(gPreviousHandler);
    return system;
}

void RunKeypadWindow(WindowSystem &, SharedPad &pad, PadServer &server, const std::string &title, WindowHooks hooks) {
    KeypadWindow window(pad, server, title);
    window.show();
    QTimer timer;
    // Each tick asks for a stop before it redraws. The captured hooks, window and timer are locals
    // of this function, which stays in exec for as long as ticks arrive.
    QObject::connect(&timer, &QTimer::timeout, &window, [&] {
        if (hooks.stopRequested && hooks.stopRequested()) QApplication::quit();
        window.refresh();
    });
    timer.start(100);
    // Returns when the window is closed or quit is called; onClosed runs in both cases.
    QApplication::exec();
    if (hooks.onClosed) hooks.onClosed();
}

}  // namespace qxsim::app
