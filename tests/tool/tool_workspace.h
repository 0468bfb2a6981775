// SPDX-License-Identifier: Apache-2.0
// What the qx-epp tests share: a private folder per test (the library's
// settings file, the run folder where the simulator links its port, the port
// the tool uses), the sample keys, and small file helpers.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e/crypto_oracle.h"

namespace qxtest {

namespace fs = std::filesystem;

// Sample keys of the tests: a double-length master key 1 and its working key 0.
inline const std::string kMasterKey = "0123456789ABCDEFFEDCBA9876543210";
inline const std::string kWorkingKey = "1122334455667788AABBCCDDEEFF0011";

// `key` encrypted under `under`, as a working key travels to the pad.
inline std::string Cryptogram(const std::string &key, const std::string &under) {
    return ToHex(Encrypt(FromHex(under), FromHex(key)));
}

inline std::string ReadFile(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The test runs in its own folder, so command lines name files as a user
// would (`@master.key`), and every tool and simulator it starts inherits
// the settings file, the run folder and QX_EPP_PORT.
class ToolWorkspace {
public:
    ToolWorkspace(const std::string &name, int port, const std::string &settings)
        : folder_(fs::temp_directory_path() / ("qx_tool_" + std::to_string(getpid()) + "_" + name)),
          saved_(fs::current_path()) {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder_ / "qx_epp.ini") << settings;
        setenv("QX_EPP_CONFIG", (folder_ / "qx_epp.ini").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        setenv("QX_EPP_PORT", std::to_string(port).c_str(), 1);
        fs::current_path(folder_);
    }
    ~ToolWorkspace() {
        fs::current_path(saved_);
        for (const char *name : {"QX_EPP_CONFIG", "XDG_RUNTIME_DIR", "QX_EPP_PORT"}) unsetenv(name);
        fs::remove_all(folder_);
    }
    ToolWorkspace(const ToolWorkspace &) = delete;
    ToolWorkspace &operator=(const ToolWorkspace &) = delete;

    const fs::path &folder() const { return folder_; }

    void writeFile(const std::string &name, const std::string &text,
                   fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
        std::ofstream(folder_ / name) << text << "\n";
        fs::permissions(folder_ / name, mode, fs::perm_options::replace);
    }

private:
    fs::path folder_, saved_;
};

}  // namespace qxtest
