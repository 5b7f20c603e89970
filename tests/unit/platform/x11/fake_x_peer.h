#pragma once
// A fake X server on one end of a socket pair, for tests of the connection
// code without a display: it reads the client's set-up request, answers it as
// told, then reads requests and answers GetInputFocus round trips, or nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace vesk::testing {

class FakeXPeer {
 public:
  enum class SetUp { none, refuse, accept };
  enum class Requests { unanswered, roundTripsAnswered };

  FakeXPeer(SetUp setUp, Requests requests = Requests::unanswered, std::string reason = {});
  // Shuts its end down and waits for its thread.
  ~FakeXPeer();
  FakeXPeer(const FakeXPeer&) = delete;
  FakeXPeer& operator=(const FakeXPeer&) = delete;

  // The client's end of the pair, once.
  UniqueFd takeClientEnd() { return std::move(client_); }

  // What the client presented in its set-up request, once it came (waits up to `within`).
  bool waitForSetUp(std::chrono::milliseconds within);
  std::string authName();
  std::string authData();
  // Waits up to `within` until at least n round trips were answered.
  bool waitForAnswers(int n, std::chrono::milliseconds within);
  // Waits up to `within` until the client's end was closed or shut down.
  bool waitForClientGone(std::chrono::milliseconds within);

 private:
  void serve();
  bool readExactly(void* data, std::size_t size);
  void writeAll(const std::string& bytes);

  const SetUp setUp_;
  const Requests requests_;
  const std::string reason_;
  UniqueFd server_;
  UniqueFd client_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool setUpRead_ = false;
  std::string authName_;
  std::string authData_;
  int answered_ = 0;
  bool clientGone_ = false;

  std::thread thread_;
};

}  // namespace vesk::testing
