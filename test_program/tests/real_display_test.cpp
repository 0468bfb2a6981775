// SPDX-License-Identifier: Apache-2.0
// The real QX_EPP_API_TEST on a real X server, clicked the way a person clicks
// it: a private Xvfb, the simulator program on a pty and the test program with
// Qt's default platform and event dispatcher. Buttons are pressed through
// XTest at their places on the screen; what a click did is read from the
// simulated pad (its status and its state file) and from the library's call
// log. This is where clicks made while the library waits for the pad are seen
// as the user sees them, which the offscreen form tests cannot show.
#include "e2e/sim_process.h"
#include "form_main.h"
#include "x_session.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using qxtest::SimChild;
using qxtest::XTestPointer;

namespace {

constexpr int kPort = 7;
// A click must act on the pad within this: the polling loops look at their
// flag and at queued clicks every 500 ms at most.
constexpr qint64 kPromptMs = 1000;
// How long to watch for an effect at all: long enough for a slow, shared
// machine, short enough that a click held back until a 30 s entry times out
// is reported as such instead of being waited for.
constexpr int kEffectDeadlineMs = 10000;
constexpr int kStartDeadlineMs = 30000;
// Each timing is taken this many times and judged by its median, so that one
// measurement slowed by a busy machine does not decide.
constexpr int kMeasurements = 3;

// What the program prints when a library call would start inside another.
constexpr const char* kRefusedNestedCall = "another library call is under way";

// The call log's line for closing the keypad.
const QString kKeypadClose = QStringLiteral("QX_EPP_OpenKeyVoic:\t|   0\t| [iValue=0x00]");

constexpr int kPinPage = 3;
constexpr int kKeypadPage = 5;

bool waitFor(const std::function<bool()>& condition, int deadlineMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.hasExpired(deadlineMs)) {
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

// A person looking at the window for a moment before the next click. The
// moments used are no multiple of a polling loop's 500 ms wait, so that a
// click lands inside a wait, not just at its end.
void pause(int ms) {
    QThread::msleep(static_cast<unsigned long>(ms));
}

qint64 median(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString figures(const QList<qint64>& values) {
    QStringList parts;
    for (const qint64 ms : values) {
        parts << (ms < 0 ? QStringLiteral("none within %1 ms").arg(kEffectDeadlineMs) : QStringLiteral("%1 ms").arg(ms));
    }
    return parts.join(QStringLiteral(", "));
}

// Where the test program's controls are: the same form built here, never
// shown, on the same display with the same style and fonts, so its layout is
// the layout of the program's window.
class FormMap {
public:
    FormMap() : form_(QStringLiteral("/nonexistent/libQX_EPP_API.so")) {
        form_.setAttribute(Qt::WA_DontShowOnScreen);
        form_.show();
        tabs_ = form_.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
    }
    std::optional<QPoint> centreOf(const QString& name) {
        QWidget* widget = form_.findChild<QWidget*>(name);
        if (!widget || !tabs_) {
            return std::nullopt;
        }
        for (int page = 0; page < tabs_->count(); ++page) {
            if (tabs_->widget(page)->isAncestorOf(widget)) {
                tabs_->setCurrentIndex(page);
            }
        }
        return widget->mapTo(&form_, widget->rect().center());
    }
    QPoint tabCentre(int page) {
        QTabBar* bar = tabs_->tabBar();
        return bar->mapTo(&form_, bar->tabRect(page).center());
    }

private:
    TQX731_TEST form_;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace

class RealDisplayTest : public QObject {
    Q_OBJECT

public:
    RealDisplayTest(const std::string& display, const QString& scratch) : display_(display), scratch_(scratch) {}

private:
    std::string display_;
    QDir scratch_;
    std::unique_ptr<SimChild> sim;
    QProcess program;
    std::unique_ptr<XTestPointer> pointer;
    std::unique_ptr<FormMap> map;
    unsigned long window = 0;

    QString path(const QString& name) const { return scratch_.filePath(name); }

    void writeFile(const QString& name, const QByteArray& text) {
        QFile file(path(name));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(name));
        file.write(text);
    }

    QString padStatus() { return QString::fromStdString(sim->say("status")); }
    bool padStatusHas(const char* part) { return padStatus().contains(QLatin1String(part)); }

    // The pad's blocked-key record, which it rewrites after every key switch.
    QByteArray blockedKeys() {
        QFile file(path("pad.state"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("blocked ")) {
                return line;
            }
        }
        return {};
    }

    // Every line of the library's call log so far (one file a day).
    QStringList callLog() {
        QStringList lines;
        const QDir logs(path("log"));
        for (const QString& name : logs.entryList({QStringLiteral("Para*.log")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile file(logs.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                lines << QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            }
        }
        return lines;
    }
    qsizetype callsLogged(const QString& call) { return logged(call + QLatin1Char(':')); }
    qsizetype logged(const QString& text) { return callLog().filter(text).size(); }
    QString logText() { return callLog().join(QLatin1Char('\n')); }

    void showPage(int page) {
        const QPoint at = map->tabCentre(page);
        pointer->click(window, at.x(), at.y());
    }
    bool click(const char* control) {
        const std::optional<QPoint> at = map->centreOf(QLatin1String(control));
        if (!at) {
            return false;
        }
        pointer->click(window, at->x(), at->y());
        return true;
    }
    // Milliseconds from the click to the moment `effect` holds; -1 when it
    // does not hold within the deadline.
    qint64 clickAndTime(const char* control, const std::function<bool()>& effect) {
        QElapsedTimer clock;
        clock.start();
        if (!click(control) || !waitFor(effect, kEffectDeadlineMs)) {
            return -1;
        }
        return clock.elapsed();
    }
    void judge(const char* what, const QList<qint64>& measured) {
        qInfo("%s: %s", what, qPrintable(figures(measured)));
        QVERIFY2(!measured.contains(-1), qPrintable(QStringLiteral("%1: %2").arg(what, figures(measured))));
        QVERIFY2(median(measured) <= kPromptMs,
                 qPrintable(QStringLiteral("%1 took longer than %2 ms: %3").arg(what).arg(kPromptMs).arg(figures(measured))));
    }
    void startPinEntry() {
        QVERIFY(click("Button9"));
        QVERIFY2(waitFor([&] { return padStatusHas("pin-entry=running"); }, kStartDeadlineMs),
                 qPrintable(padStatus()));
        pause(1250);
    }

private slots:
    void initTestCase() {
        writeFile("qx_epp.ini", "[DEBUGTRACE]\nDEBUG=1\n[NBQX]\nLOGPATH=" + path("log/").toLocal8Bit() + "\n");
        writeFile("pad.state", "qx-epp-sim-state 1\nmaster 0 1234567890ABCDEF\nworking 0 0 FEDCBA0987654321\n");
        writeFile("program/KeyValue.txt", "[KEY_VALUE]\nPORT=" + QByteArray::number(kPort) + "\n");

        sim = std::make_unique<SimChild>(std::vector<std::string>{
            "--port", std::to_string(kPort), "--state", path("pad.state").toStdString()});
        const auto started = sim->readUntil("ready");
        QVERIFY2(!started.empty() && started.back().rfind("ready", 0) == 0, "the simulator did not start");

        pointer = std::make_unique<XTestPointer>(display_);
        map = std::make_unique<FormMap>();
        program.setWorkingDirectory(path("program"));
        program.setStandardOutputFile(path("program.out"));
        program.setStandardErrorFile(path("program.err"));
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/QX_EPP_API_TEST"), {});
        QVERIFY2(program.waitForStarted(kStartDeadlineMs), qPrintable(program.errorString()));
        QVERIFY2(waitFor([&] { return (window = pointer->windowOf(pid_t(program.processId()))) != 0; }, kStartDeadlineMs),
                 "the test program's window did not appear");

        QVERIFY(click("Button1"));
        QVERIFY2(waitFor([&] { return callsLogged(QStringLiteral("QX_EPP_OpenCom")) > 0; }, kStartDeadlineMs),
                 "the port was not opened");
        QVERIFY2(callLog().filter(QStringLiteral("QX_EPP_OpenCom")).first().contains(QLatin1String("|   0")),
                 qPrintable(logText()));
    }

    void cleanupTestCase() {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(kStartDeadlineMs)) {
                program.kill();
                program.waitForFinished();
            }
        }
        sim.reset();
        map.reset();
    }

    // Cancel during a PIN entry: the loop sees it at its next pass and closes
    // the keypad, instead of waiting for the entry's time-out.
    void cancelStopsAPinEntryAtOnce() {
        showPage(kPinPage);
        QList<qint64> measured;
        for (int i = 0; i < kMeasurements; ++i) {
            startPinEntry();
            const qsizetype closes = logged(kKeypadClose);
            measured << clickAndTime("Button41", [&] { return padStatusHas("keypad=closed"); });
            if (measured.back() < 0) {
                break;  // held back: the figure is already decided
            }
            // The loop has ended once its closing call has returned.
            QVERIFY(waitFor([&] { return logged(kKeypadClose) > closes; }, kEffectDeadlineMs));
        }
        judge("cancel to keypad closed", measured);
    }

    // Key switches during plain-text polling reach the pad between two polls,
    // and closing the keypad ends the loop at once.
    void keySwitchesAndCloseReachThePadDuringKeypadPolling() {
        showPage(kKeypadPage);
        QList<qint64> switched, closed;
        for (int i = 0; i < kMeasurements; ++i) {
            QVERIFY(click("Button6"));
            QVERIFY2(waitFor([&] { return padStatusHas("keypad=plain"); }, kStartDeadlineMs),
                     qPrintable(padStatus() + QLatin1Char('\n') + logText()));
            pause(1250);
            const QByteArray before = blockedKeys();
            switched << clickAndTime("Button14", [&] { return blockedKeys() != before; });
            const qsizetype closes = logged(kKeypadClose);
            closed << clickAndTime("Button7", [&] { return padStatusHas("keypad=closed"); });
            if (switched.back() < 0 || closed.back() < 0) {
                break;
            }
            // Button6 is enabled again once the close has returned.
            QVERIFY(waitFor([&] { return logged(kKeypadClose) > closes; }, kEffectDeadlineMs));
        }
        judge("key switch to the pad's key store", switched);
        judge("close keypad to keypad closed", closed);
    }

    // Clicks made while an entry runs never start a second library call inside
    // the running one and are never replayed after it: a click on a disabled
    // button is dropped, one on an enabled button runs between two polls, and
    // the call log shows one entry.
    void clicksDuringAPinEntryAreNeverNestedNorReplayed() {
        showPage(kPinPage);
        const QString entry = QStringLiteral("QX_EPP_PinStartAdd:");
        const QString parameters = QStringLiteral("QX_EPP_SetDesPara:");
        const QString cancelKey = QStringLiteral("[HEX=1B]");
        const qsizetype entriesBefore = logged(entry);
        const qsizetype parametersBefore = logged(parameters);
        const qsizetype cancelsBefore = logged(cancelKey);
        startPinEntry();
        for (const char* control : {"Button9", "Button9", "Button10", "Button38"}) {
            QVERIFY(click(control));
        }
        // Button38 is enabled: its call runs between two polls. Until it has,
        // keys would be lost, since every command clears the line's input.
        QVERIFY2(waitFor([&] { return logged(parameters) > parametersBefore; }, kEffectDeadlineMs),
                 qPrintable("the click on an enabled button did not run during the entry\n" + logText()));
        QCOMPARE(sim->say("key cancel"), std::string("ok 1 key"));
        QVERIFY2(waitFor([&] { return logged(cancelKey) > cancelsBefore; }, kEffectDeadlineMs),
                 qPrintable("the entry did not end on the pad's Cancel key\n" + logText()));
        // X delivers clicks in order: a click held back from the entry would
        // run before this one.
        QVERIFY(click("Button38"));
        QVERIFY2(waitFor([&] { return logged(parameters) > parametersBefore + 1; }, kEffectDeadlineMs),
                 qPrintable(logText()));
        QVERIFY2(logged(entry) == entriesBefore + 1, qPrintable("more than one entry started\n" + logText()));
        QFile errors(path("program.err"));
        QVERIFY(errors.open(QIODevice::ReadOnly));
        QVERIFY2(!errors.readAll().contains(kRefusedNestedCall), "the program refused a nested library call");
    }
};

int main(int argc, char* argv[]) {
    // Qt's defaults as a user gets them: the xcb platform and the GLib event
    // dispatcher, for this process and the program it starts.
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_NO_GLIB");
    std::unique_ptr<qxtest::VirtualDisplay> display;
    try {
        display = std::make_unique<qxtest::VirtualDisplay>();
    } catch (const std::exception& e) {
        qCritical("%s", e.what());
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(display->name()));
    // Port link, log folder and state of their own, so that nothing of another
    // simulator or test on this machine is reached; set before Qt starts.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/qx_real_display-XXXXXX"));
    const QDir folder(scratch.path());
    for (const char* name : {"run", "log", "program"}) {
        folder.mkpath(QLatin1String(name));
    }
    QFile::setPermissions(folder.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", folder.filePath("run").toLocal8Bit());
    qputenv("XDG_STATE_HOME", folder.filePath("state").toLocal8Bit());
    qputenv("QX_EPP_CONFIG", folder.filePath("qx_epp.ini").toLocal8Bit());
    if (qEnvironmentVariableIsSet("QX_KEEP_SCRATCH")) {
        scratch.setAutoRemove(false);
        qInfo("scratch folder: %s", qPrintable(scratch.path()));
    }

    QApplication app(argc, argv);
    RealDisplayTest test(display->name(), scratch.path());
    return QTest::qExec(&test, argc, argv);
}

#include "real_display_test.moc"
