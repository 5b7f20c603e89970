#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "fake_video_writer.h"
#include "recorder/recorder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One delivery of the capture stream, or the start of finishing.
struct Delivery {
  double t = 0;
  int picture = -1;  // which hand-made picture the buffer carries, -1 for none
  std::optional<FrameStatus> status = FrameStatus::complete;
  StreamOutputType type = StreamOutputType::screen;
  bool valid = true;
  bool stop = false;  // instead of a delivery: finishing sets `stopped`
};

Delivery picture(double t, int id) { return {.t = t, .picture = id}; }
Delivery noPicture(double t, FrameStatus status = FrameStatus::idle) {
  return {.t = t, .status = status};
}
Delivery stop() { return {.stop = true}; }

class RecorderPacingTest : public testing::Test {
 protected:
  void make(int64_t fps) {
    RecorderHooks hooks;
    hooks.emitEvent = [this](const Event& event) { events.push_back(event); };
    hooks.sleep = [this](std::chrono::microseconds pause) {
      sleeps.push_back(pause);
      if (onSleep) onSleep();
    };
    auto made = Recorder::create(fps, outDir, {0, 0}, {320, 200}, 640, 400, {}, writers, hooks);
    ASSERT_TRUE(made.ok()) << made.error().message;
    recorder = std::move(made).value();
  }

  void TearDown() override {
    recorder.reset();
    fs::remove_all(outDir);
  }

  PixelBufferRef pixels(int id) {
    auto& buffer = pictures[id];
    if (!buffer) buffer = std::make_shared<PixelBuffer>(PixelBuffer{2, 2, 8, nullptr, nullptr});
    return buffer;
  }

  // Runs the deliveries on the frame queue, as the capture does.
  void deliver(const std::vector<Delivery>& deliveries) {
    for (const auto& d : deliveries) {
      if (d.stop) {
        recorder->frameQueue.sync([&] { recorder->stopped = true; });
        continue;
      }
      SampleBuffer sample;
      sample.valid = d.valid;
      sample.presentationTime = d.t;
      sample.status = d.status;
      if (d.picture >= 0) sample.pixelBuffer = pixels(d.picture);
      recorder->frameQueue.sync([&] { recorder->streamDidOutputSampleBuffer(sample, d.type); });
    }
  }

  // The appends so far as (slot, picture id) pairs.
  std::vector<std::pair<int64_t, int>> appended() {
    std::vector<std::pair<int64_t, int>> out;
    for (const auto& append : writers.log.appends) {
      int id = -1;
      for (const auto& [candidate, buffer] : pictures) {
        if (buffer == append.buffer) id = candidate;
      }
      EXPECT_EQ(append.timescale, recorder->fps);
      out.emplace_back(append.value, id);
    }
    return out;
  }

  int lastPicture() {
    for (const auto& [id, buffer] : pictures) {
      if (buffer == recorder->lastBuffer) return id;
    }
    return -1;
  }

  fs::path outDir = fs::temp_directory_path() / ("vesk-pacing-" + std::to_string(getpid()));
  FakeVideoWriterFactory writers;
  std::unique_ptr<Recorder> recorder;
  std::map<int, PixelBufferRef> pictures;
  std::vector<Event> events;
  std::vector<std::chrono::microseconds> sleeps;
  std::function<void()> onSleep;
};

