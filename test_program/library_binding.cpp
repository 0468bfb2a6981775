#include "library_binding.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

namespace qxtest {

namespace {

constexpr std::array<const char*, kExportCount> kExportNames = {
    "QX_EPP_OpenCom",          "QX_EPP_CloseCom",      "QX_EPP_PinReadVersion", "QX_EPP_PinLoadMasterKey",
    "QX_EPP_PinLoadWorkKey",   "QX_EPP_TerminalNum",   "QX_EPP_SetDesPara",     "QX_EPP_Des",
    "QX_EPP_ActivWorkPin",     "QX_EPP_PinStartAdd",   "QX_EPP_OpenKeyVoic",    "QX_EPP_PinLoadCardNo",
    "QX_EPP_PinReportPressed", "QX_EPP_PinReadPin",    "QX_EPP_DllSplitBcd",    "QX_EPP_Undes",
    "QX_EPP_PinCalMAC",        "QX_EPP_PinAdd",        "QX_EPP_PinUnAdd",       "QX_EPP_PinInitialization",
    "QX_EPP_ICOnPower",        "QX_EPP_ICDownPower",   "QX_EPP_ICControl",      "QX_EPP_SetICType",
    "QX_EPP_ReadICType",       "QX_EPP_GetDLLVersion",
};

using OpenComFn = short(QX_EPP_CALL*)(int, int);
using NoArgFn = short(QX_EPP_CALL*)();
using ThreeTextFn = short(QX_EPP_CALL*)(char*, char*, char*);
using LoadMasterKeyFn = short(QX_EPP_CALL*)(int, int, const char*, char*);
using LoadWorkKeyFn = short(QX_EPP_CALL*)(int, int, int, const char*, char*);
using TextInOutFn = short(QX_EPP_CALL*)(const char*, char*);
using TwoIntFn = short(QX_EPP_CALL*)(int, int);
using OneIntFn = short(QX_EPP_CALL*)(int);
using StartAddFn = short(QX_EPP_CALL*)(int, int, int, int, int);
using TextInFn = short(QX_EPP_CALL*)(const char*);
using ReportPressedFn = short(QX_EPP_CALL*)(char*, int);
using IntTextOutFn = short(QX_EPP_CALL*)(int, char*);
using TwoTextInOutFn = short(QX_EPP_CALL*)(const char*, const char*, char*);
using ModeTextInOutFn = short(QX_EPP_CALL*)(int, int, const char*, char*);
using TextOutFn = short(QX_EPP_CALL*)(char*);
using TwoTextOutFn = short(QX_EPP_CALL*)(char*, char*);
using SetIdleHookFn = void(QX_EPP_CALL*)(QX_EPP_IdleHook, void*);

// While the library waits for the pad the window repaints and the clock
// ticks, but no click or key press is delivered: one could start a second
// library call inside this one, and the library is not re-entrant.
void QX_EPP_CALL pumpEventsWhileWaiting(void*) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void setIdleHook(QLibrary& library, QX_EPP_IdleHook hook) {
    if (const auto setHook = reinterpret_cast<SetIdleHookFn>(library.resolve("QX_EPP_SetIdleHook"))) {
        setHook(hook, nullptr);
    }
}

}  // namespace

const char* exportName(Export e) {
    return kExportNames[static_cast<int>(e)];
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
        functions_[i] = library_.resolve(kExportNames[i]);
    }
    setIdleHook(library_, &pumpEventsWhileWaiting);
}

LibraryBinding::~LibraryBinding() {
    if (library_.isLoaded()) {
        setIdleHook(library_, nullptr);
        library_.unload();
    }
}

QStringList LibraryBinding::missingExports() const {
    QStringList missing;
    for (int i = 0; i < kExportCount; ++i) {
        if (!functions_[i]) {
            missing << QString::fromLatin1(kExportNames[i]);
        }
    }
    return missing;
}

template <typename Fn, typename... Args>
short LibraryBinding::call(Export e, Args... args) {
    const auto fn = reinterpret_cast<Fn>(functions_[static_cast<int>(e)]);
    Q_ASSERT_X(fn, exportName(e), "called without checking bound()");
    if (!fn) {
        return -1;
    }
    ++depth_;
    const short result = fn(args...);
    --depth_;
    return result;
}

