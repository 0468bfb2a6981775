// SPDX-License-Identifier: Apache-2.0
// The service's key table: what it writes must come back whole, stay
// owner-only and never be read or written through a link; a table that
// cannot be read must be reported, not replaced by an empty one. A change is
// written down before the pad is told, memory follows the disk only, and a
// change left unfinished is settled from the pad's check values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pad/key_table.h"

namespace fs = std::filesystem;
using xfs4iot::KeyChange;
using xfs4iot::KeyEntry;
using xfs4iot::KeyMap;
using xfs4iot::KeyTable;
using xfs4iot::Loaded;
using xfs4iot::PadCheck;
using xfs4iot::Reconcile;
using xfs4iot::Settled;
using Kind = KeyChange::Kind;

namespace {

class KeyTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qx-key-table-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / "keys.json"; }
    static std::string Read(const fs::path &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
};

KeyEntry Working(int master, int working) { return {{master, working}, "D0", "T", "B", 16, Loaded::Yes, "ABCDEF01"}; }

// A key loaded as ImportKey leaves it: written down, then ended.
bool Put(KeyTable &table, const std::string &name, const KeyEntry &entry) {
    return table.begin({Kind::Import, name, entry, {}, {}}) && table.finish({{name, entry}});
}

// What Initialization does once the pad's keys are gone.
bool Clear(KeyTable &table) {
    if (!table.begin({Kind::Initialize, {}, {}, {}, {}})) return false;
    Settled none;
    const auto change = table.pending();
    for (const auto &[name, entry] : change->previous) none[name] = std::nullopt;
    return table.finish(none);
}

TEST_F(KeyTableTest, WhatIsPutComesBackFromAnOwnerOnlyFile) {
    {
        KeyTable table(dir_);
        ASSERT_TRUE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, "08D7B4FB"}));
        ASSERT_TRUE(Put(table, "D0", Working(0, 2)));
        KeyEntry deleted = Working(0, 2);
        deleted.loaded = Loaded::No;
        ASSERT_TRUE(table.begin({Kind::Delete, "D0", {}, {}, {}}));
        ASSERT_TRUE(table.finish({{"D0", deleted}}));
    }
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    KeyTable reread(dir_);
    EXPECT_FALSE(reread.lost());
    const auto master = reread.find("MK00");
    ASSERT_TRUE(master);
    EXPECT_TRUE(master->slot.isMaster());
    EXPECT_EQ(master->kcv, "08D7B4FB");
    const auto data = reread.find("D0");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->slot.working, 2);
    EXPECT_EQ(data->loaded, Loaded::No);
    EXPECT_TRUE(reread.hasMaster());
}

TEST_F(KeyTableTest, ALinkInTheTablesPlaceIsReportedThenReplacedNeverFollowed) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, file());
    KeyTable table(dir_);
    EXPECT_TRUE(table.lost());
    EXPECT_FALSE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, ""}));
    ASSERT_TRUE(Clear(table));  // what Initialization does once the pad's keys are gone
    ASSERT_TRUE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, ""}));
    EXPECT_EQ(Read(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(KeyTableTest, AnUnreadableTableIsReportedAndKeptUntilCleared) {
    std::ofstream(file()) << "{ not json";
    KeyTable table(dir_);
    EXPECT_TRUE(table.lost());
    EXPECT_NE(table.problem().find("keys.json"), std::string::npos);
    EXPECT_FALSE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, ""}));
    EXPECT_EQ(Read(file()), "{ not json");  // the evidence stays
    ASSERT_TRUE(Clear(table));
    EXPECT_FALSE(table.lost());
    EXPECT_TRUE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, ""}));
}

TEST_F(KeyTableTest, SlotsOutOfRangeMakeTheTableLost) {
    std::ofstream(file()) << R"({"keys":{"X":{"master":16,"working":-1,"usage":"K0","algorithm":"T",)"
                          << R"("modeOfUse":"D","lengthBytes":16,"loaded":"yes","kcv":""}}})";
    EXPECT_TRUE(KeyTable(dir_).lost());
}

