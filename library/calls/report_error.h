// SPDX-License-Identifier: Apache-2.0
// Saying why a call failed: each sentence goes to the calling thread's
// last-error text and, as a line of its own, to the wire trace. Every floor
// from here up reports through it; the platform below hands its reasons up.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "base/reasons.h"

namespace qx {

// Adds a sentence to the calling thread's last-error text (see
// KeepErrorSentence) and writes it to the wire trace. Never fails.
void ReportError(const std::string &sentence);

// Reports each of the platform's reasons, in the order they arose.
void ReportErrors(const Reasons &why);

// Calls a platform function that hands its reasons back through a last
// argument, reports them at once and returns what it returned:
// Reported(platform::ReadLogLevel), Reported(platform::AppendToLogFile, path, text).
template <class Call, class... Args>
auto Reported(Call call, Args &&...args) {
    Reasons why;
    if constexpr (std::is_void_v<std::invoke_result_t<Call, Args..., Reasons &>>) {
        call(std::forward<Args>(args)..., why);
        ReportErrors(why);
    } else {
        auto result = call(std::forward<Args>(args)..., why);
        ReportErrors(why);
        return result;
    }
}

}  // namespace qx
