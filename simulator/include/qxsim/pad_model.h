// The pad's state and behaviour, with no I/O: commands in, replies out, key
// presses and card movements from the front panel, key reports queued for the
// line. Not thread-safe by itself; the server and the harness hold one mutex.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qxsim {

using Bytes = std::vector<std::uint8_t>;

// The status bytes the pad answers with.
namespace status {
constexpr std::uint8_t kOk = 0x04;
constexpr std::uint8_t kRefused = 0x15;         // bad parameter, length, key number, frame
constexpr std::uint8_t kNoKey = 0xA4;           // the key needed is not loaded
constexpr std::uint8_t kNoPin = 0xB5;           // no PIN to build a block from
constexpr std::uint8_t kAccessDenied = 0xC4;    // wrong access code on a binary frame
constexpr std::uint8_t kNoCardNumber = 0xD5;    // the PIN block format needs the card number
constexpr std::uint8_t kNoCard = 0xE0;          // power-up of an empty slot
constexpr std::uint8_t kUnknownCommand = 0xF0;  // command code the pad does not know
}  // namespace status

// One request as the protocol layer decoded it.
struct Command {
    enum class Kind { Request, Binary };
    Kind kind = Kind::Request;
    std::uint8_t code = 0;
    Bytes payload;  // request: the payload bytes; binary: the body after the command byte
};

struct Reply {
    std::uint8_t status = status::kOk;
    Bytes data;
};

// The pad's 24 keys, in the order of the key-code table.
enum class Key : std::uint8_t {
    D1, D2, D3, D4, D5, D6, D7, D8, D9, Star, D0, Dot,
    Cancel, Correct, Confirm, Blank,
    A, B, C, D, E, F, G, H,
};
constexpr int kKeyCount = 24;
// '0'-'9', '*', '.', 'A'-'H', ' ' blank, '\r' Confirm, '\b' Correct, '\x1b' Cancel.
std::optional<Key> KeyFromChar(char c);
char KeyToChar(Key key);

// Keypad modes as command 0x45 sets them.
constexpr int kKeypadClosed = 0;
constexpr int kKeypadPin = 2;
constexpr int kKeypadPlain = 3;

// The two card slots of a kind: slot 1 takes a customer's card, slots 2-4 hold SAM cards.
constexpr int kSlotCount = 4;

struct Defaults {
    static constexpr const char *kSamHostKey = "404142434445464748494A4B4C4D4E4F";
    static constexpr const char *kSamCardKek = "0123456789ABCDEFFEDCBA9876543210";
    static constexpr std::array<std::uint8_t, 4> kKeyCodeAccess{0x51, 0x58, 0x4B, 0x43};
    static constexpr std::array<std::uint8_t, 3> kSerialAccess{0x51, 0x58, 0x4E};
};

struct ModelOptions {
    unsigned seed = 1;
    std::string samHostKeyHex = Defaults::kSamHostKey;  // the key a SAM checks EXTERNAL AUTHENTICATE with
    std::string samCardKekHex = Defaults::kSamCardKek;  // the SAM's own key-encryption key
    Bytes keyCodeAccess{Defaults::kKeyCodeAccess.begin(), Defaults::kKeyCodeAccess.end()};
    Bytes serialAccess{Defaults::kSerialAccess.begin(), Defaults::kSerialAccess.end()};
};

class PadModel {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PadModel(ModelOptions options = {}, Clock clock = &std::chrono::steady_clock::now);
    ~PadModel();
    PadModel(const PadModel &) = delete;
    PadModel &operator=(const PadModel &) = delete;

    Reply execute(const Command &command);

    // Front panel.
    void pressKey(Key key);
    bool pressKey(char key);  // false for a character that is no key
    void insertCard(int slot);
    void removeCard(int slot);

    // Key report bytes waiting for the line, oldest first; taking them empties the queue.
    Bytes takeKeyReports();
    bool hasKeyReports() const { return !keyReports_.empty(); }

