// SPDX-License-Identifier: Apache-2.0
// Which device a port number opens.
#include <sys/stat.h>

#include "platform/port_names.h"
#include "support/link_fixture.h"

namespace qxtest {
namespace {

std::string NoEnvironment(const std::string &) { return {}; }

std::string Resolve(int port, const std::function<std::string(const std::string &)> &getEnv) {
    qx::Reasons why;
    return qx::platform::ResolvePortPath(port, getEnv, why);
}

class PortNameTest : public LinkTest {};

TEST_F(PortNameTest, LookupOrder) {
    const auto run = folder_ / "run";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // Nothing set: the platform's own serial port.
    EXPECT_EQ(Resolve(3, NoEnvironment), "/dev/ttyS2");
    EXPECT_EQ(Resolve(0, NoEnvironment), "");

    // A simulator's link in a private run folder.
    std::filesystem::create_directories(run / "qx_epp");
    chmod((run / "qx_epp").c_str(), 0700);
    std::filesystem::create_symlink(peer_->slavePath(), run / "qx_epp" / "COM3");
    EXPECT_EQ(Resolve(3, NoEnvironment), (run / "qx_epp" / "COM3").string());
    // A folder others may write to is not trusted.
    chmod((run / "qx_epp").c_str(), 0777);
    EXPECT_EQ(Resolve(3, NoEnvironment), "/dev/ttyS2");

    // The settings file comes before the run folder.
    writeSettings("[PORTS]\nCOM3 = /dev/ttyUSB0\n");
    EXPECT_EQ(Resolve(3, NoEnvironment), "/dev/ttyUSB0");
    // The environment comes first.
    EXPECT_EQ(Resolve(3, [](const std::string &name) {
                  return name == "QX_EPP_COM3" ? std::string("/dev/pts/9") : std::string();
              }),
              "/dev/pts/9");
    unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(PortNameTest, OpensThroughTheRunFolderLink) {
    const auto run = folder_ / "run";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    std::filesystem::create_directories(run / "qx_epp");
    chmod((run / "qx_epp").c_str(), 0700);
    std::filesystem::create_symlink(peer_->slavePath(), run / "qx_epp" / "COM5");
    peer_->answerAll(PtyPeer::Reply("04"));
    ASSERT_EQ(QX_EPP_OpenCom(5, 9600), QX_EPP_OK);
    EXPECT_EQ(QX_EPP_SetDesPara(1, 0x20), QX_EPP_OK);
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qxtest