TEST_F(KeyTableTest, FreeSlotsRunOut) {
    KeyTable table(dir_);
    for (int working = 0; working < 4; ++working) {
        const auto slot = table.freeWorkingSlot(5);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->working, working);
        Put(table, "W" + std::to_string(working), Working(5, working));
    }
    EXPECT_FALSE(table.freeWorkingSlot(5));
    EXPECT_TRUE(table.freeWorkingSlot(4));
    for (int master = 0; master < 16; ++master) {
        Put(table, "M" + std::to_string(master), {{master, -1}, "K0", "T", "D", 16, Loaded::Yes, ""});
    }
    EXPECT_FALSE(table.freeMasterSlot());
}

// A change that cannot be written changes nothing: neither the file nor what
// the service answers from memory; an end that cannot be written leaves the
// change pending, as a restart would find it.
TEST_F(KeyTableTest, AFailedWriteLeavesMemoryAsTheDiskHasIt) {
    KeyTable table(dir_);
    ASSERT_TRUE(Put(table, "MK00", {{0, -1}, "K0", "T", "D", 16, Loaded::Yes, "08D7B4FB"}));
    const std::string before = Read(file());
    fs::create_directory(dir_ / "keys.json.new");  // in the way of the next write, even for root
    EXPECT_FALSE(table.begin({Kind::Import, "D0", Working(0, 0), "", {}}));
    EXPECT_FALSE(table.find("D0"));
    EXPECT_FALSE(table.pending());
    EXPECT_FALSE(Clear(table));
    EXPECT_EQ(table.find("MK00")->loaded, Loaded::Yes);
    EXPECT_EQ(Read(file()), before);

    fs::remove(dir_ / "keys.json.new");
    ASSERT_TRUE(table.begin({Kind::Import, "D0", Working(0, 0), "", {}}));
    fs::create_directory(dir_ / "keys.json.new");
    EXPECT_FALSE(table.finish({{"D0", Working(0, 0)}}));
    EXPECT_TRUE(table.pending());
    EXPECT_EQ(table.find("D0")->loaded, Loaded::Unknown);
    KeyTable reread(dir_);
    EXPECT_TRUE(reread.pending());
    EXPECT_EQ(reread.find("D0")->loaded, Loaded::Unknown);
}

// The service killed between writing a change down and ending it: the change
// comes back whole, its key "unknown", and no other change starts before it
// is settled. A write cut short beside the table is no part of it.
TEST_F(KeyTableTest, AChangeLeftUnfinishedIsReadBack) {
    const KeyEntry old{{0, -1}, "K0", "T", "D", 16, Loaded::Yes, "08D7B4FB"};
    KeyEntry replacement = old;
    replacement.lengthBytes = 24;
    replacement.kcv.clear();
    {
        KeyTable table(dir_);
        ASSERT_TRUE(Put(table, "MK00", old));
        ASSERT_TRUE(table.begin({Kind::Import, "MK00", replacement, "1234ABCD", {}}));
    }
    std::ofstream(dir_ / "keys.json.new") << R"({"keys":{"MK00":{"mas)";

    KeyTable reread(dir_);
    ASSERT_FALSE(reread.lost()) << reread.problem();
    const auto change = reread.pending();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->kind, Kind::Import);
    EXPECT_EQ(change->name, "MK00");
    EXPECT_EQ(change->entry.lengthBytes, 24);
    EXPECT_EQ(change->expected, "1234ABCD");
    ASSERT_EQ(change->previous.count("MK00"), 1u);
    EXPECT_EQ(change->previous.at("MK00").kcv, "08D7B4FB");
    EXPECT_EQ(reread.find("MK00")->loaded, Loaded::Unknown);
    EXPECT_FALSE(reread.hasMaster());
    EXPECT_FALSE(reread.begin({Kind::Delete, "MK00", {}, {}, {}}));
}

