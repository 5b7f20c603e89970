// Shows raw pictures on the X screen one after another at a steady rate: the
// content of a recording whose pictures are known beforehand, so that a
// recording and the writer alone (bench_video_writer --pictures) can be
// measured on the same pictures (bench/same-pictures).
//
// DISPLAY=:N bench_replay_pictures FILE WIDTH HEIGHT RATE
//
// FILE holds raw 32-bit BGRX pictures of WIDTH × HEIGHT, one after another
// (at most 4 GiB: shared-memory offsets are 32 bits); they are put on the root
// window from the file's own pages (MIT-SHM with a passed file descriptor, no
// copy on our side), one every 1/RATE s, from the first again after the last.
// Each picture is complete on the server before the next is due. Prints
// "showing N pictures" once the first is up, then runs until killed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "bench_replay_pictures: %s\n", message.c_str());
  return 1;
}

timespec at(std::chrono::nanoseconds since) {
  return timespec{static_cast<time_t>(since.count() / 1000000000),
                  static_cast<long>(since.count() % 1000000000)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fail("usage: bench_replay_pictures FILE WIDTH HEIGHT RATE");
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const double rate = std::atof(argv[4]);
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(rate > 0)) {
    return fail("the size and the rate must be positive");
  }
  const uint64_t pictureBytes = uint64_t{4} * width * height;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat about {};
  if (fd < 0 || fstat(fd, &about) != 0) return fail(std::string("cannot read ") + argv[1]);
  const uint64_t count = static_cast<uint64_t>(about.st_size) / pictureBytes;
  if (count == 0) return fail("the file holds no picture of that size");
  if ((count - 1) * pictureBytes > UINT32_MAX) return fail("the file is larger than 4 GiB");

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) return fail("cannot connect to the X server");
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  if (screen->width_in_pixels < width || screen->height_in_pixels < height) {
    return fail("the screen is smaller than the pictures");
  }
  const xcb_shm_seg_t segment = xcb_generate_id(c);
  // The server takes the descriptor and maps the file itself, read-only.
  xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1));
  if (error) {
    std::free(error);
    return fail("the X server did not take the pictures' file (MIT-SHM 1.2)");
  }
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, screen->root, 0, nullptr);

  const auto interval = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(1.0 / rate));
  auto due = std::chrono::steady_clock::now().time_since_epoch();
  for (uint64_t n = 0;; ++n) {
    const uint64_t picture = n % count;
    xcb_shm_put_image(
        c, screen->root, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, 0,
        static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, 0, screen->root_depth,
        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, static_cast<uint32_t>(picture * pictureBytes));
    // A round trip: the picture is on the screen before the next is due.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) return fail("the X server went away");
    if (n == 0) {
      std::printf("showing %llu pictures\n", static_cast<unsigned long long>(count));
      std::fflush(stdout);
    }
    due += interval;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (due < now) due = now;  // late: the next one as soon as possible, no catching up
    const timespec wake = at(due);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
  }
}
