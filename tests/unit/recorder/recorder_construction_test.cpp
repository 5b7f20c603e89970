/*
 * Checks what Recorder::create has done by the time it returns: the output directory exists, an
 * old video and journal are gone, and the writer has its file and its settings, but no frame has
 * been written. The fixture gives each test a temporary directory and a fake writer factory that
 * notes the files and settings it was asked for. Failures of the file system, the factory and the
 * settings come back as errors in the Result. The bit rate and video settings that construction
 * relies on are tested first, on their own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "activity/journal.h"
#include "fake_video_writer.h"
#include "recorder/recorder.h"
#include "recorder/video_settings.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(AverageBitRateTest, FollowsThePixelRateWithinEightToTwentyFourMegabits) {
  struct Case {
    int64_t fps, width, height, bitRate;
  };
  // Between the limits the rate is 0.035 bits for each pixel of each second: 30 × 3840 × 2160 =
  // 248,832,000 pixels give 8,709,120. Because the result is truncated, the last row would come
  // out as 16,001,999 if the product fell just short of the exact value.
  const Case cases[] = {
      {30, 1920, 1080, 8'000'000},  // 2.17728 Mbit/s: the floor
      {30, 3840, 2160, 8'709'120},   {60, 3840, 2160, 17'418'240},
      {60, 3024, 1964, 12'472'185},   // 12.4721856: truncated, not rounded
      {120, 3840, 2160, 24'000'000},  // 34.83648: the ceiling
      {60, 4000, 1905, 16'002'000},   // 16.002 exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps);
    EXPECT_EQ(averageBitRate(c.fps, c.width, c.height), c.bitRate);
  }
  // A picture of 2 × 2 pixels stays far below the floor at each of these rates.
  for (int64_t fps = 10; fps <= 120; ++fps) EXPECT_EQ(averageBitRate(fps, 2, 2), 8'000'000);
}

TEST(VideoSettingsTest, HaveAKeyFrameEverySecond) {
  // The interval is counted in frames, so it has to equal the frame rate to mean one second.
  EXPECT_EQ(recordingVideoSettings(60, 3024, 1964), (VideoSettings{.width = 3024,
                                                                   .height = 1964,
                                                                   .fps = 60,
                                                                   .averageBitRate = 12'472'185,
                                                                   .keyFrameInterval = 60}));
}

class RecorderConstructionTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/vesk-recorder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { fs::remove_all(root); }

  // Origin, size in points and size in pixels all have different values, so a mix-up between them
  // shows in the field checks.
  Result<std::unique_ptr<Recorder>> make(const fs::path& outDir) {
    return Recorder::create(30, outDir, {10, 20}, {640, 360}, 1280, 720, {{"kind", "display"}},
                            writers);
  }

  fs::path root;
  FakeVideoWriterFactory writers;
};

TEST_F(RecorderConstructionTest, CreatesTheDirectoryWithItsParentsAndConfiguresTheWriter) {
  const fs::path outDir = root / "a" / "b" / "c";
  auto made = make(outDir);
  ASSERT_TRUE(made.ok()) << made.error().message;
  auto& recorder = *made.value();

  EXPECT_TRUE(fs::is_directory(outDir));
  EXPECT_EQ(writers.requestedFiles, std::vector<fs::path>{outDir / "recording.mp4"});
  const auto expected = recordingVideoSettings(30, 1280, 720);
  EXPECT_EQ(writers.log.asked, std::vector<VideoSettings>{expected});
  EXPECT_EQ(writers.log.settings, expected);
  // The recorder has to own the very writer that the factory made.
  EXPECT_EQ(recorder.writer.get(), writers.made);

  EXPECT_EQ(recorder.fps, 30);
  EXPECT_EQ(recorder.outDir, outDir);
  EXPECT_EQ(recorder.origin, (Point{10, 20}));
  EXPECT_EQ(recorder.sizePts, (Size{640, 360}));
  EXPECT_EQ(recorder.pxW, 1280);
  EXPECT_EQ(recorder.pxH, 720);
  EXPECT_EQ(recorder.captureInfo, (nlohmann::json{{"kind", "display"}}));
  // The counts start at −1, so the zeros below prove that the closure ran and filled them.
  Recorder::FrameCounts counts{-1, -1, -1};
  // The counts belong to the frame queue and are read there.
  recorder.frameQueue.sync([&] { counts = recorder.frameCounts(); });
  EXPECT_EQ(counts.frames, 0);
  EXPECT_EQ(counts.sourceFrames, 0);
  EXPECT_EQ(counts.dropped, 0);
  EXPECT_FALSE(recorder.onStreamError);
  // Nothing is written during construction.
  EXPECT_EQ(writers.log.startWritingCalls, 0);
  EXPECT_TRUE(writers.log.appends.empty());
}

TEST_F(RecorderConstructionTest, UsesAnExistingDirectoryAndRemovesAnOldVideoFirst) {
  std::ofstream(root / "recording.mp4") << "an old recording";
  std::ofstream(root / "notes.txt") << "kept";
  ASSERT_TRUE(make(root).ok());
  // The fake notes whether the file existed when it was asked for a writer. False here means the
  // old video was removed before that call, not after it.
  EXPECT_EQ(writers.fileExistedAtCreation, std::vector<bool>{false});
  EXPECT_TRUE(fs::exists(root / "notes.txt"));

  // No old file is just as fine.
  FakeVideoWriterFactory again;
  ASSERT_TRUE(Recorder::create(30, root, {}, {}, 2, 2, {}, again).ok());
  EXPECT_EQ(again.fileExistedAtCreation, std::vector<bool>{false});
}

TEST_F(RecorderConstructionTest, ReplacesAnOldJournalAndNeverFollowsALinkInItsPlace) {
  const fs::path journal = root / kJournalFileName;
  const fs::path target = root / "elsewhere";
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "an old journal");
    // fs::remove takes away a link itself and not its target, so each pass starts without a
    // journal.
    fs::remove(journal);
    if (link) {
      fs::create_symlink(target, journal);
    } else {
      std::ofstream(journal) << "{\"kind\":\"t0\",\"t\":1}\n";
    }
    FakeVideoWriterFactory fresh;
    auto made = Recorder::create(30, root, {}, {}, 2, 2, {}, fresh);
    ASSERT_TRUE(made.ok()) << made.error().message;
    // symlink_status looks at the entry itself; a plain is_regular_file on the path would follow a
    // link and could not tell the two apart.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(journal)));
    EXPECT_EQ(fs::file_size(journal), 0u);  // nothing before the recording starts
    // The link's target never existed, so a file here would mean that the journal had been written
    // through the link.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(RecorderConstructionTest, ARegularFileInTheWayIsTheFileSystemsError) {
  const fs::path file = root / "taken";
  std::ofstream(file) << "x";
  // The file stands once in the place of the directory itself and once in the place of its parent;
  // both give the same reason.
  for (const fs::path& outDir : {file, file / "below"}) {
    SCOPED_TRACE(outDir);
    auto made = make(outDir);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message,
              "Cannot create the directory " + outDir.string() + ": Not a directory");
  }
  // The failure comes before the factory is asked, so no video file is requested.
  EXPECT_TRUE(writers.requestedFiles.empty());
}

TEST_F(RecorderConstructionTest, TheWritersCreationErrorPassesUnchanged) {
  writers.failure = Error{"Cannot create the file: I/O error"};
  auto made = make(root);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "Cannot create the file: I/O error");
}

TEST_F(RecorderConstructionTest, RefusedSettingsAreAnErrorOfTheirOwn) {
  // This hook runs on the new writer before the recorder hands it the settings, so the refusal
  // happens inside create.
  writers.configure = [](FakeVideoWriter& writer) { writer.acceptsSettings = false; };
  auto made = make(root);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "The video encoder refused these settings.");
  EXPECT_FALSE(writers.log.settings.has_value());
}

}  // namespace
}  // namespace vesk
