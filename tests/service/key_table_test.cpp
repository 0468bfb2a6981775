// SPDX-License-Identifier: Apache-2.0
// The service's key table: what it writes must come back whole, stay
// owner-only and never be read or written through a link; a table that
// cannot be read must be reported, not replaced by an empty one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "key_table.h"

namespace fs = std::filesystem;
using xfs4iot::KeyEntry;
using xfs4iot::KeyTable;

namespace {

// The process id and test name give each test its own folder, so parallel runs don't share a
// table. Leftovers are removed first, since an old keys.json would be loaded by the next table.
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
    // Gives an empty string when the file can't be opened.
    static std::string Read(const fs::path &path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path dir_;
};

// The slot is the pair of master and working number. A working number of -1 marks a master key, as
// the entries for MK00 show.
KeyEntry Working(int master, int working) { return {{master, working}, "D0", "T", "B", 16, "yes", "ABCDEF01"}; }

// The first table is gone before the second is built, so the values, including the later change to
// "no", can only have come from the file.
TEST_F(KeyTableTest, WhatIsPutComesBackFromAnOwnerOnlyFile) {
    {
        KeyTable table(dir_);
        ASSERT_TRUE(table.put("MK00", {{0, -1}, "K0", "T", "D", 16, "yes", "08D7B4FB"}));
        ASSERT_TRUE(table.put("D0", Working(0, 2)));
        ASSERT_TRUE(table.setLoaded("D0", "no"));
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
    EXPECT_EQ(data->loaded, "no");
    EXPECT_TRUE(reread.hasMaster());
}

// The refused put shows that a lost table stays closed to writing until clear() is called.
// Afterwards the name holds a regular file and the link's target still has its old text.
TEST_F(KeyTableTest, ALinkInTheTablesPlaceIsReportedThenReplacedNeverFollowed) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, file());
    KeyTable table(dir_);
    EXPECT_TRUE(table.lost());
    EXPECT_FALSE(table.put("MK00", {{0, -1}, "K0", "T", "D", 16, "yes", ""}));
    ASSERT_TRUE(table.clear());  // what Initialization does once the pad's keys are gone
    ASSERT_TRUE(table.put("MK00", {{0, -1}, "K0", "T", "D", 16, "yes", ""}));
    EXPECT_EQ(Read(victim), "untouched");
    EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(KeyTableTest, AnUnreadableTableIsReportedAndKeptUntilCleared) {
    std::ofstream(file()) << "{ not json";
    KeyTable table(dir_);
    EXPECT_TRUE(table.lost());
    EXPECT_NE(table.problem().find("keys.json"), std::string::npos);
    EXPECT_FALSE(table.put("MK00", {{0, -1}, "K0", "T", "D", 16, "yes", ""}));
    EXPECT_EQ(Read(file()), "{ not json");  // the evidence stays
    ASSERT_TRUE(table.clear());
    EXPECT_FALSE(table.lost());
    EXPECT_TRUE(table.put("MK00", {{0, -1}, "K0", "T", "D", 16, "yes", ""}));
}

// The entry is otherwise complete, so master 16 is what makes the table lost. Masters run from 0
// to 15.
TEST_F(KeyTableTest, SlotsOutOfRangeMakeTheTableLost) {
    std::ofstream(file()) << R"({"keys":{"X":{"master":16,"working":-1,"usage":"K0","algorithm":"T",)"
                          << R"("modeOfUse":"D","lengthBytes":16,"loaded":"yes","kcv":""}}})";
    EXPECT_TRUE(KeyTable(dir_).lost());
}

// Each master has four working slots, handed out from 0 upwards. Filling those of master 5 leaves
// master 4 with free ones.
TEST_F(KeyTableTest, FreeSlotsRunOut) {
    KeyTable table(dir_);
    for (int working = 0; working < 4; ++working) {
        const auto slot = table.freeWorkingSlot(5);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->working, working);
        // Storing the entry is what takes the slot; the next round then expects the following
        // number.
        table.put("W" + std::to_string(working), Working(5, working));
    }
    EXPECT_FALSE(table.freeWorkingSlot(5));
    EXPECT_TRUE(table.freeWorkingSlot(4));
    for (int master = 0; master < 16; ++master) table.put("M" + std::to_string(master), {{master, -1}, "K0", "T", "D", 16, "yes", ""});
    EXPECT_FALSE(table.freeMasterSlot());
}

}  // namespace
