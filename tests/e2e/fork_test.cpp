// SPDX-License-Identifier: Apache-2.0
// A child forked while the port is open shares the parent's device. Whatever
// the child does with the library - calls, closing the port, exiting with its
// static destructors - the parent keeps the port to itself and goes on
// talking to the pad.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "pin_pad_fixture.h"
#include "support/run_as.h"
#include "support/last_error.h"

namespace qxtest {
namespace {

std::string VersionReadProblem() {
    char version[16] = {}, serial[17] = {}, further[5] = {};
    const short result = QX_EPP_PinReadVersion(version, serial, further);
    return result == 0 ? std::string() : "reading the version gave " + std::to_string(result);
}

// "" when an ordinary user who opens the device directly is kept out, as
// the exclusive hold of an open port promises.
std::string OrdinaryUserIsKeptOut(const std::string &device) {
    GiveTo(device, TestUserId());
    return RunAs(Identity::User, [&] {
        const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
            return "an ordinary user opened " + device;
        }
        return errno == EBUSY ? std::string() : "the open failed otherwise: " + std::string(std::strerror(errno));
    });
}

class ForkedChild : public PinPadTest {};

TEST_F(ForkedChild, NeitherUsesNorReleasesTheParentsPort) {
    const auto refusedAsChild = [](const char *call, short result, Findings &found) {
        found.expect(result == QX_EPP_E_OPEN_FAILED, std::string(call) + " gave " + std::to_string(result));
        found.expect(LastError().find("child forked after the open") != std::string::npos,
                     std::string(call) + " said: " + LastError());
    };
    const struct {
        const char *what;
        std::function<std::string()> child;
    } cases[] = {
        {"calls the library, then exits",
         [&] {
             Findings found;
             char version[16] = {}, serial[17] = {}, further[5] = {}, key[2] = {};
             refusedAsChild("QX_EPP_PinReadVersion", QX_EPP_PinReadVersion(version, serial, further), found);
             refusedAsChild("QX_EPP_OpenCom", QX_EPP_OpenCom(kPort, 115200), found);
             refusedAsChild("QX_EPP_PinReportPressed", QX_EPP_PinReportPressed(key, 50), found);
             refusedAsChild("NBQX_OpenPort", NBQX_OpenPort(kPort, 115200), found);
             return found.text();
         }},
        {"closes the port, then exits",
         [] {
             Findings found;
             found.expect(QX_EPP_CloseCom() == QX_EPP_OK, "closing gave another result");
             // The parent still holds the device: a port of the child's own is refused.
             const short reopened = QX_EPP_OpenCom(kPort, 115200);
             found.expect(reopened == QX_EPP_E_OPEN_FAILED, "opening its own port gave " + std::to_string(reopened));
             found.expect(LastError().find("is in use by another program") != std::string::npos,
                          "said: " + LastError());
             return found.text();
         }},
        {"only exits", [] { return std::string(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChildAs(OwnIdentity(), c.child, ChildEnd::Normal).wait(), "");
        EXPECT_EQ(OrdinaryUserIsKeptOut(pad().devicePath()), "");
        EXPECT_EQ(VersionReadProblem(), "");
    }
}

}  // namespace
}  // namespace qxtest
