/*
 * Plays the server side of an X connection over a socket pair, so that client code can be tested
 * against chosen answers. One thread runs serve: it reads the set-up request, records the
 * authorization, answers or stays silent, then takes requests until the stream ends. Test threads
 * learn of its progress through fields guarded by one mutex, and each change wakes those waiting
 * on the condition variable.
 */
#include "fake_x_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace vesk::testing {
namespace {

// Rounds up to a multiple of 4, the unit in which X pads its data: 13 gives 16, 8 stays 8.
std::size_t padded(std::size_t n) { return (n + 3) / 4 * 4; }

// Appends the value's own bytes, so the type fixes the width on the wire; a wrong one shifts the
// fields after it.
template <class T>
void put(std::string& bytes, T value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// "Failed": status 0, the reason's length, protocol 11.0, then the reason in
// 4-byte units. Host byte order, which is the order xcb asks for.
std::string failedReply(const std::string& reason) {
  std::string bytes;
  put<std::uint8_t>(bytes, 0);
  put<std::uint8_t>(bytes, static_cast<std::uint8_t>(reason.size()));
  put<std::uint16_t>(bytes, 11);
  put<std::uint16_t>(bytes, 0);
  // Counts only what follows the first 8 bytes: a reason of 10 bytes is padded to 12 and counts as
  // 3.
  put<std::uint16_t>(bytes, static_cast<std::uint16_t>(padded(reason.size()) / 4));
  bytes += reason;
  bytes.resize(8 + padded(reason.size()), '\0');
  return bytes;
}

// "Success" with one 24-bit TrueColor screen of 640 × 480 and no vendor name.
std::string successReply() {
  std::string body;
  put<std::uint32_t>(body, 1);                                       // release
  put<std::uint32_t>(body, 0x00200000);                              // resource id base
  put<std::uint32_t>(body, 0x001fffff);                              // resource id mask
  put<std::uint32_t>(body, 0);                                       // motion buffer
  put<std::uint16_t>(body, 0);                                       // vendor length
  put<std::uint16_t>(body, 0xffff);                                  // maximum request length
  for (std::uint8_t b : {1, 1, 0, 0, 32, 32, 8, 255}) put(body, b);  // screens, formats, orders...
  put<std::uint32_t>(body, 0);
  for (std::uint8_t b : {24, 32, 32, 0, 0, 0, 0, 0}) put(body, b);          // the pixmap format
  for (std::uint32_t v : {0x100u, 0x20u, 0xffffffu, 0u, 0u}) put(body, v);  // root, colormap...
  for (std::uint16_t v : {640, 480, 160, 120, 1, 1}) put(body, v);          // sizes, maps
  put<std::uint32_t>(body, 0x21);                                           // root visual
  for (std::uint8_t b : {0, 0, 24, 1}) put(body, b);  // backing, save-unders, depth, depths
  for (std::uint8_t b : {24, 0}) put(body, b);        // the depth
  put<std::uint16_t>(body, 1);
  put<std::uint32_t>(body, 0);
  put<std::uint32_t>(body, 0x21);  // the visual
  for (std::uint8_t b : {4, 8}) put(body, b);
  put<std::uint16_t>(body, 256);
  for (std::uint32_t v : {0xff0000u, 0x00ff00u, 0x0000ffu, 0u}) put(body, v);
  std::string bytes;
  put<std::uint8_t>(bytes, 1);
  put<std::uint8_t>(bytes, 0);
  put<std::uint16_t>(bytes, 11);
  put<std::uint16_t>(bytes, 0);
  // The body comes to 112 bytes, so 28 units. It must stay a multiple of 4, or the division would
  // leave its last bytes out of the count.
  put<std::uint16_t>(bytes, static_cast<std::uint16_t>(body.size() / 4));
  return bytes + body;
}

constexpr std::uint8_t kGetInputFocus = 43;

}  // namespace

FakeXPeer::FakeXPeer(SetUp setUp, Requests requests, std::string reason)
    : setUp_(setUp), requests_(requests), reason_(std::move(reason)) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
    server_ = UniqueFd(ends[0]);
    client_ = UniqueFd(ends[1]);
  }
  // Started last, because serve uses the socket at once.
  thread_ = std::thread([this] { serve(); });
}

