/*
 * Checks what is read from a stream buffer's metadata, and how cursor readings become points in
 * the display layout. A buffer can yield a picture, a cursor reading, both or neither,
 * independently of each other. The cursor tracker needs both a placed area and a reading before it
 * gives a position.
 */
#include "platform/pipewire/stream_buffer.h"

#include <gtest/gtest.h>

#include "platform/pipewire/stream_cursor.h"

namespace vesk {
namespace {

struct BufferCase {
  const char* what;
  BufferMeta meta;
  std::optional<PixelRect> picture;
  // An empty outer value means the buffer said nothing about the cursor; a set outer with an empty
  // inner one means the pointer is off the area.
  std::optional<std::optional<Point>> cursor;  // outer: a reading at all
};

TEST(StreamBufferTest, PicturesCursorUpdatesAndCrops) {
  const std::vector<BufferCase> cases = {
      {"a whole picture without cursor metadata",
       {4096, false, {}, {}},
       PixelRect{0, 0, 64, 32},
       {}},
      {"a cursor-only update: an empty chunk",
       {0, false, {}, CursorMeta{1, 10, 20}},
       {},
       std::optional<Point>(Point{10, 20})},
      {"a picture with the pointer off the area (id 0)",
       {4096, false, {}, CursorMeta{0, 5, 5}},
       PixelRect{0, 0, 64, 32},
       std::optional<Point>()},
      {"a corrupted picture is not taken, its cursor is",
       {4096, true, {}, CursorMeta{3, -4, 7}},
       {},
       std::optional<Point>(Point{-4, 7})},
      {"a window's crop", {4096, false, PixelRect{8, 4, 20, 10}, {}}, PixelRect{8, 4, 20, 10}, {}},
      {"a crop reaching out of the buffer is ignored",
       {4096, false, PixelRect{50, 0, 20, 10}, {}},
       PixelRect{0, 0, 64, 32},
       {}},
      {"an empty crop is ignored",
       {4096, false, PixelRect{0, 0, 0, 0}, {}},
       PixelRect{0, 0, 64, 32},
       {}},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share a 64 by 32 buffer, so the crop at x 50 with width 20 would end at 70 and the
    // whole picture is expected instead.
    BufferReading reading = readBuffer(c.meta, 64, 32);
    EXPECT_EQ(reading.picture, c.picture);
    // Asserted first, because the reading is dereferenced below.
    ASSERT_EQ(reading.cursor.has_value(), c.cursor.has_value());
    if (c.cursor) {
      EXPECT_EQ(reading.cursor->position, *c.cursor);
    }
  }
}

TEST(StreamCursorTest, GlobalPointsThroughTheFilmedArea) {
  StreamCursor cursor;
  EXPECT_EQ(cursor.position(), std::nullopt);
  // A 2x display at 1920,0 in the layout: 200 stream pixels are 100 points.
  cursor.placeArea(Point{1920, 0}, 2);
  EXPECT_EQ(cursor.position(), std::nullopt);
  // Stream pixels are divided by the scale and added to the area's origin: 1920 + 200 / 2 = 2020,
  // and 51 / 2 = 25.5 keeps its fraction.
  cursor.see(CursorReading{Point{200, 51}});
  EXPECT_EQ(cursor.position(), (Point{2020, 25.5}));
  cursor.see(CursorReading{std::nullopt});  // off the area
  EXPECT_EQ(cursor.position(), std::nullopt);
  cursor.see(CursorReading{Point{0, 0}});
  EXPECT_EQ(cursor.position(), (Point{1920, 0}));
  cursor.forget();
  EXPECT_EQ(cursor.position(), std::nullopt);
  cursor.see(CursorReading{Point{4, 4}});
  cursor.placeArea(Point{0, 0}, 1);  // another area: the old reading is not its own
  EXPECT_EQ(cursor.position(), std::nullopt);
}

}  // namespace
}  // namespace vesk
