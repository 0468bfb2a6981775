#include "qxsim/faults.h"

#include <array>
#include <utility>

namespace qxsim {
namespace {
constexpr std::array<std::pair<Fault, const char *>, 8> kNames{{
    {Fault::NoAnswer, "no-answer"},
    {Fault::LateAnswer, "late-answer"},
    {Fault::GarbageBeforeStart, "garbage"},
    {Fault::HeaderGap, "header-gap"},
    {Fault::TruncatedBody, "truncated"},
    {Fault::WrongStatus, "wrong-status"},
    {Fault::DropKeyByte, "drop-key"},
    {Fault::Disconnect, "disconnect"},
}};
}  // namespace

std::optional<Fault> FaultFromName(std::string_view name) {
    for (const auto &[fault, text] : kNames)
        if (name == text) return fault;
    return std::nullopt;
}

const char *FaultName(Fault fault) {
    for (const auto &[f, text] : kNames)
        if (f == fault) return text;
    return "?";
}

}  // namespace qxsim