FakeXPeer::~FakeXPeer() {
  ::shutdown(server_.get(), SHUT_RDWR);
  // The shutdown ends a read the thread may be blocked in; without it the join would wait for the
  // client to close its end.
  thread_.join();
}

bool FakeXPeer::readExactly(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  // A stream socket may hand over fewer bytes than asked for, so reading goes on until all have
  // come. End of stream and errors both give false.
  while (size > 0) {
    const ssize_t n = ::read(server_.get(), bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void FakeXPeer::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, a client that has already closed its end would raise SIGPIPE here and
    // by default end the test process.
    const ssize_t n = ::send(server_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void FakeXPeer::serve() {
  std::uint8_t header[12];
  bool talking = readExactly(header, sizeof header);
  if (talking) {
    std::uint16_t nameLength, dataLength;
    std::memcpy(&nameLength, header + 6, 2);
    std::memcpy(&dataLength, header + 8, 2);
    // The client pads both strings to 4 bytes. They are read with the padding to keep the stream
    // aligned, and cut to their real lengths below.
    std::string name(padded(nameLength), '\0');
    std::string data(padded(dataLength), '\0');
    talking = readExactly(name.data(), name.size()) && readExactly(data.data(), data.size());
    std::lock_guard lock(mutex_);
    setUpRead_ = true;
    authName_ = name.substr(0, nameLength);
    authData_ = data.substr(0, dataLength);
    changed_.notify_all();
  }
  if (talking && setUp_ == SetUp::refuse) writeAll(failedReply(reason_));
  if (talking && setUp_ == SetUp::accept) writeAll(successReply());
  // Counts unanswered requests too, since the client matches a reply to its request by this
  // number. The first request is 1.
  std::uint16_t sequence = 0;
  std::uint8_t request[4];
  while (talking && readExactly(request, sizeof request)) {
    ++sequence;
    std::uint16_t words;
    std::memcpy(&words, request + 2, 2);
    // The length is in 4-byte units and includes the 4 bytes already read, so 3 means 8 more. The
    // comparison keeps a length of 0 from going negative.
    std::string rest(words > 1 ? (words - 1) * 4u : 0u, '\0');
    if (!readExactly(rest.data(), rest.size())) break;
    if (requests_ != Requests::roundTripsAnswered || request[0] != kGetInputFocus) continue;
    std::string reply(32, '\0');
    reply[0] = 1;
    std::memcpy(reply.data() + 2, &sequence, 2);
    writeAll(reply);
    std::lock_guard lock(mutex_);
    ++answered_;
    changed_.notify_all();
  }
  // Nothing more comes: the client closed or shut down its end (or we did).
  char drain[256];
  while (::read(server_.get(), drain, sizeof drain) > 0) continue;
  std::lock_guard lock(mutex_);
  clientGone_ = true;
  changed_.notify_all();
}

bool FakeXPeer::waitForSetUp(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a set-up that came earlier returns at once.
  return changed_.wait_for(lock, within, [this] { return setUpRead_; });
}

std::string FakeXPeer::authName() {
  std::lock_guard lock(mutex_);
  return authName_;
}

std::string FakeXPeer::authData() {
  std::lock_guard lock(mutex_);
  return authData_;
}

bool FakeXPeer::waitForAnswers(int n, std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  // The count runs from the start of the connection, not from this call, so n is a total.
  return changed_.wait_for(lock, within, [this, n] { return answered_ >= n; });
}

bool FakeXPeer::waitForClientGone(std::chrono::milliseconds within) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, within, [this] { return clientGone_; });
}

}  // namespace vesk::testing
