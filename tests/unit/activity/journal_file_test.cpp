/*
 * Tests the journal's file on a real directory: appended text is held back until a sync writes it,
 * creation refuses names already taken, and the mode obeys the umask.
 */
#include "activity/journal_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vesk {
namespace {

namespace fs = std::filesystem;

class JournalFileTest : public testing::Test {
 protected:
  // Process id and test name together give each test its own directory, even when tests run in
  // parallel.
  void SetUp() override {
    dir =
        fs::temp_directory_path() / ("vesk-journal-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Reads through a separate handle, so it sees only what has reached the file; a missing file
  // reads as empty.
  std::string contents() {
    std::ifstream file(dir / "j", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  fs::path dir;
};

TEST_F(JournalFileTest, WritesWhatWasAppendedFromAnyThreadWhenSynced) {
  auto journal = JournalFile::create(dir / "j");
  ASSERT_TRUE(journal.ok()) << journal.error().message;
  journal.value()->append("a\n");
  // Joining before going on fixes the order: "b" always follows "a".
  std::thread([&] { journal.value()->append("b\n"); }).join();
  EXPECT_EQ(contents(), "");  // kept until the next sync
  ASSERT_FALSE(journal.value()->sync());
  EXPECT_EQ(contents(), "a\nb\n");
  journal.value()->append("c\n");
  ASSERT_FALSE(journal.value()->sync());
  EXPECT_EQ(contents(), "a\nb\nc\n");

  ASSERT_FALSE(journal.value()->remove());
  EXPECT_FALSE(fs::exists(dir / "j"));
  EXPECT_TRUE(journal.value()->sync());  // nothing to write to any more
}

TEST_F(JournalFileTest, NeverOpensAnExistingItemOrALink) {
  std::ofstream(dir / "j") << "someone else's";
  // The link's target does not exist; following the link would create it, which the last check
  // would notice.
  fs::create_symlink(dir / "target", dir / "link");
  for (const char* name : {"j", "link"}) {
    SCOPED_TRACE(name);
    auto journal = JournalFile::create(dir / name);
    ASSERT_FALSE(journal.ok());
    EXPECT_NE(journal.error().message.find("File exists"), std::string::npos)
        << journal.error().message;
  }
  EXPECT_EQ(contents(), "someone else's");
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST_F(JournalFileTest, TheModeGoesThroughTheUmask) {
  // The umask belongs to the whole process, so it is put back right after the creation. 027 leaves
  // 0640.
  const mode_t old = umask(027);
  auto journal = JournalFile::create(dir / "j");
  umask(old);
  ASSERT_TRUE(journal.ok());
  EXPECT_EQ(fs::status(dir / "j").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace vesk
