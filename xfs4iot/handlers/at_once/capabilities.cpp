// SPDX-License-Identifier: Apache-2.0
// What Status and Capabilities report for the pad's interfaces and for the
// chip readers, beyond Common.
#include "handlers/at_once/at_once.h"

namespace xfs4iot {
namespace {

// usage -> algorithm -> modeOfUse -> leaf, for each algorithm given.
void AddAttribute(Json &map, const std::string &usage, std::initializer_list<const char *> algorithms,
                  const std::string &mode, const Json &leaf) {
    // Each index creates the level it does not find, so calls build up one map instead of
    // replacing it. For "P0", {"D", "T"} and "E" this sets map["P0"]["D"]["E"] and
    // map["P0"]["T"]["E"]; the same three names given again overwrite the leaf.
    for (const char *algorithm : algorithms) map[usage][algorithm][mode] = leaf;
}

}  // namespace

// CommonStatus puts its own "common" member into the object returned here, so this one holds just
// the pad's interfaces. Only the encryption state is read from the cache; the other values are
// fixed.
Json PadStatus(const DeviceState &state) {
    return Json{{"keyboard", {{"autoBeepMode", nullptr}}},
                {"keyManagement",
                 {{"encryptionState", EncryptionWord(state.encryption())}, {"certificateState", "unknown"}}}};
}

Json ChipStatus(const DeviceState &state, const ServiceInfo &service) {
    // While the pad is offline the slot's cached power says nothing about the card, so NoDevice
    // stands in for it. Media and chip power are both worded from this one value and so cannot
    // contradict each other.
    const ChipPower power = state.online() ? state.chipPower(service.icSlot) : ChipPower::NoDevice;
    return Json{{"cardReader",
                 {{"media", MediaWord(power)},
                  {"security", nullptr},
                  {"chipPower", ChipPowerWord(power)},
                  {"chipModule", "ok"},
                  {"magWriteModule", nullptr},
                  {"frontImageModule", nullptr},
                  {"backImageModule", nullptr}}}};
}

// Takes no device state: the answer is the same whether the pad is online or not.
// CommonCapabilities adds "interfaces" and "common" to it.
Json PadCapabilities() {
    const Json ecb{{"cryptoMethod", {{"ecb", true}}}};
    Json pinBlockAttributes = Json::object();
    AddAttribute(pinBlockAttributes, "P0", {"D", "T"}, "E", ecb);

    Json cryptoAttributes = Json::object();
    AddAttribute(cryptoAttributes, "D0", {"D", "T"}, "B", Json{{"cryptoMethod", {{"ecb", true}, {"cbc", true}}}});

    // One leaf serves both generating and verifying, while keyAttributes below takes a leaf of
    // another shape for the same usages.
    const Json macLeaf{{"cryptoMethod", nullptr}, {"hashAlgorithm", nullptr}};
    Json authentication = Json::object(), verify = Json::object();
    const Json restricted{{"restrictedKeyUsage", nullptr}};
    Json keyAttributes = Json::object();
    // A MAC key generates and verifies (C), only generates (G) or only verifies
    // (V); a verification computes the MAC, so a G key verifies too.
    for (const auto &[usage, algorithm] : {std::pair{"M0", "T"}, {"M1", "D"}, {"M3", "T"}}) {
        // V is left out because a key that only verifies must not be offered for generating. M0
        // thus appears here under T with C and G, and in the verify map under T with C, G and V.
        for (const char *mode : {"C", "G"}) AddAttribute(authentication, usage, {algorithm}, mode, macLeaf);
        for (const char *mode : {"C", "G", "V"}) {
            AddAttribute(verify, usage, {algorithm}, mode, macLeaf);
            // A mode that can be used must also be importable, so the key attributes grow in the
            // same loop as the verify map.
            AddAttribute(keyAttributes, usage, {algorithm}, mode, restricted);
        }
    }

    // K0 is listed for import alone. P0 with E and D0 with B repeat what pinBlockAttributes and
    // cryptoAttributes offer above; nothing ties the lists together, so a usage added to one has
    // to be added to the other by hand.
    AddAttribute(keyAttributes, "K0", {"D", "T"}, "D", restricted);
    AddAttribute(keyAttributes, "P0", {"D", "T"}, "E", restricted);
    AddAttribute(keyAttributes, "D0", {"D", "T"}, "B", restricted);

    // Key check values, reported under keyManagement; the MAC verification map goes under crypto
    // although both members are called "verifyAttributes".
    Json kcvVerify = Json::object();
    AddAttribute(kcvVerify, "00", {"D", "T"}, "V", Json{{"cryptoMethod", {{"kcvNone", true}, {"kcvZero", true}}}});

    return Json{
        {"keyboard", {{"autoBeep", nullptr}, {"etsCaps", nullptr}}},
        {"pinPad",
         {{"pinFormats", {{"ibm3624", true}, {"ansi", true}, {"iso0", true}, {"iso1", true}, {"iso3", true}}},
          {"presentationAlgorithms", nullptr},
          {"display", nullptr},
          {"idcConnect", false},
          {"validationAlgorithms", nullptr},
          {"pinCanPersistAfterUse", false},
          {"typeCombined", false},
          {"setPinblockDataRequired", false},
          {"pinBlockAttributes", pinBlockAttributes}}},
        {"crypto",
         {{"emvHashAlgorithm", nullptr},
          {"cryptoAttributes", cryptoAttributes},
          {"authenticationAttributes", authentication},
          {"verifyAttributes", verify}}},
        {"keyManagement",
         {{"keyNum", 80},
          {"keyCheckModes", {{"self", false}, {"zero", true}}},
          {"desKeyLength", {{"single", true}, {"double", true}, {"triple", true}}},
          {"symmetricKeyManagementMethods", {{"fixedKey", false}, {"masterKey", true}, {"tdesDukpt", false}}},
          {"keyImportThroughParts", true},  // masters built from components
          {"keyAttributes", keyAttributes},
          {"decryptAttributes", {{"D", {{"decryptMethod", {{"ecb", true}}}}}, {"T", {{"decryptMethod", {{"ecb", true}}}}}}},
          {"verifyAttributes", kcvVerify}}},
    };
}

// Depends on the service alone, not on the pad's state: a permanent reader and a dip reader differ
// only in "type".
Json ChipCapabilities(const ServiceInfo &service) {
    return Json{{"cardReader",
                 {{"type", service.permanent ? "permanent" : "dip"},
                  {"readTracks", nullptr},
                  {"writeTracks", nullptr},
                  // The pad's reader picks the protocol the card's ATR names; ChipIO takes each name.
                  {"chipProtocols", {{"chipT0", true}, {"chipT1", true}, {"chipProtocolNotRequired", true}}},
                  {"securityType", nullptr},
                  {"powerOnOption", nullptr},
                  {"powerOffOption", nullptr},
                  {"fluxSensorProgrammable", false},
                  {"readWriteAccessFromExit", false},
                  {"writeMode", nullptr},
                  {"chipPower", {{"cold", true}, {"warm", false}, {"off", true}}},
                  {"memoryChipProtocols", nullptr},
                  {"positions", nullptr},
                  {"cardTakenSensor", false}}}};
}

}  // namespace xfs4iot
