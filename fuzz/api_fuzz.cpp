// SPDX-License-Identifier: Apache-2.0
// Every export with arbitrary arguments - hex text and not, empty, 100,000
// characters, NULL, any integer - against the pad model in memory: the host's
// frames go through the simulator's decoder into the model and its replies
// come back on the same line. Output buffers are exactly as large as each
// call documents, so a byte written past them is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QX_EPP_API.h"
#include "fuzz_input.h"
#include "pad_on_line.h"
#include "qxsim/pad_model.h"
#include "support/hex.h"

namespace {

using qxfuzz::FuzzInput;
using qxfuzz::PadOnLine;

// Argument texts live until the end of the input.
class Texts {
public:
    explicit Texts(FuzzInput &in) : in_(in) {}

    // The first byte modulo 9 picks the kind of text and later bytes fill it in. Except for NULL,
    // the returned pointer stays valid as long as this object, so a call may hold two texts at
    // once.
    const char *next() {
        switch (in_.byte() % 9) {
        case 0: return nullptr;
        case 1: return keep("");
        case 2: {
            const std::vector<std::uint8_t> bytes = in_.block();
            return keep(std::string(bytes.begin(), bytes.end()).c_str());  // up to its first NUL
        }
        // Gives 0 to 511 digits, odd counts included: a doubled byte reaches 510 and the low bit
        // of another adds one.
        case 3: return keep(Hex(in_.byte() * 2 + (in_.byte() & 1)));
        // Gives 16, 32 or 48 digits, the lengths the DES calls take for single, double and
        // triple-length keys.
        case 4: return keep(Hex(16 * (1 + in_.byte() % 3)));
        case 5: return keep(std::string(100000, 'A'));
        case 6: return keep(std::string(100000, 'x'));
        case 7: return keep("0123456789abcdef");
        // Gives 12 to 19 digits, since the remainder adds 0 to 7.
        default: return keep(Hex(12 + in_.byte() % 8));
        }
    }

private:
    std::string Hex(std::size_t digits) {
        return qxtest::HexText(digits, [this] { return in_.byte(); });
    }
    // Each string gets its own heap object, so growing the vector moves only the owning pointers.
    // Held directly in the vector, a short string could move its characters and leave an earlier
    // c_str() dangling.
    const char *keep(std::string text) {
        kept_.push_back(std::make_unique<std::string>(std::move(text)));
        return kept_.back()->c_str();
    }

