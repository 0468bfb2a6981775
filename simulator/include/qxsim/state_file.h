// SPDX-License-Identifier: Apache-2.0
// The file the pad's keys and settings live in between runs: read at start,
// written again, atomically, after each command that changed them.
#pragma once

#include "qxsim/pad_model.h"

#include <string>

namespace qxsim {

class StateFile {
public:
    explicit StateFile(std::string path) : path_(std::move(path)) {}  // an empty path keeps no file

    const std::string &path() const { return path_; }
    // Clears what killed writers left behind, then loads the file into the model
    // when it exists. False when the file is there but damaged.
    bool load(PadModel &model);
    // Writes the model's state when it differs from what the file last held.
    // False only when that write failed.
    bool saveIfChanged(const PadModel &model);

private:
    std::string path_;
    std::string saved_;
};

}  // namespace qxsim
