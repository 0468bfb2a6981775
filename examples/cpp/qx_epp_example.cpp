// SPDX-License-Identifier: Apache-2.0
// The PIN pad library from C++ through the small wrapper qx_epp.hpp: the port
// closes itself, a refused call throws qx_epp::Error with its code and text.
//
//   qx_epp_example_cpp [PORT]     (default port 3; QX_EPP_COM<PORT> may name the device)
#include <cstdio>
#include <cstdlib>

#include "qx_epp.hpp"

namespace {

// Sample keys for a pad on the bench only: a real application never holds
// clear keys in its code.
const std::string kMasterKey = "0123456789ABCDEFFEDCBA9876543210";
const std::string kWorkingKey = "1122334455667788AABBCCDDEEFF0011";
constexpr int kMaster = 2, kWorking = 1;

void run(int portNumber) {
    const qx_epp::LibraryInfo library = qx_epp::libraryInfo();
    std::printf("library    %s %s\n", library.version.c_str(), library.path.c_str());

    qx_epp::Port port(portNumber);
    const qx_epp::Version version = port.readVersion();
    std::printf("pad        %s, serial data %s\n", version.text.c_str(), version.serial.c_str());

    port.loadMasterKey(2, kMaster, kMasterKey);
    const std::string check =
        port.loadWorkKey(2, kMaster, 0x40 + 4 * kMaster + kWorking, qx_epp::des(kWorkingKey, kMasterKey));
    const std::string expected = qx_epp::des("0000000000000000", kWorkingKey).substr(0, 8);
    std::printf("work key   check value %s (%s)\n", check.c_str(), check == expected ? "matches" : "WRONG");
    if (check != expected) throw std::runtime_error("the pad holds another working key");

    port.activate(kMaster, kWorking);
    const std::string data = "00112233445566778899AABBCCDDEEFF";
    const std::string encrypted = port.encrypt(2, 1, data);
    const std::string decrypted = port.decrypt(2, 1, encrypted);
    std::printf("encrypted  %s (%s)\n", encrypted.c_str(), decrypted == data ? "decrypts back" : "WRONG");
    if (decrypted != data) throw std::runtime_error("decryption did not give the data back");

    // A call the library refuses throws; the port stays usable.
    try {
        port.mac(2, 1, "not hex");
    } catch (const qx_epp::Error &error) {
        std::printf("refused    %s\n", error.what());
    }
    std::printf("MAC        %s\n", port.mac(2, 1, "0123456789ABCDEF0123456789ABCDEF").c_str());
}  // the port closes here, also when something above threw

}  // namespace

int main(int argc, char **argv) {
    try {
        run(argc > 1 ? std::atoi(argv[1]) : 3);
        return 0;
    } catch (const qx_epp::Error &error) {
        std::fprintf(stderr, "%s\n", error.what());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "error: %s\n", error.what());
    }
    return 1;
}
