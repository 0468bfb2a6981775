// SPDX-License-Identifier: Apache-2.0
// Text that came from a client, bounded before it is echoed or logged: a
// hostile name can be a megabyte long and hold line breaks or terminal
// escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace xfs4iot {

// Containers nested deeper than this make a message invalid. A real message
// nests five (message, payload, activeKeys, a key, its fields).
constexpr int kDepthLimit = 32;
// A command name is echoed and logged up to this many bytes; every real one is shorter.
constexpr std::size_t kNameLimit = 64;
// An errorDescription (which may quote a key name a client chose) up to this many bytes.
constexpr std::size_t kDescriptionLimit = 256;
// The longest "major.minor" taken as a message version.
constexpr std::size_t kVersionLimit = 16;

// At most `limit` bytes of `text`, cut before a UTF-8 sequence that would not fit.
std::string Cut(std::string_view text, std::size_t limit);

// `text` for a log line: at most `limit` bytes of it, every byte outside
// printable ASCII (line breaks, escapes, UTF-8) and the backslash written as
// \xNN, and "..." after a cut. The line stays one line of plain ASCII.
std::string Loggable(std::string_view text, std::size_t limit = kNameLimit);

}  // namespace xfs4iot
