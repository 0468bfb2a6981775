// SPDX-License-Identifier: Apache-2.0
// Why the host refused something (a port, the settings file, a log file), in
// sentences for people. The platform gathers them where they arise and hands
// them up; the caller above records them in the last-error text and the wire
// trace (ReportErrors), which the platform knows nothing of.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qx {

class Reasons {
public:
    void add(std::string sentence) { sentences_.push_back(std::move(sentence)); }
    // In the order they arose.
    const std::vector<std::string> &sentences() const { return sentences_; }

private:
    std::vector<std::string> sentences_;
};

}  // namespace qx
