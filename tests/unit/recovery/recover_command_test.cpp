/*
 * Runs the recover command against a real temporary directory and a fake video repair, and checks
 * both its answer and the files it leaves behind. A test puts a video and journal text in the
 * directory, sets the outcome the repair will report, and calls recover(). The fake works in both
 * directions: it feeds a frame count or an error to the command and records the paths it was asked
 * to repair.
 */
#include "recovery/recover_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "activity/journal.h"
#include "fake_video_repair.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class RecoverCommandTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests running in parallel processes out of
    // each other's directories.
    dir =
        fs::temp_directory_path() / ("vesk-recover-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  Result<Event, CommandFailure> recover() {
    return recoverCommand(Args({"--out", dir.string()}), repair);
  }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the command runs.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream file(dir / name, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a deleted file shows up as a
    // mismatch with non-empty expected text.
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // A journal of a 30 fps recording that began at t = 50 s, a mark each second.
  std::string journal() {
    PollingState state;
    // On the clock where the recording starts at 50, the samples lie 100, 1200 and 2500 ms in, and
    // the click goes down at 1000 ms. A video that ends at 1500 ms therefore keeps the click and
    // two of the samples.
    state.samples = {{50.1, 10, 20}, {51.2, 30, 40}, {52.5, 70, 80}};
    state.clicks = {{"left", 51.0, 51.1, 30, 40}};
    PollingJournalCursor cursor;
    return journalHeaderLine(JournalHeader{30, 640, 480, 640, 480,
                                           nlohmann::json{{"kind", "display"}}, "Linux 6.1"}) +
           journalT0Line(50.0) + journalFramesLine({1, 1, 0, "2026-12-16T10:00:00Z"}) +
           journalFramesLine({31, 20, 0, "2026-12-16T10:00:01Z"}) +
           journalFramesLine({61, 40, 2, "2026-12-16T10:00:02Z"}) + cursor.linesSince(state) +
           "{\"kind\":\"poi";  // torn by the kill
  }

  fs::path dir;
  FakeVideoRepair repair;
};

TEST_F(RecoverCommandTest, RebuildsTheLogForTheFramesTheVideoKeptAndRemovesTheJournal) {
  write("recording.mp4", "the video");
  write(kJournalFileName, journal());
  repair.outcome = RepairedVideo{45};  // 1.5 s of the 2+ s filmed
  auto done = recover();
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(repair.repaired, std::vector<fs::path>{dir / "recording.mp4"});
  // 45 frames at 30 fps last 1500 ms. Of the journal's marks at frames 1, 31 and 61, the second is
  // the last one the video reaches, so its 20 source frames, 0 drops and time stamp are expected,
  // not the 40 and 2 of the third.
  EXPECT_EQ(done.value(), (Event{{"event", "done"},
                                 {"dir", dir.string()},
                                 {"durationMs", 1500.0},
                                 {"frames", 45},
                                 {"sourceFrames", 20},
                                 {"droppedFrames", 0},
                                 {"clicks", 1}}));
  const auto log = nlohmann::json::parse(read("events.json"));
  EXPECT_EQ(log["video"]["durationMs"], 1500.0);
  EXPECT_EQ(log["capture"]["recordedAt"], "2026-12-16T10:00:01Z");
  const auto& pointer = log["pointer"];
  // The sample at 1200 ms is the last one inside the video; its position is held to the end at
  // 1500 ms, and the one at 2500 ms is left out.
  EXPECT_EQ(pointer.back(), (nlohmann::json{{"t", 1500.0}, {"x", 30.0}, {"y", 40.0}}));
  EXPECT_FALSE(fs::exists(dir / kJournalFileName));
}

TEST_F(RecoverCommandTest, RefusesWhatItCannotRecoverAndChangesNothing) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    int64_t frames;  // what the repair finds
    std::string code;
    std::string message;
    // Only the last case gets as far as the repair: it has a video and a journal with a first
    // frame, and the repair itself finds no frames.
    bool repairs;
  };
  const Case cases[] = {
      {"empty", {}, 0, "not-found", "There is no recording to recover in ", false},
      {"complete",
       {{"recording.mp4", "v"}, {"events.json", "{}"}},
       0,
       "nothing-to-recover",
       "The recording in ",
       false},
      {"no video",
       {{kJournalFileName, journal()}},
       0,
       "not-found",
       "The video of the recording",
       false},
      {"no first frame",
       {{"recording.mp4", "v"},
        {kJournalFileName, journalHeaderLine(JournalHeader{30, 1, 1, 2, 2, {}, "Linux"})}},
       0,
       "no-frames",
       "The recording in ",
       false},
      {"no whole frame",
       {{"recording.mp4", "v"}, {kJournalFileName, journal()}},
       0,
       "no-frames",
       "The recording in ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so files and recorded repairs of the previous case must go, or
    // the counts and existence checks below would see them.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& [name, text] : c.files) write(name, text);
    repair = FakeVideoRepair{};
    repair.outcome = RepairedVideo{c.frames};
    auto done = recover();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, c.code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(done.error().message.rfind(c.message, 0), 0u) << done.error().message;
    EXPECT_NE(done.error().message.find(dir.string()), std::string::npos);
    EXPECT_EQ(repair.repaired.size(), c.repairs ? 1u : 0u);
    for (const auto& [name, text] : c.files) EXPECT_EQ(read(name), text) << name;
    EXPECT_EQ(fs::exists(dir / "events.json"), c.code == "nothing-to-recover");
  }
}

TEST_F(RecoverCommandTest, AFailedRepairIsAWriteErrorAndKeepsTheJournal) {
  write("recording.mp4", "v");
  write(kJournalFileName, journal());
  repair.outcome = Error{"Cannot write: No space left on device"};
  auto done = recover();
  ASSERT_FALSE(done.ok());
  // The repair's own message is appended to the command's sentence, and the journal has to survive
  // because the log can be built only from it.
  EXPECT_EQ(done.error(),
            (CommandFailure{
                "write", "The video could not be saved. Cannot write: No space left on device"}));
  EXPECT_TRUE(fs::exists(dir / kJournalFileName));
  EXPECT_FALSE(fs::exists(dir / "events.json"));
}

TEST_F(RecoverCommandTest, NeedsAnOutputDirectory) {
  auto done = recoverCommand(Args(std::vector<std::string>{}), repair);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), (CommandFailure{"usage", "recover needs --out <dir>"}));
}

}  // namespace
}  // namespace vesk
