// Small helpers the form tests share: a working directory of their own, and
// a catcher for the modal boxes the form shows.
#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// Runs the test in an empty folder, so "KeyValue.txt" starts afresh.
class ScratchFolder {
public:
    ScratchFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(dir_.path()); }
    ~ScratchFolder() { QDir::setCurrent(previous_); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Answers every message box that opens while it lives and keeps its text.
class ModalBoxCatcher : public QObject {
public:
    ModalBoxCatcher() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        timer_.start(5);
    }
    QStringList texts;

private:
    QTimer timer_;
};