TEST_F(RecorderPacingTest, PlacesPicturesIntoConstantRateSlots) {
  struct Case {
    const char* name;
    int64_t fps;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<int64_t, int>> appends;  // (slot, picture)
    int64_t nextIndex;
    int64_t sourceFrames;
    int lastPicture;
  };
  const Case cases[] = {
      {"the first picture is slot 0", 10, {picture(100.0, 0)}, {{0, 0}}, 1, 1, 0},
      {"a gap is filled with the previous picture",
       10,
       {picture(100.0, 0), picture(100.3, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}},
       4, 2, 1},
      {"x = 2.5 rounds away from zero, to slot 3",
       10,
       {picture(100.0, 0), picture(100.25, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}},
       4, 2, 1},
      {"x = 2.4 rounds to slot 2",
       10,
       {picture(100.0, 0), picture(100.24, 1)},
       {{0, 0}, {1, 0}, {2, 1}},
       3, 2, 1},
      {"a late picture is counted and repeated later, never written",
       10,
       {picture(100.0, 0), picture(100.3, 1), picture(100.32, 2), picture(100.6, 3)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {6, 3}},
       7, 4, 3},
      {"a picture before t0 is counted and kept, never written",
       10,
       {picture(100.0, 0), picture(99.9, 1)},
       {{0, 0}},
       1, 2, 1},
      {"a buffer without a picture fills slots 4 to 7 and leaves slot 8 open",
       10,
       {picture(100.0, 0), picture(100.3, 1), noPicture(100.8)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}},
       8, 2, 1},
      {"only a complete status with pixels is a picture",
       10,
       {picture(100.0, 0),
        {.t = 100.1, .picture = 1, .status = FrameStatus::idle},
        {.t = 100.2, .picture = 2, .status = std::nullopt},
        {.t = 100.3, .picture = -1, .status = FrameStatus::complete}},
       {{0, 0}, {1, 0}, {2, 0}},
       3, 1, 0},
      {"before the first picture nothing counts",
       10,
       {noPicture(99.0, FrameStatus::started), noPicture(99.5, FrameStatus::blank),
        {.t = 99.7, .picture = 1, .status = FrameStatus::suspended},
        {.t = 99.8, .picture = -1, .status = FrameStatus::complete}, picture(100.0, 0)},
       {{0, 0}},
       1, 1, 0},
      {"other output types, invalid buffers and non-finite times change nothing",
       10,
       {{.t = 99.0, .picture = 1, .type = StreamOutputType::audio},
        {.t = 99.0, .picture = 1, .valid = false}, picture(kNaN, 1), picture(100.0, 0),
        {.t = 100.5, .picture = 2, .type = StreamOutputType::microphone},
        {.t = 100.5, .picture = 2, .valid = false}, picture(kNaN, 2), picture(kInfinity, 2),
        picture(-kInfinity, 2), noPicture(kNaN)},
       {{0, 0}},
       1, 1, 0},
      {"after stopping, deliveries are ignored",
       10,
       {picture(100.0, 0), stop(), picture(100.3, 1), noPicture(100.9)},
       {{0, 0}},
       1, 1, 0},
      {"30 fps: 5/30 s after t0 is slot 5",
       30,
       {picture(100.0, 0), picture(100.0 + 5.0 / 30, 1)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 1}},
       6, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.fps);
    deliver(c.deliveries);
    recorder->frameQueue.sync([&] {
      EXPECT_EQ(appended(), c.appends);
      EXPECT_EQ(recorder->t0, std::optional<double>(100.0));
      EXPECT_EQ(recorder->nextIndex, c.nextIndex);
      EXPECT_EQ(recorder->sourceFrames, c.sourceFrames);
      EXPECT_EQ(lastPicture(), c.lastPicture);
      EXPECT_EQ(recorder->dropped, 0);
    });
    EXPECT_EQ(writers.log.sessionsStarted, 1);
    EXPECT_TRUE(sleeps.empty());
    TearDown();
    writers = FakeVideoWriterFactory();
    pictures.clear();
    events.clear();
  }
}

