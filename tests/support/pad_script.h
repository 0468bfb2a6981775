// SPDX-License-Identifier: Apache-2.0
// A scripted pad that answers by command code, and the traffic it saw in a
// form that tables can compare: "CC:payload" for each request frame.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/scripted_peer.h"

namespace qxtest {

// Status and data per command code ("43" -> "15"); commands not listed are
// answered with success and no data.
inline ScriptedPeer::Handler AnswerByCommand(std::map<std::string, std::string> replies) {
    return [replies = std::move(replies)](const std::string &frame) -> std::vector<Chunk> {
        const auto it = replies.find(ScriptedPeer::CommandOf(frame));
        return {{ScriptedPeer::Reply(it == replies.end() ? "04" : it->second)}};
    };
}

// What the pad answers one request with, and what the exchange makes of it.
struct ReplyCase {
    const char *name;
    std::vector<Chunk> answer;
    short result;
    std::string data;
};

inline std::vector<std::string> Traffic(ScriptedPeer &peer) {
    std::vector<std::string> sent;
    for (const std::string &frame : peer.frames()) {
        sent.push_back(ScriptedPeer::CommandOf(frame) + ":" + ScriptedPeer::PayloadOf(frame));
    }
    return sent;
}

}  // namespace qxtest
