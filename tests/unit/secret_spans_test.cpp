// SPDX-License-Identifier: Apache-2.0
// How a named secret is shown: masked whole, or keeping the digits the
// command says may show, and placed within the field of a frame it belongs to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret_spans.h"

namespace {

TEST(SecretSpans, MaskWhatIsNamedKeepWhatIsSaid) {
    const struct {
        const char *name;
        std::string text;
        std::vector<qx::SecretSpan> spans;
        std::string shown;
    } cases[] = {
        {"the whole text", "0123456789ABCDEF", {{}}, "****************"},
        {"from an offset to the end", "030123456789ABCDEF", {{.offset = 2}}, "03****************"},
        {"a status word kept", "11223344556677889000", {{.keepLast = 4}}, "****************9000"},
        {"a card number's first six and last four kept", "6225880123456789", {{.keepFirst = 6, .keepLast = 4}},
         "622588******6789"},
        {"a span reaching past the text", "0123", {{.offset = 2, .length = 10}}, "01**"},
        // A reply cut short: what is kept sits at the end of the span as named,
        // which never arrived, so everything that did is masked.
        {"kept digits that never arrived", "AB1122", {{.offset = 2, .length = 8, .keepLast = 4}}, "AB****"},
        {"more kept than there is", "0123", {{.keepFirst = 3, .keepLast = 3}}, "0123"},
        {"nothing named", "0123", {}, "0123"},
    };
    for (const auto &c : cases) EXPECT_EQ(qx::Masked(c.text, c.spans), c.shown) << c.name;
}

// A span named on a payload reaches no further than the payload in its frame:
// the checksum after it stays readable.
TEST(SecretSpans, PlacedWithinTheirField) {
    const qx::SecretSpan keyField[] = {{.offset = 2}};
    std::string frame = "\x02" "0A32" "03" "0123456789ABCDEF" "3B" "\x03";
    const std::vector<qx::SecretSpan> placed = qx::PlaceInFrame(keyField, 5, 18);
    qx::MaskSecrets(frame.data(), frame.size(), placed);
    EXPECT_EQ(frame, "\x02" "0A3203****************3B\x03");
    const qx::SecretSpan beyond[] = {{.offset = 18}};
    EXPECT_TRUE(qx::PlaceInFrame(beyond, 5, 18).empty());
}

}  // namespace