TEST_F(RecorderPacingTest, WithoutACompletePictureNothingStarts) {
  make(30);
  deliver({noPicture(100.0), noPicture(100.5, FrameStatus::blank),
           {.t = 101.0, .picture = 1, .status = FrameStatus::idle},
           {.t = 101.5, .picture = 1, .type = StreamOutputType::audio}});
  recorder->frameQueue.sync([&] {
    EXPECT_FALSE(recorder->t0.has_value());
    EXPECT_EQ(recorder->nextIndex, 0);
    EXPECT_EQ(recorder->sourceFrames, 0);
    EXPECT_EQ(recorder->lastBuffer, nullptr);
  });
  EXPECT_EQ(writers.log.sessionsStarted, 0);
  EXPECT_TRUE(writers.log.appends.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(RecorderPacingTest, TheFirstPictureStartsTheSessionAndEmitsStartedOnce) {
  make(60);
  deliver({noPicture(99.0), picture(100.0, 0), picture(100.5, 1), picture(101.0, 2)});
  EXPECT_EQ(writers.log.sessionsStarted, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            (Event{{"event", "started"}, {"width", 640}, {"height", 400}, {"fps", 60}}));
  EXPECT_EQ(serializeEvent(events[0]), R"({"event":"started","fps":60,"height":400,"width":640})");
}

TEST_F(RecorderPacingTest, AWriterThatStaysNotReadyCostsOneDropPerSlotAfterTheBoundedWait) {
  writers.configure = [](FakeVideoWriter& writer) { writer.ready = [] { return false; }; };
  make(10);
  deliver({picture(100.0, 0)});
  EXPECT_EQ(sleeps, std::vector<std::chrono::microseconds>(500, std::chrono::microseconds(2000)));
  deliver({picture(100.1, 1)});
  EXPECT_EQ(sleeps.size(), 1000u);
  recorder->frameQueue.sync([&] {
    EXPECT_EQ(recorder->dropped, 2);
    EXPECT_EQ(recorder->nextIndex, 2);
    EXPECT_EQ(recorder->sourceFrames, 2);
    EXPECT_EQ(lastPicture(), 1);
  });
  EXPECT_TRUE(writers.log.appends.empty());
  // "started" does not depend on the first slot being taken.
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(RecorderPacingTest, TheWaitEndsAsSoonAsTheWriterIsReady) {
  int readyAfter = 3;
  writers.configure = [&](FakeVideoWriter& writer) {
    writer.ready = [&] { return readyAfter <= 0; };
  };
  onSleep = [&] { --readyAfter; };
  make(10);
  deliver({picture(100.0, 0)});
  EXPECT_EQ(sleeps.size(), 3u);
  recorder->frameQueue.sync([&] {
    EXPECT_EQ(appended(), (std::vector<std::pair<int64_t, int>>{{0, 0}}));
    EXPECT_EQ(recorder->dropped, 0);
  });
}

TEST_F(RecorderPacingTest, AWriterThatIsNotWritingIsNotWaitedFor) {
  for (auto status : {VideoWriterStatus::failed, VideoWriterStatus::completed,
                      VideoWriterStatus::cancelled, VideoWriterStatus::idle}) {
    SCOPED_TRACE(static_cast<int>(status));
    writers = FakeVideoWriterFactory();
    writers.configure = [status](FakeVideoWriter& writer) {
      writer.ready = [] { return false; };
      writer.currentStatus = status;
    };
    sleeps.clear();
    make(10);
    deliver({picture(100.0, 0), picture(100.2, 1)});
    EXPECT_TRUE(sleeps.empty());
    recorder->frameQueue.sync([&] {
      EXPECT_EQ(recorder->dropped, 3);
      EXPECT_EQ(recorder->nextIndex, 3);
    });
    TearDown();
  }
}

TEST_F(RecorderPacingTest, ARefusedAppendIsDroppedAndNotRetried) {
  writers.configure = [](FakeVideoWriter& writer) { writer.appendSucceeds = false; };
  make(10);
  deliver({picture(100.0, 0), picture(100.2, 1), picture(100.3, 2)});
  recorder->frameQueue.sync([&] {
    EXPECT_EQ(appended(), (std::vector<std::pair<int64_t, int>>{{0, 0}, {1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(recorder->dropped, 4);
    EXPECT_EQ(recorder->nextIndex, 4);
  });
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(RecorderPacingTest, AppendOffersTheSlotAtItsTimeInFrames) {
  make(24);
  recorder->frameQueue.sync([&] { recorder->append(pixels(7), 41); });
  ASSERT_EQ(writers.log.appends.size(), 1u);
  EXPECT_EQ(writers.log.appends[0].buffer, pixels(7));
  EXPECT_EQ(writers.log.appends[0].value, 41);
  EXPECT_EQ(writers.log.appends[0].timescale, 24);
}

TEST_F(RecorderPacingTest, StreamErrorsGoToTheCallbackWhenThereIsOne) {
  make(30);
  recorder->streamDidStopWithError(Error{"no callback yet"});

  std::vector<Error> seen;
  recorder->onStreamError = [&](const Error& error) { seen.push_back(error); };
  recorder->streamDidStopWithError(Error{"The display went away."});
  recorder->streamDidStopWithError(Error{"again"});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "The display went away.");
  EXPECT_EQ(seen[1].message, "again");
}

}  // namespace
}  // namespace vesk