short LibraryBinding::OpenCom(int port, int baud) { return call<OpenComFn>(Export::OpenCom, port, baud); }
short LibraryBinding::CloseCom() { return call<NoArgFn>(Export::CloseCom); }
short LibraryBinding::PinReadVersion(char* version, char* serial, char* rechang) {
    return call<ThreeTextFn>(Export::PinReadVersion, version, serial, rechang);
}
short LibraryBinding::PinLoadMasterKey(int keyMode, int keyNo, const char* key, char* checkValue) {
    return call<LoadMasterKeyFn>(Export::PinLoadMasterKey, keyMode, keyNo, key, checkValue);
}
short LibraryBinding::PinLoadWorkKey(int keyMode, int masterKeyNo, int keyNo, const char* key, char* checkValue) {
    return call<LoadWorkKeyFn>(Export::PinLoadWorkKey, keyMode, masterKeyNo, keyNo, key, checkValue);
}
short LibraryBinding::TerminalNum(const char* value, char* out) {
    return call<TextInOutFn>(Export::TerminalNum, value, out);
}
short LibraryBinding::SetDesPara(int para, int fCode) { return call<TwoIntFn>(Export::SetDesPara, para, fCode); }
short LibraryBinding::ActivWorkPin(int masterKeyNo, int workKeyNo) {
    return call<TwoIntFn>(Export::ActivWorkPin, masterKeyNo, workKeyNo);
}
short LibraryBinding::PinStartAdd(int pinLength, int dispMode, int pinMode, int promptMode, int timeOut) {
    return call<StartAddFn>(Export::PinStartAdd, pinLength, dispMode, pinMode, promptMode, timeOut);
}
short LibraryBinding::OpenKeyVoic(int value) { return call<OneIntFn>(Export::OpenKeyVoic, value); }
short LibraryBinding::PinLoadCardNo(const char* cardNo) { return call<TextInFn>(Export::PinLoadCardNo, cardNo); }
short LibraryBinding::PinReportPressed(char* key, int waitMs) {
    return call<ReportPressedFn>(Export::PinReportPressed, key, waitMs);
}
short LibraryBinding::PinReadPin(int keyMode, char* pinBlock) {
    return call<IntTextOutFn>(Export::PinReadPin, keyMode, pinBlock);
}
short LibraryBinding::Undes(const char* data, const char* key, char* result) {
    return call<TwoTextInOutFn>(Export::Undes, data, key, result);
}
short LibraryBinding::PinCalMAC(int keyMode, int macMode, const char* value, char* out) {
    return call<ModeTextInOutFn>(Export::PinCalMAC, keyMode, macMode, value, out);
}
short LibraryBinding::PinAdd(int keyMode, int mode, const char* value, char* out) {
    return call<ModeTextInOutFn>(Export::PinAdd, keyMode, mode, value, out);
}
short LibraryBinding::PinUnAdd(int keyMode, int mode, const char* value, char* out) {
    return call<ModeTextInOutFn>(Export::PinUnAdd, keyMode, mode, value, out);
}
short LibraryBinding::PinInitialization(int initMode) { return call<OneIntFn>(Export::PinInitialization, initMode); }
short LibraryBinding::ICOnPower(char* answer) { return call<TextOutFn>(Export::ICOnPower, answer); }
short LibraryBinding::ICDownPower() { return call<NoArgFn>(Export::ICDownPower); }
short LibraryBinding::ICControl(const char* apdu, char* response) {
    return call<TextInOutFn>(Export::ICControl, apdu, response);
}
short LibraryBinding::SetICType(int slot, int type) { return call<TwoIntFn>(Export::SetICType, slot, type); }
short LibraryBinding::ReadICType(int slot, char* type) { return call<IntTextOutFn>(Export::ReadICType, slot, type); }
short LibraryBinding::GetDLLVersion(char* path, char* version) {
    return call<TwoTextOutFn>(Export::GetDLLVersion, path, version);
}

}  // namespace qxtest
