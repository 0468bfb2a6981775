// SPDX-License-Identifier: Apache-2.0
#include "qxsim/faults.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace qxsim {
namespace {
// Translates fault names, fault rates and status bytes between text and values. One table serves
// both name lookups, so a new fault needs its entry here and a matching array size.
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

// The match is exact and case-sensitive.
std::optional<Fault> FaultFromName(std::string_view name) {
    for (const auto &[fault, text] : kNames)
        if (name == text) return fault;
    return std::nullopt;
}

const char *FaultName(Fault fault) {
    for (const auto &[f, text] : kNames)
        if (f == fault) return text;
    // A printable fallback, so callers never get a null pointer.
    return "?";
}

// The whole text must be one number from 0 to 1: "0.25" and "5e-1" pass, "0.5x" and "1.5" do not.
// The finite test is needed because from_chars also accepts "nan", which passes both range
// comparisons.
std::optional<double> ParseFaultRate(std::string_view text) {
    double rate = 0.0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, rate, std::chars_format::general);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(rate) || rate < 0.0 || rate > 1.0)
        return std::nullopt;
    return rate;
}

std::optional<std::uint8_t> ParseStatusByte(std::string_view text) {
    unsigned value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    // Two hex digits cannot exceed 0xFF, so the cast below loses nothing.
    if (text.size() != 2 || error != std::errc() || stop != end) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace qxsim
