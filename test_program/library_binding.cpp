// SPDX-License-Identifier: Apache-2.0
#include "library_binding.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <iterator>

namespace qxtest {

namespace {

// One row of the binding table: the export's name, whether the program needs
// it, and how its address goes into its typed pointer.
struct Binding {
    const char* name;
    Need need;
    void (*store)(Exports& exports, QFunctionPointer address);
};

constexpr Binding kBindings[] = {
#define QX_BIND(name, need)                                                                  \
    {"QX_EPP_" #name, Need::need, [](Exports& exports, QFunctionPointer address) {           \
         exports.QX_EPP_##name = reinterpret_cast<decltype(exports.QX_EPP_##name)>(address); \
     }},
    QX_TEST_BINDINGS(QX_BIND)
#undef QX_BIND
};
static_assert(std::size(kBindings) == kExportCount);

// While the library waits for the pad every event is delivered, clicks too:
// a click is handled when it is made, so a click on a control that is
// disabled at that moment is dropped, and Cancel acts at once. The form runs
// the clicks that would call the library once the running call has returned.
// (Holding user input back here instead leaves it stuck in the X11 event
// queue under the GLib dispatcher until the polling loop ends, and then
// replays it.)
void QX_EPP_CALL pumpEventsWhileWaiting(void*) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

const char* exportName(Export e) {
    return kBindings[static_cast<int>(e)].name;
}

QString defaultLibraryFile() {
#ifdef _WIN32
    return QStringLiteral("QX_EPP_API.dll");
#else
    // Beside the program first (the build tree, or a copy put there on
    // purpose); else the installed library by its SONAME, which the system
    // loader finds through the program's RPATH, LD_LIBRARY_PATH or its cache.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libQX_EPP_API.so"));
    return QFileInfo::exists(beside) ? beside : QStringLiteral(QX_EPP_LIBRARY_SONAME);
#endif
}

LibraryBinding::LibraryBinding(const QString& file) : library_(file) {
    if (!library_.load()) {
        loadError_ = library_.errorString();
        return;
    }
    for (int i = 0; i < kExportCount; ++i) {
        const QFunctionPointer address = library_.resolve(kBindings[i].name);
        kBindings[i].store(exports_, address);
        bound_[i] = address != nullptr;
    }
    if (exports_.QX_EPP_SetIdleHook) {
        exports_.QX_EPP_SetIdleHook(&pumpEventsWhileWaiting, nullptr);
    }
}

LibraryBinding::~LibraryBinding() {
    if (library_.isLoaded()) {
        if (exports_.QX_EPP_SetIdleHook) {
            exports_.QX_EPP_SetIdleHook(nullptr, nullptr);
        }
        library_.unload();
    }
}

QStringList LibraryBinding::missingExports() const {
    QStringList missing;
    for (int i = 0; i < kExportCount; ++i) {
        if (!bound_[i] && kBindings[i].need == Need::Required) {
            missing << QString::fromLatin1(kBindings[i].name);
        }
    }
    return missing;
}

QString LibraryBinding::lastErrorText() const {
    char text[1024] = {};
    if (!exports_.QX_EPP_LastErrorText || exports_.QX_EPP_LastErrorText(text, sizeof text) != QX_EPP_OK) {
        return {};
    }
    return QString::fromLocal8Bit(text);
}

}  // namespace qxtest
