// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "QX_EPP_API.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <type_traits>

namespace qxtest {

// Every export that the library's header declares, as a pointer of the
// header's own type. The list is generated from the header by the build, so
// a changed signature is a compile error wherever the program calls it.
struct Exports {
#define QX_EXPORT(name, bytes) decltype(&::name) name = nullptr;
#include "qx_export_list.inc"
#undef QX_EXPORT
};

enum class Need { Required, Optional };

// The exports the program binds by name at run time (QX_EPP_ and the name),
// in the order it looks them up. A required one that the library lacks is
// reported when the window opens, and the buttons that need it say so instead
// of calling; an optional one is used when the library has it.
#define QX_TEST_BINDINGS(BIND)    \
    BIND(OpenCom, Required)           \
    BIND(CloseCom, Required)          \
    BIND(PinReadVersion, Required)    \
    BIND(PinLoadMasterKey, Required)  \
    BIND(PinLoadWorkKey, Required)    \
    BIND(TerminalNum, Required)       \
    BIND(SetDesPara, Required)        \
    BIND(Des, Required)               \
    BIND(ActivWorkPin, Required)      \
    BIND(PinStartAdd, Required)       \
    BIND(OpenKeyVoic, Required)       \
    BIND(PinLoadCardNo, Required)     \
    BIND(PinReportPressed, Required)  \
    BIND(PinReadPin, Required)        \
    BIND(DllSplitBcd, Required)       \
    BIND(Undes, Required)             \
    BIND(PinCalMAC, Required)         \
    BIND(PinAdd, Required)            \
    BIND(PinUnAdd, Required)          \
    BIND(PinInitialization, Required) \
    BIND(ICOnPower, Required)         \
    BIND(ICDownPower, Required)       \
    BIND(ICControl, Required)         \
    BIND(SetICType, Required)         \
    BIND(ReadICType, Required)        \
    BIND(GetDLLVersion, Required)     \
    BIND(SetIdleHook, Optional)       \
    BIND(LastErrorText, Optional)

enum class Export : int {
#define QX_BIND(name, need) name,
    QX_TEST_BINDINGS(QX_BIND)
#undef QX_BIND
};
#define QX_BIND(name, need) +1
inline constexpr int kExportCount = 0 QX_TEST_BINDINGS(QX_BIND);
#undef QX_BIND

// Where each bound export's pointer lives in Exports.
template <Export e>
struct ExportSlot;
#define QX_BIND(name, need)                                              \
    template <>                                                          \
    struct ExportSlot<Export::name> {                                    \
        static constexpr auto pointer = &Exports::QX_EPP_##name;         \
    };
QX_TEST_BINDINGS(QX_BIND)
#undef QX_BIND

const char* exportName(Export e);

// The library's file as the program looks for it: beside the executable,
// else (on Linux) by its SONAME through the system loader.
QString defaultLibraryFile();

// Loads the library at run time and binds its exports by name; nothing is
// linked. A missing library or export leaves its pointers null: the calls
// below must only be made after bound() said yes.
class LibraryBinding {
public:
    explicit LibraryBinding(const QString& file);
    ~LibraryBinding();
    LibraryBinding(const LibraryBinding&) = delete;
    LibraryBinding& operator=(const LibraryBinding&) = delete;

    bool loaded() const { return library_.isLoaded(); }
    QString loadError() const { return loadError_; }
    QString file() const { return library_.fileName(); }
    bool bound(Export e) const { return bound_[static_cast<int>(e)]; }
    // The required exports that the library lacks.
    QStringList missingExports() const;
    // True while a call is under way (its waits pump the event loop).
    bool callInProgress() const { return depth_ > 0; }
    // Runs `handler` each time a call has returned.
    void setCallsFinishedHandler(std::function<void()> handler) { callsFinished_ = std::move(handler); }
    // What the library says went wrong in the last call, in English; empty
    // when it has nothing to say or is too old to offer QX_EPP_LastErrorText
    // (an optional export: the program works without it).
    QString lastErrorText() const;

    // One method a bound export, named after it: lib->OpenCom(port, baud).
#define QX_BIND(name, need)                             \
    template <typename... Args>                         \
    short name(Args... args) {                          \
        return call<Export::name>(args...);             \
    }
    QX_TEST_BINDINGS(QX_BIND)
#undef QX_BIND

private:
    // The library is not re-entrant: a call that would start inside another
    // is refused with the code the library itself gives such a call (the
    // form defers such clicks, so it is never seen).
    static constexpr short kRefusedWhileBusy = -10;

    template <Export e, typename... Args>
    short call(Args... args);

    QLibrary library_;
    QString loadError_;
    Exports exports_;
    std::array<bool, kExportCount> bound_{};
    int depth_ = 0;
    std::function<void()> callsFinished_;
};

template <Export e, typename... Args>
short LibraryBinding::call(Args... args) {
    const auto fn = exports_.*ExportSlot<e>::pointer;
    static_assert(std::is_same_v<decltype(fn(args...)), short>, "only calls that return a result code");
    Q_ASSERT_X(fn, exportName(e), "called without checking bound()");
    if (!fn) {
        return -1;
    }
    if (depth_ > 0) {
        qWarning("QX_EPP_API_TEST: %s refused: another library call is under way", exportName(e));
        return kRefusedWhileBusy;
    }
    ++depth_;
    const short result = fn(args...);
    --depth_;
    if (callsFinished_) {
        callsFinished_();
    }
    return result;
}

}  // namespace qxtest
