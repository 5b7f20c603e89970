/*
 * Runs whole recordings against fakes, from create through start and delivered pictures to finish,
 * and checks the order of calls, the summary, the event log and the files left behind. The fake
 * capture, the fake writer and the input opener add to one shared list of calls, so their order
 * can be compared across them. Pictures enter through the sink that the capture gets in start, so
 * a test has to start the recorder before it delivers any. Time comes from a SetClock that stands
 * still until a test moves it, while input is sampled on the recorder's polling queue, which a
 * test has to wait for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "activity/journal.h"
#include "fake_capture.h"
#include "fake_input_state.h"
#include "fake_video_writer.h"
#include "recorder/recorder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A clock the test sets, safe to read from the recorder's queues.
class SetClock final : public Clock {
 public:
  std::atomic<double> time{0};
  double now() const override { return time.load(); }
};

class RecorderLifecycleTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the directories of tests that run at the same time
    // apart.
    outDir =
        fs::temp_directory_path() / ("vesk-lifecycle-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    writers.log.calls = &calls;
    capture.log.calls = &calls;
  }
  void TearDown() override {
    // The recorder goes before its directory, so nothing it owns can still write there after the
    // removal.
    recorder.reset();
    fs::remove_all(outDir);
  }

  void make(int64_t fps) {
    RecorderHooks hooks;
    hooks.emitEvent = [](const Event&) {};
    RecorderServices services;
    services.capture = &capture;
    services.clock = clock;
    services.openInput = [this]() -> Result<std::unique_ptr<InputState>> {
      calls.push_back("openInput");
      if (inputFailure) return *inputFailure;
      auto input = std::make_unique<FakeInputState>();
      // With the origin of 100, 200 used below, this pointer lies at 50, 50 inside the filmed
      // area, the value the log and journal checks expect.
      input->pointerState = PointerState{Point{150, 250}, PointerButtons{}};
      return std::unique_ptr<InputState>(std::move(input));
    };
    auto made = Recorder::create(fps, outDir, {100, 200}, {800, 600}, 800, 600,
                                 {{"kind", "display"}, {"name", "screen"}, {"displayId", 1}},
                                 writers, hooks, services);
    ASSERT_TRUE(made.ok()) << made.error().message;
    recorder = std::move(made).value();
  }

  // Delivers a complete picture taken at t.
  void picture(double t) {
    ScreenUpdate sample;
    sample.time = t;
    // The pixels stay null because only the identity of the buffer counts. Each call makes a new
    // one, so a repeated picture can be told from a fresh one.
    sample.picture = std::make_shared<Picture>(Picture{2, 2, 8, nullptr, nullptr});
    capture.log.deliver(sample);
  }

  // Lets the polling timer take at least one sample.
  void awaitASample() {
    // This gives up after 500 rounds of 2 ms, about one second, without failing the test; the
    // checks on the samples that follow would then report it.
    for (int i = 0; i < 500; ++i) {
      bool sampled = false;
      // The samples belong to the polling queue, so they are read there and not from the test's
      // thread.
      recorder->pollQueue.sync([&] { sampled = !recorder->polling.samples.empty(); });
      if (sampled) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  ContentFilter filter() { return ContentFilter{Display{1, {0, 0, 800, 600}, 800.0}, {}, {}, {}}; }

  fs::path outDir;
  std::vector<std::string> calls;
  FakeVideoWriterFactory writers;
  FakeCaptureService capture;
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  std::optional<Error> inputFailure;
  // Declared last and so destroyed first, before the fakes and the list of calls that it reaches
  // through pointers.
  std::unique_ptr<Recorder> recorder;
};

TEST_F(RecorderLifecycleTest, StartConfiguresAndStartsInOrder) {
  make(30);
  // start returns an optional error, so nullopt means success.
  ASSERT_EQ(recorder->start(filter(), Rect{10, 20, 300, 200}), std::nullopt);
  // The input opens first: the journal's header, written next, says what it
  // sees. The capture starts before the writer, whose encoder opens meanwhile.
  EXPECT_EQ(calls, (std::vector<std::string>{"openInput", "makeStream", "start", "startWriting"}));
  const StreamConfiguration& c = *capture.log.configuration;
  EXPECT_EQ(c.width, 800);
  EXPECT_EQ(c.height, 600);
  EXPECT_EQ(c.fps, 30);
  EXPECT_EQ(c.queueDepth, 6);
  EXPECT_EQ(c.sourceRect, (Rect{10, 20, 300, 200}));
  EXPECT_EQ(capture.log.filter, filter());
  // The capture delivers straight onto the recorder's own frame queue, with the recorder itself as
  // the sink.
  EXPECT_EQ(capture.log.queue, &recorder->frameQueue);
  EXPECT_EQ(capture.log.sink, recorder.get());
  EXPECT_NE(recorder->stream, nullptr);
  EXPECT_NE(recorder->timer, nullptr);
}

TEST_F(RecorderLifecycleTest, StartWithoutSourceRectLeavesItUnset) {
  make(120);
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  EXPECT_FALSE(capture.log.configuration->sourceRect.has_value());
  EXPECT_EQ(capture.log.configuration->fps, 120);
}

TEST_F(RecorderLifecycleTest, StartFailures) {
  // The writer cannot start and has no error of its own.
  writers.configure = [](FakeVideoWriter& w) { w.startWritingSucceeds = false; };
  make(30);
  auto failure = recorder->start(filter(), std::nullopt);
  ASSERT_TRUE(failure);
  // This sentence is used only because the writer gives no error; the next test shows the writer's
  // own error taking its place.
  EXPECT_EQ(failure->message, "Could not start writing the video.");
  // The capture that started first is stopped again, and the polling.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"openInput", "makeStream", "start", "startWriting", "stop"}));
  EXPECT_EQ(recorder->timer, nullptr);
}

TEST_F(RecorderLifecycleTest, StartFailsWithTheWritersOwnError) {
  writers.configure = [](FakeVideoWriter& w) {
    w.startWritingSucceeds = false;
    w.failure = Error{"No space left on device"};
  };
  make(30);
  auto failure = recorder->start(filter(), std::nullopt);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "No space left on device");
}

TEST_F(RecorderLifecycleTest, CaptureThatDoesNotStartKeepsStreamAndPolling) {
  capture.startFailure = Error{"The X display connection was lost."};
  make(30);
  auto failure = recorder->start(filter(), std::nullopt);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "The X display connection was lost.");
  // Unlike after a writer that cannot start, nothing is undone here: the stream and the timer are
  // still set when start returns its error.
  EXPECT_NE(recorder->stream, nullptr);
  EXPECT_NE(recorder->timer, nullptr);
}

TEST_F(RecorderLifecycleTest, FinishFillsToTheStopTimeAndWritesTheLog) {
  make(30);
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  // These pictures take slots 0 to 39, one each, so whatever follows slot 39 has to be a repeat.
  for (int slot = 0; slot < 40; ++slot) picture(100.0 + slot / 30.0);
  // Pictures stop 1.33 s after the first; stopping the stream takes until 102.51 s.
  capture.onStop = [this] { clock->time = 102.51; };
  // The clock starts at 0, long before the first picture at 100.0, so it is moved into the video's
  // time span before the wait for a sample.
  clock->time = 101.0;
  awaitASample();

  FinishResult result = recorder->finish();
  ASSERT_TRUE(result.ok()) << result.error().message;
  // The end is read from the clock after the stream has stopped: (102.51 − 100) × 30 = 75.3, so 75
  // slots, and 75 / 30 s is 2500 ms. Read before the stop, at 101.0, it would give 30 slots, fewer
  // than the 40 already written, and nothing would be filled.
  EXPECT_EQ(result.value()["frames"], 75);
  EXPECT_EQ(result.value()["durationMs"], 2500.0);
  // Repeats count as frames but not as source frames, so this stays at the 40 delivered pictures.
  EXPECT_EQ(result.value()["sourceFrames"], 40);
  EXPECT_EQ(result.value()["droppedFrames"], 0);
  EXPECT_EQ(result.value()["dir"], fs::absolute(outDir).string());
  ASSERT_EQ(writers.log.appends.size(), 75u);
  for (size_t slot = 40; slot < 75; ++slot) {
    EXPECT_EQ(writers.log.appends[slot].slot, static_cast<int64_t>(slot));
    // All 35 filled slots carry the buffer of the last delivered picture.
    EXPECT_EQ(writers.log.appends[slot].buffer, writers.log.appends[39].buffer);
  }
  EXPECT_EQ(capture.log.stopCalls, 1);
  EXPECT_EQ(writers.log.markedFinished, 1);
  EXPECT_EQ(writers.log.finishWritingCalls, 1);

  std::ifstream file(outDir / "events.json");
  auto log = nlohmann::json::parse(file);
  EXPECT_EQ(log["video"]["durationMs"], 2500.0);
  ASSERT_FALSE(log["pointer"].empty());
  EXPECT_EQ(log["pointer"][0]["x"], 50.0);  // relative to the filmed area's origin
  EXPECT_EQ(log["pointer"][0]["y"], 50.0);
  EXPECT_EQ(log["capture"]["sourceFrames"], 40);
  EXPECT_EQ(
      log["capture"]["observedInput"],
      (nlohmann::json{{"pointer", true}, {"buttons", true}, {"keys", true}, {"wheel", true}}));

  // Frames delivered after finishing are ignored.
  picture(103.0);
  EXPECT_EQ(writers.log.appends.size(), 75u);
}

std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The journal reaches the disk whenever the writer says a fragment did, holds
// enough to rebuild the log, and goes once the log is saved.
TEST_F(RecorderLifecycleTest, TheJournalFollowsTheVideoAndGoesWithTheLog) {
  make(30);
  const fs::path journalPath = outDir / kJournalFileName;
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  // The journal is read while the recording runs. Its header is on disk as soon as start returns,
  // before any picture has set t0.
  const Journal atStart = parseJournal(readAll(journalPath));
  ASSERT_TRUE(atStart.header);
  EXPECT_EQ(atStart.header->fps, 30);
  EXPECT_EQ(atStart.header->captureInfo["name"], "screen");
  // A recovered log says which input was seen, as the finished one does.
  EXPECT_EQ(atStart.header->captureInfo["observedInput"]["keys"], true);
  EXPECT_FALSE(atStart.t0);

  for (int slot = 0; slot < 40; ++slot) picture(100.0 + slot / 30.0);
  clock->time = 101.0;
  awaitASample();
  ASSERT_TRUE(writers.made->fragmentListener);
  writers.made->fragmentListener(30);  // as the writer's thread does

  const Journal synced = parseJournal(readAll(journalPath));
  EXPECT_EQ(synced.t0, 100.0);
  ASSERT_EQ(synced.marks.size(), 2u);  // slots 0 and 30
  // The mark for slot 30 counts slots 0 to 30, which makes 31 frames, and as many source frames
  // because each slot had a picture of its own.
  EXPECT_EQ(synced.marks[1].frames, 31);
  EXPECT_EQ(synced.marks[1].sourceFrames, 31);
  ASSERT_FALSE(synced.samples.empty());
  // The journal already holds positions relative to the filmed area, 150 − 100 = 50, so a rebuilt
  // log needs no second shift.
  EXPECT_EQ(synced.samples[0].x, 50.0);
  auto rebuilt = eventLogInputFromJournal(synced, 30, outDir);
  ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().message;
  EXPECT_EQ(buildEventLog(rebuilt.value()).log["pointer"][0]["x"], 50.0);

  ASSERT_TRUE(recorder->finish().ok());
  EXPECT_TRUE(fs::exists(outDir / "events.json"));
  EXPECT_FALSE(fs::exists(journalPath));
}

TEST_F(RecorderLifecycleTest, FramesUpToTheStopAppendNothingMore) {
  make(10);
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  // Pictures at 100.0 to 100.4 take slots 0 to 4, so the video is already longer than the stop
  // time asks for.
  for (int slot = 0; slot < 5; ++slot) picture(100.0 + slot / 10.0);
  clock->time = 100.45;  // floor(4.5) = 4 slots, and 5 are already there
  FinishResult result = recorder->finish();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()["frames"], 5);
  EXPECT_EQ(writers.log.appends.size(), 5u);
}

TEST_F(RecorderLifecycleTest, NoPictureMeansNoFramesAndNoLog) {
  make(30);
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  clock->time = 200;
  FinishResult result = recorder->finish();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            (RecordingFailure{
                RecordingFailure::Kind::noFrames,
                "The screen did not deliver any picture. Check the Screen Recording permission."}));
  // Without a frame the writer is cancelled instead of finished, so no empty video is completed.
  EXPECT_EQ(writers.log.cancelled, 1);
  EXPECT_EQ(writers.log.finishWritingCalls, 0);
  EXPECT_FALSE(fs::exists(outDir / "events.json"));
  // start has written a journal, but with no frames there is nothing to recover, so it goes too,
  // unlike after a failed save.
  EXPECT_FALSE(fs::exists(outDir / kJournalFileName));
}

TEST_F(RecorderLifecycleTest, AVideoThatCannotBeSavedIsAWriteFailure) {
  struct Case {
    std::optional<Error> error;
    std::string message;
  };
  for (const auto& c : {Case{Error{"No space left on device"},
                             "The video could not be saved. No space left on device"},
                        Case{std::nullopt, "The video could not be saved. "}}) {
    // A new factory clears the log of the previous pass, so each case starts from zero.
    writers = FakeVideoWriterFactory{};
    writers.configure = [&](FakeVideoWriter& w) {
      w.statusAfterFinish = VideoWriterStatus::failed;
      w.failure = c.error;
    };
    make(30);
    ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
    // One picture is needed, or finish would end with noFrames before it came to saving.
    picture(100.0);
    clock->time = 101.0;
    FinishResult result = recorder->finish();
    ASSERT_FALSE(result.ok());
    // When the writer gives no error, the fixed sentence stands alone and keeps its trailing
    // space.
    EXPECT_EQ(result.error(), (RecordingFailure{RecordingFailure::Kind::notSaved, c.message}));
    EXPECT_FALSE(fs::exists(outDir / "events.json"));
    // What the video holds may still be recovered with the journal.
    EXPECT_TRUE(fs::exists(outDir / kJournalFileName));
    // The recorder goes before the next pass replaces the factory that made its writer.
    recorder.reset();
  }
}

TEST_F(RecorderLifecycleTest, ALaterFinishReturnsTheSameSummaryWithoutFinishingAgain) {
  make(30);
  ASSERT_EQ(recorder->start(filter(), std::nullopt), std::nullopt);
  picture(100.0);
  clock->time = 101.0;
  FinishResult first = recorder->finish();
  // The second call returns the stored summary; stopping the stream or finishing the writer again
  // would raise the counts below to 2.
  FinishResult again = recorder->finish();
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(writers.log.finishWritingCalls, 1);
  EXPECT_EQ(capture.log.stopCalls, 1);
}

}  // namespace
}  // namespace vesk
