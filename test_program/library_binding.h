#pragma once

#include "QX_EPP_API.h"

#include <QLibrary>
#include <QString>
#include <QStringList>

#include <array>

namespace qxtest {

// The 26 exports the program binds, in the order it looks them up.
enum class Export : int {
    OpenCom,
    CloseCom,
    PinReadVersion,
    PinLoadMasterKey,
    PinLoadWorkKey,
    TerminalNum,
    SetDesPara,
    Des,
    ActivWorkPin,
    PinStartAdd,
    OpenKeyVoic,
    PinLoadCardNo,
    PinReportPressed,
    PinReadPin,
    DllSplitBcd,
    Undes,
    PinCalMAC,
    PinAdd,
    PinUnAdd,
    PinInitialization,
    ICOnPower,
    ICDownPower,
    ICControl,
    SetICType,
    ReadICType,
    GetDLLVersion,
};
inline constexpr int kExportCount = 26;

const char* exportName(Export e);

// The library's file as the program looks for it: beside the executable,
// else (on Linux) by its SONAME through the system loader.
QString defaultLibraryFile();

// Loads the library at run time and binds its exports by name; nothing is
// linked. A missing library or export leaves its pointers null: the typed
// calls below must only be made after bound() said yes.
class LibraryBinding {
public:
    explicit LibraryBinding(const QString& file);
    ~LibraryBinding();
    LibraryBinding(const LibraryBinding&) = delete;
    LibraryBinding& operator=(const LibraryBinding&) = delete;

    bool loaded() const { return library_.isLoaded(); }
    QString loadError() const { return loadError_; }
    QString file() const { return library_.fileName(); }
    bool bound(Export e) const { return functions_[static_cast<int>(e)] != nullptr; }
    QStringList missingExports() const;
    // True while a call is under way (its waits pump the event loop).
    bool callInProgress() const { return depth_ > 0; }

    short OpenCom(int port, int baud);
    short CloseCom();
    short PinReadVersion(char* version, char* serial, char* rechang);
    short PinLoadMasterKey(int keyMode, int keyNo, const char* key, char* checkValue);
    short PinLoadWorkKey(int keyMode, int masterKeyNo, int keyNo, const char* key, char* checkValue);
    short TerminalNum(const char* value, char* out);
    short SetDesPara(int para, int fCode);
    short ActivWorkPin(int masterKeyNo, int workKeyNo);
    short PinStartAdd(int pinLength, int dispMode, int pinMode, int promptMode, int timeOut);
    short OpenKeyVoic(int value);
    short PinLoadCardNo(const char* cardNo);
    short PinReportPressed(char* key, int waitMs);
    short PinReadPin(int keyMode, char* pinBlock);
    short Undes(const char* data, const char* key, char* result);
    short PinCalMAC(int keyMode, int macMode, const char* value, char* out);
    short PinAdd(int keyMode, int mode, const char* value, char* out);
    short PinUnAdd(int keyMode, int mode, const char* value, char* out);
    short PinInitialization(int initMode);
    short ICOnPower(char* answer);
    short ICDownPower();
    short ICControl(const char* apdu, char* response);
    short SetICType(int slot, int type);
    short ReadICType(int slot, char* type);
    short GetDLLVersion(char* path, char* version);

private:
    template <typename Fn, typename... Args>
    short call(Export e, Args... args);

    QLibrary library_;
    QString loadError_;
    std::array<QFunctionPointer, kExportCount> functions_{};
    int depth_ = 0;
};

}  // namespace qxtest
