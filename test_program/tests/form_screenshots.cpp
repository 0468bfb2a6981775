// SPDX-License-Identifier: Apache-2.0
// Writes a picture of each of the form's six pages, taken while the form runs
// against the simulated pad: qx_form_screenshots <folder>. The pictures in
// docs/screenshots/ come from here (QT_QPA_PLATFORM=offscreen needs no display).
#include "form_helpers.h"

#include "qxsim/harness.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Walks one form through its six pages against an in-process pad and saves a picture of each page
// after its functions have been used. The steps build on one another: the port is opened first,
// and the keys loaded for page three serve the PIN, data and MAC pages after it. Scripts press
// keys and click while the PIN and keypad handlers are in their loops.
constexpr int kPort = 3;

// Holds a reference, so the form must outlive it.
class Walk {
public:
    explicit Walk(TQX731_TEST& form) : form_(form) {}

    template <typename T = QWidget>
    T* w(const char* name) {
        T* widget = form_.findChild<T*>(QLatin1String(name));
        if (!widget) {
            qFatal("no control %s", name);
        }
        return widget;
    }
    void click(const char* name) { w<QAbstractButton>(name)->click(); }
    // The item must exist: findText gives -1 otherwise, which clears the selection without a
    // message.
    void choose(const char* box, const char* item) {
        QComboBox* combo = w<QComboBox>(box);
        combo->setCurrentIndex(combo->findText(QLatin1String(item)));
    }
    void setText(const char* edit, const char* text) { w<QLineEdit>(edit)->setText(QLatin1String(text)); }
    QString message() { return w<QLabel>("MessagePanel")->text(); }

    bool save(int page, const QString& folder, const char* name) {
        w<QTabWidget>("PageControl1")->setCurrentIndex(page);
        // Lets the newly chosen page be laid out and updated before it is grabbed.
        QCoreApplication::processEvents();
        const QString file = folder + QLatin1Char('/') + QLatin1String(name);
        const bool saved = form_.grab().save(file);
        // Prints the panel text beside the file name, so a step that went wrong shows in the
        // output even when its picture was written.
        std::printf("%s %s (%s)\n", saved ? "wrote" : "could not write", qPrintable(file), qPrintable(message()));
        return saved;
    }

private:
    TQX731_TEST& form_;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
        return 2;
    }
    // Made absolute before ScratchFolder changes the working directory; a relative folder would
    // otherwise end up in the temporary one, which is deleted at exit.
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    ScratchFolder scratch;
    qxsim::InProcessPad pad;
    pad.bindPort(kPort);
    TQX731_TEST form;
    form.show();
    Walk walk(form);
    // Collected with &=, which still calls save() after a failure, so the remaining pictures are
    // written and the exit code becomes 1.
    bool ok = true;

    // The clock panel fills on the first tick.
    QElapsedTimer clock;
    clock.start();
    // Gives up after three seconds and carries on with an empty clock.
    while (form.findChild<QLabel*>("ClockPanel")->text().isEmpty() && !clock.hasExpired(3000)) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }

    walk.w<QComboBox>("ComboBox1")->setCurrentText(QString::number(kPort));
    walk.click("Button1");
    ok &= walk.save(0, folder, "page1_port.png");

    walk.click("Button3");
    walk.click("GetDLLVersion");
    walk.click("Button43");
    ok &= walk.save(1, folder, "page2_version.png");

    walk.setText("Edit8", "1234567890ABCDEF");
    walk.click("Button4");
    walk.choose("ComboBox11", "40");
    walk.click("Button5");
    pad.insertCard(1);
    walk.click("OnPower");
    walk.click("ICcontrol");
    ok &= walk.save(2, folder, "page3_keys_ic.png");

    walk.setText("Edit20", "20");
    {
        // The inner block ends the script, and with it its timer and 30-second deadline, before
        // the next page.
        Script script(form);
        script.when([&] { return pad.waitForPinEntry(0ms); }, [&] { pad.pressKeys("123456\r"); });
        walk.click("Button9");
    }
    walk.click("Button10");
    ok &= walk.save(3, folder, "page4_pin.png");

    walk.click("Button39");
    walk.click("Button12");
    ok &= walk.save(4, folder, "page5_data_mac.png");

    {
        Script script(form);
        // The code 2A is the star, the last of the four keys, so by then the others have been
        // read. The picture is taken inside the loop, while the page is live, and Button7 then
        // ends it.
        script.when([&] { return pad.waitForKeypadMode(3, 0ms); }, [&] { pad.pressKeys("1A5*"); })
            .when([&] { return walk.w<QPlainTextEdit>("Memo3")->toPlainText().contains("2A "); },
                  [&] { walk.click("Button27"); })
            .when([&] { return walk.w<QPushButton>("Button27")->text() != QStringLiteral("更正(关)"); },
                  [&] { walk.save(5, folder, "page6_keypad.png"); walk.click("Button7"); });
        walk.click("Button6");
        ok &= script.finished();
    }
    return ok ? 0 : 1;
}