    // Ends a PIN entry whose time-out has passed; the server calls it between commands.
    void tick();
    // When the running entry times out, if one runs.
    std::optional<std::chrono::steady_clock::time_point> pinDeadline() const;

    int keypadMode() const { return keypadMode_; }
    bool pinEntryRunning() const { return entry_.running; }
    int pinDigitsEntered() const { return static_cast<int>(entry_.digits.size()); }
    int currentSlot() const { return currentSlot_; }
    bool cardPresent(int slot) const;
    bool cardPowered(int slot) const;
    bool keyBlocked(Key key) const { return blocked_[static_cast<int>(key)]; }
    std::uint8_t keyCode(Key key) const { return keyCodes_[static_cast<int>(key)]; }

    // Direct key access for tests and set-up scripts. Lengths 8, 16 or 24.
    void setMasterKey(int master, const Bytes &key);
    void setWorkingKey(int master, int working, const Bytes &key);
    std::optional<Bytes> masterKey(int master) const;
    std::optional<Bytes> workingKey(int master, int working) const;
    Bytes terminalNumber() const { return terminal_; }
    Bytes serialNumber() const { return serial_; }

    // Non-volatile memory as text (hex fields, one per line) and back.
    std::string saveState() const;
    bool loadState(const std::string &text);

    // Seconds a PIN entry runs when the host gives a time-out of 0.
    static constexpr int kDefaultPinTimeoutSeconds = 30;

private:
    struct Card;
    struct PinEntry {
        bool running = false;   // taking keys; its digits stay for the block after it ends
        std::string digits;     // the clear PIN; never leaves the model
        int length = 0;         // at most this many digits are kept
        int startFormat = 0;    // PIN mode given at the start, 0 for the DES parameter
        std::chrono::steady_clock::time_point deadline{};
    };
    struct DesParams {
        std::uint8_t loading = 0x40, keyUse = 0x20, pinFormat = 0x10, check = 0x00, mac = 0x01, data = 0x10;
    };

    Reply version() const;
    Reply initialise(const Bytes &p);
    Reply loadMasterKey(const Bytes &p);
    Reply loadWorkingKey(const Bytes &p);
    Reply loadCardNumber(const Bytes &p);
    Reply startPinEntry(const Bytes &p);
    Reply crypt(const Bytes &p, bool encrypt);
    Reply terminalNumberCommand(const Bytes &p);
    Reply mac(const Bytes &p);
    Reply readPinBlock();
    Reply selectKeys(const Bytes &p);
    Reply keypad(const Bytes &p);
    Reply setDesParameter(const Bytes &p);
    Reply apdu(const Bytes &p);
    Reply powerOn();
    Reply powerOff();
    Reply setSlotType(const Bytes &p);
    Reply readSlotType(const Bytes &p);
    Reply writeKeyCodes(const Bytes &body);
    Reply writeSerial(const Bytes &body);

    // The key that PIN and data operations use, cut to the length the parameter asks for.
    std::optional<Bytes> operationKey(std::uint8_t &failure) const;
    void report(std::uint8_t byte) { keyReports_.push_back(byte); }
    void pressInPinEntry(Key key);
    void wipeEntry();

    ModelOptions options_;
    Clock clock_;
    std::mt19937 random_;

    std::array<std::optional<Bytes>, 16> master_{};
    std::array<std::array<std::optional<Bytes>, 4>, 16> working_{};
    Bytes terminal_ = Bytes(8, 0);
    Bytes serial_;
    std::uint8_t serialMode_ = 0;
    std::array<std::uint8_t, kKeyCount> keyCodes_{};
    std::array<bool, kKeyCount> blocked_{};
    std::array<std::uint8_t, kSlotCount> slotTypes_{};

    DesParams params_;
    int selectedMaster_ = 0, selectedWorking_ = 0;
    int keypadMode_ = kKeypadClosed;
    std::optional<std::string> cardNumber_;  // 12 digits
    PinEntry entry_;
    Bytes keyReports_;
    int currentSlot_ = 1;
    std::array<std::unique_ptr<Card>, kSlotCount> cards_;
};

}  // namespace qxsim
