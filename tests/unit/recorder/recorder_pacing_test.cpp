/*
 * Drives the recorder's path from a screen update to the writer without a capture and without
 * calling start. The fixture's deliver passes each update to receive on the frame queue, the fake
 * writer logs what it is offered, and appended turns the logged buffers back into picture ids. The
 * cases cover gaps, late pictures, slots the writer does not take, the started event and how
 * errors are reported. Tables that run several recordings in one test tear down and clear the
 * writers, pictures and events by hand after each case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "fake_video_writer.h"
#include "recorder/recorder.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// One delivery of the capture stream, or the start of finishing.
struct Delivery {
  double t = 0;
  int picture = -1;   // which hand-made picture the update carries, -1 for none
  bool stop = false;  // instead of a delivery: frame intake stops, as finishing does
};

Delivery picture(double t, int id) { return {.t = t, .picture = id}; }
Delivery noPicture(double t) { return {.t = t}; }
Delivery stop() { return {.stop = true}; }

// The recorder's side of pacing: which deliveries are pictures, what fills the
// gaps, what reaches the writer and what is dropped. Slot arithmetic itself is
// FramePacing's, tested on its own.
class RecorderPacingTest : public testing::Test {
 protected:
  void make(int64_t fps) {
    RecorderHooks hooks;
    hooks.emitEvent = [this](const Event& event) { events.push_back(event); };
    // No services are passed, so there is no capture behind this recorder, and updates reach it
    // only through receive.
    auto made = Recorder::create(fps, outDir, {0, 0}, {320, 200}, 640, 400, {}, writers, hooks);
    ASSERT_TRUE(made.ok()) << made.error().message;
    recorder = std::move(made).value();
  }

  // The table tests call this after each case and the framework calls it once more at the end, so
  // it has to do no harm when the recorder and the directory are already gone.
  void TearDown() override {
    recorder.reset();
    fs::remove_all(outDir);
  }

  PictureRef pixels(int id) {
    // One id gives the same buffer each time, made on first use, because appended recognises a
    // picture by its pointer.
    auto& buffer = pictures[id];
    if (!buffer) buffer = std::make_shared<Picture>(Picture{2, 2, 8, nullptr, nullptr});
    return buffer;
  }

  // Runs the deliveries on the frame queue, as the capture does.
  void deliver(const std::vector<Delivery>& deliveries) {
    for (const auto& d : deliveries) {
      if (d.stop) {
        // sync waits for the closure, so each step is done before the next one begins and the
        // order in the table is the order the recorder sees.
        recorder->frameQueue.sync([&] { recorder->stopFrameIntake(); });
        continue;
      }
      ScreenUpdate update;
      update.time = d.t;
      // An id of −1 leaves the picture null, which makes this an update without one.
      if (d.picture >= 0) update.picture = pixels(d.picture);
      recorder->frameQueue.sync([&] { recorder->receive(update); });
    }
  }

  // The appends so far as (slot, picture id) pairs.
  std::vector<std::pair<int64_t, int>> appended() {
    std::vector<std::pair<int64_t, int>> out;
    for (const auto& append : writers.log.appends) {
      // If −1 survives the search, the writer got a buffer that the test did not hand out.
      int id = -1;
      for (const auto& [candidate, buffer] : pictures) {
        if (buffer == append.buffer) id = candidate;
      }
      out.emplace_back(append.slot, id);
    }
    return out;
  }

  Recorder::FrameCounts counts() {
    Recorder::FrameCounts counts;
    // The counters change on the frame queue, so they are read there as well.
    recorder->frameQueue.sync([&] { counts = recorder->frameCounts(); });
    return counts;
  }

  fs::path outDir = fs::temp_directory_path() / ("vesk-pacing-" + std::to_string(getpid()));
  FakeVideoWriterFactory writers;
  std::unique_ptr<Recorder> recorder;
  std::map<int, PictureRef> pictures;
  std::vector<Event> events;
};

TEST_F(RecorderPacingTest, AppendsEachPictureAndRepeatsTheNewestIntoGaps) {
  struct Case {
    const char* name;
    std::vector<Delivery> deliveries;
    std::vector<std::pair<int64_t, int>> appends;  // (slot, picture)
    int64_t frames;
    int64_t sourceFrames;
  };
  // In the second case the picture stamped 99.9 gets no slot but becomes the newest. The update at
  // 100.2 then fills slot 1 with it and leaves slot 2 open, which makes 2 frames. In the third
  // case the update at 100.1 adds nothing, as slot 0 is filled and slot 1 is still open.
  const Case cases[] = {
      {"a late picture is repeated later, never written",
       {picture(100.0, 0), picture(100.3, 1), picture(100.32, 2), picture(100.6, 3)},
       {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 2}, {6, 3}},
       7,
       4},
      {"a picture from before the first is kept for the next gap",
       {picture(100.0, 0), picture(99.9, 1), noPicture(100.2)},
       {{0, 0}, {1, 1}},
       2,
       2},
      {"updates without a picture fill the slots up to their time with the last",
       {picture(100.0, 0), noPicture(100.1), noPicture(100.2), noPicture(100.3)},
       {{0, 0}, {1, 0}, {2, 0}},
       3,
       1},
      {"before the first picture nothing counts",
       {noPicture(99.0), noPicture(99.7), noPicture(99.8), picture(100.0, 0)},
       {{0, 0}},
       1,
       1},
      {"after stopping, deliveries are ignored",
       {picture(100.0, 0), stop(), picture(100.3, 1), noPicture(100.9)},
       {{0, 0}},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(10);
    deliver(c.deliveries);
    EXPECT_EQ(appended(), c.appends);
    const auto n = counts();
    EXPECT_EQ(n.frames, c.frames);
    EXPECT_EQ(n.sourceFrames, c.sourceFrames);
    EXPECT_EQ(n.dropped, 0);
    // Done by hand because the fixture is set up only once for the whole table. Without it the
    // appends and events of one case would count in the next.
    TearDown();
    writers = FakeVideoWriterFactory();
    pictures.clear();
    events.clear();
  }
}

// The capture gets a picture's memory back once the writer has it: repeats of
// it are the writer's, not a picture the recorder keeps.
TEST_F(RecorderPacingTest, APictureTheWriterTookIsRepeatedByTheWriterNotHeld) {
  make(10);
  deliver({picture(100.0, 0), noPicture(100.3)});
  EXPECT_EQ(appended(), (std::vector<std::pair<int64_t, int>>{{0, 0}, {1, 0}, {2, 0}}));
  // Both gap slots went through the writer's own repeat, so the recorder did not have to offer the
  // picture again.
  EXPECT_EQ(writers.log.repeatAppends, 2);
  // The test's map, the three logged appends and the fake writer's own copy.
  EXPECT_EQ(pictures[0].use_count(), 5);
}

TEST_F(RecorderPacingTest, WithoutACompletePictureNothingStarts) {
  make(30);
  deliver({noPicture(100.0), noPicture(101.0), noPicture(101.5)});
  const auto n = counts();
  EXPECT_EQ(n.frames, 0);
  EXPECT_EQ(n.sourceFrames, 0);
  EXPECT_TRUE(writers.log.appends.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(RecorderPacingTest, TheFirstPictureEmitsStartedOnce) {
  make(60);
  deliver({noPicture(99.0), picture(100.0, 0), picture(100.5, 1), picture(101.0, 2)});
  ASSERT_EQ(events.size(), 1u);
  // The event gives the size in pixels, 640 × 400, not the 320 × 200 points that the recorder was
  // also given.
  EXPECT_EQ(events[0], (Event{{"event", "started"}, {"width", 640}, {"height", 400}, {"fps", 60}}));
  // The keys come out sorted by name, whatever order they were set in.
  EXPECT_EQ(serializeEvent(events[0]), R"({"event":"started","fps":60,"height":400,"width":640})");
}

TEST_F(RecorderPacingTest, EverySlotWaitsUpToASecondForTheWriterAndIsDroppedWhenNotTaken) {
  struct Case {
    const char* name;
    bool ready;
    bool appendSucceeds;
    std::vector<std::pair<int64_t, int>> appends;
    int64_t dropped;
  };
  const Case cases[] = {
      {"a writer that stays not ready: one drop per slot, nothing appended", false, true, {}, 4},
      {"a refused append is dropped and not retried",
       true,
       false,
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}},
       4},
      {"a ready writer takes every slot", true, true, {{0, 0}, {1, 0}, {2, 1}, {3, 2}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writers.configure = [&c](FakeVideoWriter& writer) {
      // The closure refers to c, which works because TearDown destroys the writer before the pass
      // ends.
      writer.ready = [&c] { return c.ready; };
      writer.appendSucceeds = c.appendSucceeds;
    };
    make(10);
    // These times take slots 0, 2 and 3, and slot 1 repeats picture 0, so each case deals with
    // four slots.
    deliver({picture(100.0, 0), picture(100.2, 1), picture(100.3, 2)});
    EXPECT_EQ(appended(), c.appends);
    const auto n = counts();
    EXPECT_EQ(n.dropped, c.dropped);
    // Frames count the slots that have passed, taken or not, so a dropped slot does not shift the
    // ones after it.
    EXPECT_EQ(n.frames, 4);
    EXPECT_EQ(n.sourceFrames, 3);
    // One bounded wait per slot, never a retry.
    EXPECT_EQ(writers.log.waits,
              std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(1)));
    // "started" does not depend on the first slot being taken.
    EXPECT_EQ(events.size(), 1u);
    TearDown();
    writers = FakeVideoWriterFactory();
    pictures.clear();
    events.clear();
  }
}

TEST_F(RecorderPacingTest, AWriterThatFailedIsReportedOnceAndOnlyThen) {
  struct Case {
    const char* name;
    VideoWriterStatus status;
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"failed: its error, once", VideoWriterStatus::failed, {"No space left on device"}},
      {"cancelled: nothing", VideoWriterStatus::cancelled, {}},
      {"still writing: nothing", VideoWriterStatus::writing, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writers.configure = [&c](FakeVideoWriter& writer) {
      // A writer that is never ready makes each slot a drop, and the writer's status then decides
      // whether that is reported.
      writer.ready = [] { return false; };
      writer.currentStatus = c.status;
      // The error is set in all three cases, so only the status can make the difference.
      writer.failure = Error{"No space left on device"};
    };
    make(10);
    std::vector<std::string> reported;
    recorder->onWriterError = [&](const Error& error) { reported.push_back(error.message); };
    deliver({picture(100.0, 0), picture(100.2, 1), noPicture(100.5)});
    EXPECT_EQ(reported, c.reported);
    // Slot 0, then 1 and 2, then 3 and 4 are lost. These are five drops, yet a failed writer is
    // reported once.
    EXPECT_EQ(counts().dropped, 5);
    TearDown();
    writers = FakeVideoWriterFactory();
    pictures.clear();
    events.clear();
  }
}

TEST_F(RecorderPacingTest, AppendOffersThePictureForItsSlot) {
  make(24);
  // Called directly with a slot far from the start, this shows that the slot number reaches the
  // writer as given, without pacing in between.
  recorder->frameQueue.sync([&] { recorder->append(pixels(7), 41); });
  ASSERT_EQ(writers.log.appends.size(), 1u);
  EXPECT_EQ(writers.log.appends[0].buffer, pixels(7));
  EXPECT_EQ(writers.log.appends[0].slot, 41);
}

TEST_F(RecorderPacingTest, StreamErrorsGoToTheCallbackWhenThereIsOne) {
  make(30);
  // No callback is set yet, so this error goes nowhere and the call simply returns; it is not kept
  // for a callback set later, as the count of 2 below shows.
  recorder->captureEnded(Error{"no callback yet"});

  std::vector<Error> seen;
  recorder->onStreamError = [&](const Error& error) { seen.push_back(error); };
  recorder->captureEnded(Error{"The display went away."});
  // Stream errors are passed on each time, unlike writer errors, which are reported once.
  recorder->captureEnded(Error{"again"});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, "The display went away.");
  EXPECT_EQ(seen[1].message, "again");
}

}  // namespace
}  // namespace vesk
