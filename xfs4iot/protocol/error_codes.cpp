// SPDX-License-Identifier: Apache-2.0
#include "protocol/error_codes.h"

#include <initializer_list>

namespace xfs4iot {
namespace {

// Holds the error codes each command may answer and keeps outcomes within them. WithinErrorList
// takes a finished outcome, looks its errorCode up through ErrorCodeListed, and passes it on
// unchanged or replaces it with a plain completion code. The table is constant and names are
// matched exactly, so a handler's new errorCode reaches the client only once it stands in its
// command's row.
struct ErrorList {
    std::string_view command;
    // The list does not own its codes. Their array lives as long as kErrorLists because the table
    // is initialised in place; a row filled by assignment from a temporary list would dangle.
    std::initializer_list<std::string_view> codes;
};

// Commands not named here have no error codes of their own.
const ErrorList kErrorLists[] = {
    {"Common.Cancel", {"noMatchingRequestIDs"}},
    {"Keyboard.GetLayout", {"modeNotSupported"}},
    {"Keyboard.PinEntry",
     {"keyInvalid", "keyNotSupported", "noActivekeys", "noTerminatekeys", "minimumLength", "tooManyFrames",
      "partialFrame", "entryTimeout"}},
    {"Keyboard.DataEntry", {"keyInvalid", "keyNotSupported", "noActivekeys"}},
    {"PinPad.GetPinBlock",
     {"keyNotFound", "accessDenied", "keyNoValue", "useViolation", "noPin", "formatNotSupported", "invalidKeyLength",
      "algorithmNotSupported", "dukptOverflow", "cryptoMethodNotSupported"}},
    {"Crypto.CryptoData",
     {"accessDenied", "keyNotFound", "keyNoValue", "useViolation", "modeOfUseNotSupported", "invalidKeyLength",
      "cryptoMethodNotSupported", "noChipTransactionActive"}},
    {"Crypto.GenerateAuthentication",
     {"accessDenied", "keyNotFound", "keyNoValue", "useViolation", "modeOfUseNotSupported", "invalidKeyLength",
      "algorithmNotSupported", "cryptoMethodNotSupported", "noChipTransactionActive"}},
    {"Crypto.VerifyAuthentication",
     {"accessDenied", "keyNotFound", "keyNoValue", "useViolation", "modeOfUseNotSupported", "invalidKeyLength",
      "algorithmNotSupported", "cryptoMethodNotSupported", "noChipTransactionActive", "macInvalid",
      "signatureInvalid"}},
    {"KeyManagement.ImportKey",
     {"keyNotFound", "accessDenied", "duplicateKey", "keyNoValue", "useViolation", "formatNotSupported",
      "invalidKeyLength", "noKeyRam", "signatureNotSupported", "signatureInvalid", "randomInvalid",
      "algorithmNotSupported", "modeNotSupported", "cryptoMethodNotSupported", "invalidValue", "formatInvalid",
      "contentInvalid"}},
    {"KeyManagement.GetKeyDetail", {"keyNotFound"}},
    {"KeyManagement.GenerateKCV", {"keyNotFound", "keyNoValue", "accessDenied", "modeNotSupported"}},
    {"KeyManagement.Initialization",
     {"accessDenied", "randomInvalid", "keyNoValue", "keyNotFound", "useViolation", "modeOfUseNotSupported",
      "macInvalid", "signatureInvalid"}},
    {"KeyManagement.DeleteKey",
     {"accessDenied", "randomInvalid", "keyNoValue", "keyNotFound", "useViolation", "modeOfUseNotSupported",
      "macInvalid", "signatureInvalid"}},
    {"CardReader.ChipPower",
     {"chipPowerNotSupported", "mediaJam", "noMedia", "invalidMedia", "invalidData", "atrNotObtained"}},
    {"CardReader.ChipIO",
     {"mediaJam", "noMedia", "invalidMedia", "invalidData", "protocolNotSupported", "atrNotObtained",
      "cardCollision"}},
    {"CardReader.ReadRawData",
     {"mediaJam", "shutterFail", "noMedia", "invalidMedia", "cardTooShort", "cardTooLong", "securityFail",
      "cardCollision"}},
    {"CardReader.Reset", {"mediaJam", "shutterFail", "retainBinFull"}},
};

}  // namespace

bool ErrorCodeListed(std::string_view name, std::string_view errorCode) {
    for (const auto &list : kErrorLists) {
        if (list.command != name) continue;
        for (const auto code : list.codes) {
            if (code == errorCode) return true;
        }
        // The first row with the name decides, so a second row for the same command would never be
        // read.
        return false;
    }
    // A command without a row has no listed codes, so whatever errorCode it gives is replaced.
    return false;
}

Outcome WithinErrorList(std::string_view name, Outcome outcome) {
    // Success, timeOut, canceled and other plain completion codes carry no errorCode to check.
    if (outcome.code != "commandErrorCode") return outcome;
    const auto found = outcome.payload.find("errorCode");
    // A missing errorCode, or one that is not a string, is treated as unlisted instead of
    // throwing.
    const std::string errorCode = found != outcome.payload.end() && found->is_string() ? found->get<std::string>() : "";
    if (ErrorCodeListed(name, errorCode)) return outcome;
    // The refused code survives in the description. A DeviceError with "noPin" and "empty" from
    // Keyboard.GetLayout, whose row has only modeNotSupported, completes as hardwareError with
    // "noPin: empty".
    std::string why = outcome.description.empty() ? errorCode : errorCode + ": " + outcome.description;
    return Fail(outcome.unlistedCode, std::move(why));
}

}  // namespace xfs4iot
