// SPDX-License-Identifier: Apache-2.0
// A pad scripted per command for the key, data and MAC calls: each request is
// recorded as "CC payload" and answered by a rule the test can replace.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/link_fixture.h"

namespace qxtest {

// A stand-in for the pad's cipher that tests can follow: every hex digit
// becomes 15 minus itself. It undoes itself, so it encrypts and decrypts.
inline std::string Inverted(const std::string &hex) {
    std::string out = hex;
    for (char &c : out) c = HexDigit(static_cast<unsigned>(15 - HexValue(c)));
    return out;
}

// The first block of a MAC command's data, zeros where the data is shorter:
// what the scripted pad inverts into its MAC.
inline std::string MacBlock(const std::string &data) { return (data + std::string(16, '0')).substr(0, 16); }

inline std::string Repeat(const std::string &unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// `digits` hex digits that differ from block to block.
inline std::string SampleData(std::size_t digits) { return SampleHex(digits); }

class ScriptedPadTest : public LinkTest {
protected:
    // Status and data the pad answers for a command code and its payload.
    using Rule = std::function<std::string(const std::string &payload)>;

    void SetUp() override {
        LinkTest::SetUp();
        installDefaultRules();
        peer_->setHandler([this](const std::string &frame) -> std::vector<Chunk> {
            const auto rule = rules_.find(PtyPeer::CommandOf(frame));
            if (rule == rules_.end()) return {{PtyPeer::Reply("15")}};
            return {{PtyPeer::Reply(rule->second(PtyPeer::PayloadOf(frame)))}};
        });
        open();
    }

    // Parameters and keys accepted (keys with a check value), data answered
    // through Inverted, MACs as the inverted first block.
    void installDefaultRules() {
        rules_.clear();
        rules_["46"] = [](const std::string &) { return std::string("04"); };
        rules_["32"] = [](const std::string &) { return std::string("041234567890ABCDEF"); };
        rules_["33"] = rules_["32"];
        rules_["36"] = [](const std::string &payload) { return "04" + Inverted(payload); };
        rules_["37"] = rules_["36"];
        rules_["41"] = [](const std::string &payload) { return "04" + Inverted(MacBlock(payload)); };
    }

    void answer(const std::string &command, Rule rule) { rules_[command] = std::move(rule); }
    void answerStatus(const std::string &command, const std::string &status) {
        rules_[command] = [status](const std::string &) { return status; };
    }

    // Every request so far as "CC payload".
    std::vector<std::string> commands() {
        std::vector<std::string> out;
        for (const std::string &frame : peer_->frames()) {
            out.push_back(PtyPeer::CommandOf(frame) + " " + PtyPeer::PayloadOf(frame));
        }
        return out;
    }

    // The requests of one command code, payloads only.
    std::vector<std::string> payloadsOf(const std::string &command) {
        std::vector<std::string> out;
        for (const std::string &frame : peer_->frames()) {
            if (PtyPeer::CommandOf(frame) == command) out.push_back(PtyPeer::PayloadOf(frame));
        }
        return out;
    }

    // Everything the call log holds (empty when nothing was written).
    std::string callLog() {
        std::string text;
        const std::filesystem::path logs = folder_ / "logs";
        if (!std::filesystem::exists(logs)) return text;
        for (const auto &entry : std::filesystem::directory_iterator(logs)) {
            if (entry.path().filename().string().rfind("Para", 0) == 0) text += ReadFile(entry.path());
        }
        return text;
    }

    std::map<std::string, Rule> rules_;
};

}  // namespace qxtest