    FuzzInput &in_;
    std::vector<std::unique_ptr<std::string>> kept_;
};

// An output buffer of exactly the documented size, or sometimes NULL.
class Out {
public:
    // The fill byte 0x55 is not NUL, so the buffer holds no terminator until a call writes one.
    // Constructing an Out also uses up one input byte, and a multiple of 16 there makes get()
    // return NULL.
    Out(FuzzInput &in, std::size_t size) : bytes_(size, '\x55'), null_(in.byte() % 16 == 0) {}
    char *get() { return null_ ? nullptr : bytes_.data(); }

private:
    std::vector<char> bytes_;
    bool null_;
};

// NULL counts as length 0, so a buffer sized from a NULL text still gets its one byte for the
// terminator.
std::size_t Length(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// What the table's entries share while one input runs. The members are references, so every draw
// advances the same cursor, and what one call changes in the pad model is still there for the
// next.
struct Call {
    FuzzInput &in;
    Texts &texts;
    PadOnLine &pad;

    // Integers count by their low 16 bits; some carry high bits too.
    int number() { return (in.byte() & 3) == 0 ? in.number16() + 0x10000 * in.byte() : in.number16(); }
    // Waits stay short: a negative wait lasts for ever by design.
    int waitMs() { return in.byte() % 3; }
    const char *text() { return texts.next(); }
};

using Export = void (*)(Call &);

// An input byte modulo the table's size selects the entry, so adding, removing or reordering
// entries changes what a saved input runs. Where a buffer's size depends on a text, the text is
// drawn into a local first; locals also fix the order in which the input is read.
const Export kExports[] = {
    [](Call &) { QX_EPP_CloseCom(); },
    [](Call &c) {
        Out version(c.in, 15), serial(c.in, 17), further(c.in, 5);
        QX_EPP_PinReadVersion(version.get(), serial.get(), further.get());
    },
    [](Call &c) { QX_EPP_SetDesPara(c.number(), c.number()); },
    [](Call &c) { QX_EPP_PinInitialization(c.number()); },
    [](Call &c) { QX_EPP_ActivWorkPin(c.number(), c.number()); },
    [](Call &c) { QX_EPP_OpenKeyVoic(c.number()); },
    [](Call &c) { QX_EPP_PinLoadCardNo(c.text()); },
    [](Call &c) { QX_EPP_PinStartAdd(c.number(), c.number(), c.number(), c.number(), c.number()); },
    [](Call &c) {
        // The pad otherwise sends key reports only after answering something the host wrote. The
        // press is therefore made and its reports queued by hand before the wait begins.
        c.pad.model.pressKey(static_cast<char>(c.in.byte()));
        c.pad.sendKeyReports();
        Out key(c.in, 2);
        QX_EPP_PinReportPressed(key.get(), c.waitMs());
    },
    [](Call &c) {
        Out block(c.in, 17);
        QX_EPP_PinReadPin(c.number(), block.get());
    },
    [](Call &c) {
        Out answer(c.in, 509);
        QX_EPP_ICOnPower(answer.get());
    },
    [](Call &c) {
        const char *apdu = c.text();
        Out response(c.in, 509);
        QX_EPP_ICControl(apdu, response.get());
    },
    [](Call &) { QX_EPP_ICDownPower(); },
    [](Call &c) { QX_EPP_SetICType(c.number(), c.number()); },
    [](Call &c) {
        Out type(c.in, 5);
        QX_EPP_ReadICType(c.number(), type.get());
    },
    [](Call &c) {
        const char *value = c.text();
        Out number(c.in, 17);
        QX_EPP_TerminalNum(value, number.get());
    },
    [](Call &c) { QX_EPP_WriteKeyValue(c.text()); },
    [](Call &c) { QX_EPP_WriteSerial(c.number(), c.text()); },
    [](Call &c) {
        Out path(c.in, 100), version(c.in, 16);
        QX_EPP_GetDLLVersion(path.get(), version.get());
    },
    [](Call &c) {
        const char *data = c.text();
        const char *key = c.text();
        // The result may be as long as the data plus a NUL: 16 digits get 17 bytes, NULL data gets
        // 1.
        Out result(c.in, Length(data) + 1);
        (c.in.byte() & 1) ? QX_EPP_Des(data, key, result.get()) : QX_EPP_Undes(data, key, result.get());
    },
    [](Call &c) {
        const char *hex = c.text();
        const int count = c.number();
        // number() can set bits above the low 16: 0x10004 becomes 4 here, while the call itself is
        // still passed the full value.
        const int digits = static_cast<std::int16_t>(count);  // what the call counts by
        // Two digits pack into one byte, an odd one rounds up, and one byte is added: 5 digits
        // give 3 + 1 = 4. For a negative count or one above 300 the buffer is a single byte, so a
        // call that wrote more would be caught.
        Out bytes(c.in, digits >= 0 && digits <= 300 ? (digits + 1) / 2 + 1 : 1);
        QX_EPP_DllCompressAsc(hex, reinterpret_cast<unsigned char *>(bytes.get()), count);
    },
    [](Call &c) {
        const std::vector<std::uint8_t> bytes = c.in.block();
        // The remainder is at most 150 and never more than the block holds, so the call is not
        // asked to read past the input: a block of 200 bytes gives a count of 49 and a buffer of
        // 99.
        const int count = static_cast<int>(bytes.size() % 151);
        Out hex(c.in, 2 * count + 1);
        QX_EPP_DllSplitBcd(bytes.data(), hex.get(), count);
    },
    [](Call &c) {
        const int mode = c.number(), number = c.number();
        const char *key = c.text();
        Out check(c.in, 9);
        QX_EPP_PinLoadMasterKey(mode, number, key, check.get());
    },
    [](Call &c) {
        const int mode = c.number(), master = c.number(), number = c.number();
        const char *key = c.text();
        Out check(c.in, 9);
        QX_EPP_PinLoadWorkKey(mode, master, number, key, check.get());
    },
    [](Call &c) {
        const int keyMode = c.number(), mode = c.number();
        const char *data = c.text();
        Out result(c.in, Length(data) + 1);
        (c.in.byte() & 1) ? QX_EPP_PinAdd(keyMode, mode, data, result.get())
                          : QX_EPP_PinUnAdd(keyMode, mode, data, result.get());
    },
    [](Call &c) {
        const int keyMode = c.number(), macMode = c.number();
        const char *data = c.text();
        Out mac(c.in, 17);
        QX_EPP_PinCalMAC(keyMode, macMode, data, mac.get());
    },
    [](Call &) { NBQX_ClosePort(); },
    [](Call &c) {
        Out version(c.in, 15), serial(c.in, 17), further(c.in, 5);
        NBQX_ReadVersion(version.get(), serial.get(), further.get());
    },
    [](Call &c) {
        const int number = c.number(), master = c.number(), mode = c.number();
        const char *value = c.text();
        Out check(c.in, 9);
        NBQX_DownloadKey(number, master, mode, value, check.get());
    },
    [](Call &c) {
        const int mode = c.number(), master = c.number(), work = c.number(), length = c.number(),
                  type = c.number();
        NBQX_InputPin(mode, master, work, length, type, c.text(), c.number());
    },
    [](Call &c) {
        Out block(c.in, 17);
        NBQX_GetPinBlock(block.get());
    },
    [](Call &c) { NBQX_InputPin2(c.number(), c.number(), c.number(), c.number()); },
    [](Call &c) {
        const int master = c.number(), work = c.number(), mode = c.number(), type = c.number();
        const char *card = c.text();
        Out block(c.in, 17);
        NBQX_GetPinBlock2(master, work, mode, type, card, block.get());
    },
    [](Call &c) {
        const int master = c.number(), work = c.number(), keyMode = c.number(), mode = c.number();
        const char *data = c.text();
        // At least 4 bytes even for NULL or very short data; from 3 characters on, the size is the
        // text's length plus one.
        Out result(c.in, std::max<std::size_t>(Length(data) + 1, 4));
        NBQX_En_Decrypt(master, work, keyMode, mode, data, result.get(), c.number());
    },
    [](Call &c) {
        const int master = c.number(), work = c.number(), keyMode = c.number(), macMode = c.number();
        const char *data = c.text();
        Out mac(c.in, 17);
        NBQX_MAC(master, work, keyMode, macMode, data, mac.get(), c.number());
    },
    [](Call &c) {
        c.pad.model.pressKey(static_cast<char>(c.in.byte()));
        c.pad.sendKeyReports();
        Out key(c.in, 4);
        NBQX_GetOnechar(key.get(), c.waitMs());
    },
    [](Call &c) { NBQX_OpenClosePin(c.number()); },
    [](Call &c) {
        const int slot = c.number(), set = c.number();
        // With set at 0 no text is drawn, so the input bytes that follow go to the buffer and
        // later calls instead.
        const char *type = set != 0 ? c.text() : "";
        // Never under 5 bytes, the size QX_EPP_ReadICType gets for a slot's type; a longer text to
        // be set enlarges it to its length plus one.
        Out buffer(c.in, std::max<std::size_t>(Length(type) + 1, 5));
        // To set a type the buffer is also the text sent, so it is terminated.
        if (buffer.get() != nullptr) std::strcpy(buffer.get(), type != nullptr ? type : "");
        NBQX_Set_RDIC(slot, buffer.get(), set);
    },
    [](Call &c) {
        Out answer(c.in, 509);
        NBQX_Up_DownPower(answer.get(), c.number());
    },
    [](Call &c) {
        const char *apdu = c.text();
        Out response(c.in, 509);
        NBQX_ICControl(apdu, response.get());
    },
    [](Call &c) { NBQX_SetDesPara(c.number(), c.number()); },
    [](Call &c) {
        const char *value = c.text();
        Out number(c.in, 17);
        NBQX_Terminal(value, number.get());
    },
    [](Call &c) { c.pad.model.insertCard(c.in.byte() % 5); },
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The last argument replaces a value already in the environment, so a developer's own settings
    // cannot change a run.
    setenv("QX_EPP_CONFIG", "/nonexistent/qx_epp.ini", 1);  // logging off, nothing on disk
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    // Declared outside the loop, so a text handed to one call is still alive during the later
    // ones.
    Texts texts(in);
    PadOnLine pad;
    // Installs a responder that holds a pointer to this pad, so the object must stay where it is
    // until close().
    pad.open(1);

    Call call{in, texts, pad};
    // At most 8 calls per input, ending early once the input is used up. A call that starts on the
    // last bytes still completes, because byte() then returns 0 for whatever it draws.
    for (int calls = 0; calls < 8 && !in.empty(); ++calls) kExports[in.byte() % std::size(kExports)](call);

    // The port object outlives this function, so the responder is removed and the port closed
    // before the pad they refer to is destroyed.
    pad.close();
    return 0;
}
