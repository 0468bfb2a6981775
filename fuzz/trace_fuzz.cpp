// SPDX-License-Identifier: Apache-2.0
// qx-epp's trace decoder: any text - any length of line, any bytes, fed in
// pieces of any size - is explained or warned about, never a crash, a hang
// or undefined behaviour. The first byte of the input sets the piece size,
// so a record split across two reads is tried as the tool meets it when it
// follows the library's trace line by line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "trace_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    std::size_t explained = 0;
    qxtool::TraceDecoder decoder([&explained](const std::string &line) { explained += line.size(); });
    int replies = 0;
    decoder.onReply = [&replies](int) { ++replies; };
    for (std::size_t at = 0; at < text.size(); at += piece) decoder.feed(text.substr(at, piece));
    decoder.finish();

    int warnings = 0;
    qxtool::DecodeTrace(text, &warnings);
    return 0;
}
