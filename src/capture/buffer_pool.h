#pragma once
// A fixed number of reusable picture memories ("slots"), each lent to one
// holder at a time. A capture keeps as many pictures out as it has slots and
// skips a picture when every slot is lent, instead of allocating more.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/picture.h"

namespace vesk {

class BufferPool {
 public:
  // A lent slot: points at the slot's index and gives the slot back when the
  // last copy is gone, on whichever thread drops it, even after the pool.
  using Loan = std::shared_ptr<const std::size_t>;

  explicit BufferPool(std::size_t slots);

  // The lowest free slot, now lent; empty when every slot is lent.
  Loan lend();

  std::size_t available() const;
  // How many slots have ever been lent: the lowest ones, as lend() goes.
  std::size_t used() const;

 private:
  struct Slots {
    mutable std::mutex mutex;
    std::vector<bool> lent;
    std::vector<std::size_t> indices;  // what each slot's loan points at
    std::size_t used = 0;
  };
  std::shared_ptr<Slots> slots_;
};

// A picture in a slot's memory: its bytes stay valid, and the slot lent, for
// as long as anyone holds the picture. `memory` owns what `bytes` points into.
PictureRef lentPicture(BufferPool::Loan loan, std::shared_ptr<const void> memory,
                       const std::uint8_t* bytes, int width, int height, int stride);

}  // namespace vesk
