// SPDX-License-Identifier: Apache-2.0
#include "qxsim/state_file.h"

#include "qxsim/line.h"

namespace qxsim {

// An empty path turns persistence off. A file that cannot be read is not an error: the model's
// present state becomes the baseline, and saveIfChanged writes only once the state differs from
// it.
bool StateFile::load(PadModel &model) {
    if (path_.empty()) return true;
    RemoveStaleTempFiles(path_);
    std::string text;
    if (ReadFile(path_, text) && !model.loadState(text)) return false;
    saved_ = model.saveState();
    return true;
}

bool StateFile::saveIfChanged(const PadModel &model) {
    if (path_.empty()) return true;
    std::string now = model.saveState();
    if (now == saved_) return true;
    if (!WriteFileAtomically(path_, now)) return false;
    saved_ = std::move(now);
    return true;
}

}  // namespace qxsim
