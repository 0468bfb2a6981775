// SPDX-License-Identifier: Apache-2.0
// Small helpers the form tests share: a working directory of their own, a
// catcher for the modal boxes the form shows, and scripted steps that run
// while one of the form's polling loops is busy.
#pragma once

#include "form_main.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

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

// Steps that run while a handler of the form is busy in its own loop: each
// waits for its condition and runs between two library calls, or, after
// duringCalls(), inside one while it waits for the pad, as a person's click
// may. Past its deadline the script closes the form, which ends any loop, so
// a broken case fails instead of hanging.
class Script : public QObject {
public:
    explicit Script(TQX731_TEST& form) : form_(form) {
        connect(&tick_, &QTimer::timeout, this, [this] { step(); });
        // A zero interval ticks on every pass of an event loop, so a step
        // also gets its turn between two library calls of a polling loop.
        tick_.start(0);
        clock_.start();
    }
    Script& when(std::function<bool()> ready, std::function<void()> action) {
        steps_.push_back({std::move(ready), std::move(action)});
        return *this;
    }
    Script& duringCalls() {
        duringCalls_ = true;
        return *this;
    }
    bool finished() const { return next_ == steps_.size(); }

private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> action;
    };
    void step() {
        if (clock_.hasExpired(30000)) {
            tick_.stop();
            form_.close();
            return;
        }
        if (busy_ || form_.library().callInProgress() != duringCalls_ || finished() || !steps_[next_].ready()) {
            return;
        }
        busy_ = true;
        const auto action = steps_[next_++].action;
        action();
        busy_ = false;
    }

    TQX731_TEST& form_;
    QTimer tick_;
    QElapsedTimer clock_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    bool duringCalls_ = false;
};