TEST_F(KeyTableTest, ATableWithoutAJournalIsReadAsBefore) {
    std::ofstream(file()) << R"({"keys":{"MK01":{"master":1,"working":-1,"usage":"K0","algorithm":"T",)"
                          << R"("modeOfUse":"D","lengthBytes":16,"loaded":"yes","kcv":"08D7B4FB"}}})";
    KeyTable table(dir_);
    EXPECT_FALSE(table.lost());
    EXPECT_FALSE(table.pending());
    EXPECT_TRUE(table.hasMaster());
}

TEST_F(KeyTableTest, AJournalOfAnUnknownChangeMakesTheTableLost) {
    std::ofstream(file()) << R"({"keys":{},"pending":{"change":"rename","previous":{}}})";
    EXPECT_TRUE(KeyTable(dir_).lost());
}

// Settling from the pad's check values. The slot of the key below held OLD
// (check value 11111111); the change may have left there OLD, NEW (22222222),
// a value nobody may use (33333333), nothing, or the pad may not answer.
namespace reconcile {

const KeyEntry kOld{{1, 0}, "D0", "T", "B", 16, Loaded::Yes, "11111111"};
const KeyEntry kNew{{1, 0}, "D0", "T", "B", 16, Loaded::Yes, ""};
const KeyEntry kUnusable{{1, 0}, "D0", "T", "B", 16, Loaded::No, ""};
const KeyEntry kUnproved{{1, 0}, "D0", "T", "B", 16, Loaded::Unknown, "11111111"};
const PadCheck kHoldsOld{PadCheck::Answer::Value, "11111111AAAAAAAA"};
const PadCheck kHoldsNew{PadCheck::Answer::Value, "22222222BBBBBBBB"};
const PadCheck kHoldsOther{PadCheck::Answer::Value, "33333333CCCCCCCC"};
const PadCheck kEmpty{PadCheck::Answer::NoValue, ""};
const PadCheck kRefuses{PadCheck::Answer::Refused, ""};
const PadCheck kSilent{PadCheck::Answer::NoAnswer, ""};

struct Case {
    const char *what;
    Kind kind;
    std::optional<KeyEntry> previous;
    std::string expected;  // the client's check value for an import
    PadCheck pad;
    // The outcome: nullopt while unsettled; else the key's loaded (nullopt: no such key) and check value.
    std::optional<std::optional<Loaded>> loaded;
    std::string kcv;
    bool overwrite = false;
};

const std::optional<std::optional<Loaded>> kUnsettled;
std::optional<std::optional<Loaded>> LoadedAs(Loaded loaded) { return std::optional<Loaded>(loaded); }
const std::optional<std::optional<Loaded>> kAbsent{std::optional<Loaded>()};

const Case kCases[] = {
    {"import, never reached the pad", Kind::Import, kOld, "22222222", kHoldsOld, LoadedAs(Loaded::Yes), "11111111"},
    {"import, loaded", Kind::Import, kOld, "22222222", kHoldsNew, LoadedAs(Loaded::Yes), "22222222"},
    {"import, loaded, the client's check value shorter", Kind::Import, kOld, "2222", kHoldsNew, LoadedAs(Loaded::Yes),
     "22222222"},
    {"import, a key the client's check value rejects", Kind::Import, kOld, "22222222", kHoldsOther, LoadedAs(Loaded::No), "",
     true},
    {"import unchecked, a new value", Kind::Import, kOld, "", kHoldsNew, LoadedAs(Loaded::Unknown), "22222222"},
    {"import of a new name, never reached the pad", Kind::Import, std::nullopt, "22222222", kEmpty, kAbsent, ""},
    {"import of a new name, loaded", Kind::Import, std::nullopt, "22222222", kHoldsNew, LoadedAs(Loaded::Yes), "22222222"},
    {"import, the pad refuses to check", Kind::Import, kOld, "22222222", kRefuses, LoadedAs(Loaded::Unknown), ""},
    {"import, the pad silent", Kind::Import, kOld, "22222222", kSilent, kUnsettled, ""},
    {"delete, never reached the pad", Kind::Delete, kOld, "", kHoldsOld, LoadedAs(Loaded::Yes), "11111111"},
    {"delete, overwritten", Kind::Delete, kOld, "", kHoldsOther, LoadedAs(Loaded::No), ""},
    {"delete of an unusable key", Kind::Delete, kUnusable, "", kHoldsOther, LoadedAs(Loaded::No), ""},
    {"delete, the slot empty", Kind::Delete, kOld, "", kEmpty, LoadedAs(Loaded::No), ""},
    {"delete, the pad silent", Kind::Delete, kOld, "", kSilent, kUnsettled, ""},
    {"initialize, never reached the pad", Kind::Initialize, kOld, "", kHoldsOld, LoadedAs(Loaded::Yes), "11111111"},
    {"initialize, cleared", Kind::Initialize, kOld, "", kEmpty, kAbsent, ""},
    {"initialize, an unusable key kept", Kind::Initialize, kUnusable, "", kHoldsOther, LoadedAs(Loaded::No), ""},
    {"initialize, an unproved key still there", Kind::Initialize, kUnproved, "", kHoldsOld, LoadedAs(Loaded::Unknown),
     "11111111"},
    {"initialize, the pad refuses to check", Kind::Initialize, kOld, "", kRefuses, LoadedAs(Loaded::Unknown), ""},
};

TEST(Reconcile, SettlesEachKeyFromWhatThePadHolds) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        KeyChange change{c.kind, "K", kNew, c.expected, {}};
        if (c.previous) change.previous["K"] = *c.previous;
        int asked = 0;
        const auto verdicts = Reconcile(change, [&](const KeyEntry &entry) {
            EXPECT_TRUE(entry.slot.master == 1 && entry.slot.working == 0);
            ++asked;
            return c.pad;
        });
        EXPECT_LE(asked, 1) << "one question per slot when the key's kind is unchanged";
        ASSERT_EQ(verdicts.has_value(), c.loaded.has_value());
        if (!verdicts) continue;
        const auto &verdict = verdicts->at("K");
        ASSERT_EQ(verdict.entry.has_value(), c.loaded->has_value());
        EXPECT_EQ(verdict.overwrite, c.overwrite);
        if (!verdict.entry) continue;
        EXPECT_EQ(verdict.entry->loaded, **c.loaded);
        EXPECT_EQ(verdict.entry->kcv, c.kcv);
    }
}

// A master reloaded at another length: the old key's check value is read as
// the old kind of key, or a load that never happened would look like a change.
TEST(Reconcile, AsksForTheOldKeyAsTheOldKindOfKey) {
    KeyEntry single = kOld;
    single.lengthBytes = 8;
    KeyChange change{Kind::Import, "K", kNew, "22222222", {{"K", single}}};
    const auto verdicts =
        Reconcile(change, [](const KeyEntry &entry) { return entry.lengthBytes == 8 ? kHoldsOld : kHoldsOther; });
    ASSERT_TRUE(verdicts);
    EXPECT_EQ(verdicts->at("K").entry->lengthBytes, 8);
    EXPECT_EQ(verdicts->at("K").entry->loaded, Loaded::Yes);
}

TEST(Reconcile, ADeleteOfNoKeyIsSettledWithoutThePad) {
    const auto verdicts = Reconcile({Kind::Delete, "K", {}, {}, {}}, [](const KeyEntry &) {
        ADD_FAILURE() << "the pad is not asked";
        return kSilent;
    });
    ASSERT_TRUE(verdicts);
    EXPECT_TRUE(verdicts->empty());
}

}  // namespace reconcile

}  // namespace
