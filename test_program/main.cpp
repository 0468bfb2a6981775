// SPDX-License-Identifier: Apache-2.0
// QX_EPP_API_TEST: the engineer's window for exercising the PIN pad library.
#include "form_main.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace {

// An exception thrown inside a handler is shown in an error box and the
// program goes on, as a window program's message loop would do.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            showError(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            showError(QString());
        }
        return false;
    }

    static void showError(const QString& text) {
        QMessageBox::critical(activeWindow(), QStringLiteral("QX_EPP_API_TEST"), text);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    Application app(argc, argv);
    try {
        TQX731_TEST form;
        form.show();
        app.exec();
    } catch (const std::exception& e) {
        Application::showError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        Application::showError(QString());
    }
    return 0;
}
