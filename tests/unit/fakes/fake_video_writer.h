#pragma once
// A video writer that records what the recorder asks of it and answers as a
// test tells it to.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/video_writer.h"

namespace vesk {

// What a fake writer was asked, kept by the test so that it outlives the writer.
struct FakeWriterLog {
  struct Append {
    PictureRef buffer;
    int64_t slot;
  };
  std::vector<VideoSettings> asked;       // every configure call's settings
  std::optional<VideoSettings> settings;  // the settings taken
  std::vector<std::chrono::milliseconds>
      waits;                    // how long each readiness check could wait, in order
  std::vector<Append> appends;  // appendRepeat's too, with the picture it repeats
  int repeatAppends = 0;        // appendRepeat calls
  int startWritingCalls = 0;
  int markedFinished = 0;
  int finishWritingCalls = 0;
  int cancelled = 0;
  std::vector<std::string>* calls = nullptr;  // a shared log of call names, when set
};

class FakeVideoWriter final : public VideoWriter {
 public:
  explicit FakeVideoWriter(FakeWriterLog& log) : log_(log) {}

  // Answers.
  bool acceptsSettings = true;
  bool appendSucceeds = true;
  std::function<bool()> ready = [] { return true; };
  VideoWriterStatus currentStatus = VideoWriterStatus::writing;
  bool startWritingSucceeds = true;
  VideoWriterStatus statusAfterFinish = VideoWriterStatus::completed;
  std::optional<Error> failure;  // what error() reports

  bool configure(const VideoSettings& settings) override {
    log_.asked.push_back(settings);
    if (acceptsSettings) log_.settings = settings;
    return acceptsSettings;
  }
  // The recorder's listener, for a test to call as the writer's thread would.
  std::function<void(int64_t)> fragmentListener;
  void setFragmentListener(std::function<void(int64_t)> listener) override {
    fragmentListener = std::move(listener);
  }
  bool startWriting() override {
    ++log_.startWritingCalls;
    note("startWriting");
    if (!startWritingSucceeds) currentStatus = VideoWriterStatus::failed;
    return startWritingSucceeds;
  }
  // Answers at once: a test's ready() stands for the state at the end of the wait.
  bool waitForRoom(std::chrono::milliseconds wait) override {
    log_.waits.push_back(wait);
    return ready();
  }
  bool append(PictureRef picture, int64_t slot) override {
    log_.appends.push_back({picture, slot});
    if (appendSucceeds) taken_ = std::move(picture);
    return appendSucceeds;
  }
  // Logged as an append of the picture taken last, which is what it stands for.
  bool appendRepeat(int64_t slot) override {
    ++log_.repeatAppends;
    if (!taken_) return false;
    log_.appends.push_back({taken_, slot});
    return appendSucceeds;
  }
  void markAsFinished() override {
    ++log_.markedFinished;
    note("markAsFinished");
  }
  void finishWriting(std::function<void()> completion) override {
    ++log_.finishWritingCalls;
    note("finishWriting");
    currentStatus = statusAfterFinish;
    // The completion comes on a thread of the writer's own.
    std::thread(std::move(completion)).detach();
  }
  void cancelWriting() override {
    ++log_.cancelled;
    note("cancelWriting");
    currentStatus = VideoWriterStatus::cancelled;
  }
  VideoWriterStatus status() override { return currentStatus; }
  std::optional<Error> error() override { return failure; }

 private:
  void note(const char* what) {
    if (log_.calls) log_.calls->push_back(what);
  }

  FakeWriterLog& log_;
  PictureRef taken_;  // the picture the last successful append took
};

// Hands out one FakeVideoWriter, or the error it was told to fail with.
class FakeVideoWriterFactory final : public VideoWriterFactory {
 public:
  std::optional<Error> failure;
  std::function<void(FakeVideoWriter&)> configure = [](FakeVideoWriter&) {};

  FakeWriterLog log;
  std::vector<std::filesystem::path> requestedFiles;
  std::vector<bool> fileExistedAtCreation;
  FakeVideoWriter* made = nullptr;  // owned by the recorder, if one was made

  Result<std::unique_ptr<VideoWriter>> create(const std::filesystem::path& file) override {
    requestedFiles.push_back(file);
    std::error_code ignored;
    fileExistedAtCreation.push_back(
        std::filesystem::exists(std::filesystem::symlink_status(file, ignored)));
    if (failure) return *failure;
    auto writer = std::make_unique<FakeVideoWriter>(log);
    configure(*writer);
    made = writer.get();
    return std::unique_ptr<VideoWriter>(std::move(writer));
  }
};

}  // namespace vesk
