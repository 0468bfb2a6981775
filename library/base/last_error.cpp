// SPDX-License-Identifier: Apache-2.0
#include "base/last_error.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "QX_EPP_API.h"
#include "base/hex.h"
#include "base/result_codes.h"

namespace qx {
namespace {

// Plain thread-local storage (no destructor), which a Windows DLL keeps
// safely for every thread that calls it.
thread_local char tText[kLastErrorCapacity + 1];
thread_local std::size_t tLength;
thread_local int tCallDepth;

constexpr char kJoin[] = "; ";
// Ends a first sentence too long for the text, cut to fit.
constexpr char kCutMark[] = " [cut]";

bool Holds(const std::string &sentence) {
    const std::string_view text(tText, tLength);
    for (std::size_t at = text.find(sentence); at != std::string_view::npos; at = text.find(sentence, at + 1)) {
        const std::size_t end = at + sentence.size();
        const bool starts = at == 0 || (at >= 2 && text.substr(at - 2, 2) == kJoin);
        const bool ends = end == text.size() || text.substr(end, 2) == kJoin;
        if (starts && ends) return true;
    }
    return false;
}

}  // namespace

ErrorScope::ErrorScope() {
    if (tCallDepth++ == 0) ClearLastError();
}

ErrorScope::~ErrorScope() { --tCallDepth; }

void ClearLastError() {
    tLength = 0;
    tText[0] = '\0';
}

std::string KeepErrorSentence(const std::string &sentence) {
    std::string clean = sentence;
    std::replace_if(clean.begin(), clean.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    if (clean.empty() || Holds(clean)) return {};
    const std::size_t join = tLength > 0 ? sizeof kJoin - 1 : 0;
    std::string_view kept = clean;
    if (tLength + join + clean.size() > kLastErrorCapacity) {
        // The first sentence says why the call failed: it stays, cut to fit;
        // a later one that no longer fits is dropped whole.
        if (tLength > 0) return {};
        kept = kept.substr(0, kLastErrorCapacity - (sizeof kCutMark - 1));
    }
    std::memcpy(tText + tLength, kJoin, join);
    std::memcpy(tText + tLength + join, kept.data(), kept.size());
    tLength += join + kept.size();
    if (kept.size() < clean.size()) {
        std::memcpy(tText + tLength, kCutMark, sizeof kCutMark - 1);
        tLength += sizeof kCutMark - 1;
    }
    tText[tLength] = '\0';
    return clean;
}

std::string LastErrorText() { return std::string(tText, tLength); }

}  // namespace qx

extern "C" QX_EPP_EXPORT short QX_EPP_CALL QX_EPP_LastErrorText(char *buf, int size) {
    if (buf == nullptr || size < 1) return qx::kBadArgument;
    qx::CopyOut(buf, static_cast<std::size_t>(size), qx::LastErrorText());
    return qx::kOk;
}
