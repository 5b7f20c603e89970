/*
 * Slots go out lowest first and come back through the deleter of the loan. The pool and its loans
 * share one Slots block, whose mutex guards the lent flags once loans exist.
 */
#include "capture/buffer_pool.h"

#include <algorithm>
#include <numeric>

namespace vesk {

BufferPool::BufferPool(std::size_t slots) : slots_(std::make_shared<Slots>()) {
  slots_->lent.assign(slots, false);
  // Never resized after this, because loans point into the vector.
  slots_->indices.resize(slots);
  std::iota(slots_->indices.begin(), slots_->indices.end(), std::size_t{0});
}

BufferPool::Loan BufferPool::lend() {
  std::lock_guard lock(slots_->mutex);
  for (std::size_t i = 0; i < slots_->lent.size(); ++i) {
    if (slots_->lent[i]) continue;
    slots_->lent[i] = true;
    // A high-water mark: lending slots 0 and 1, then returning both, leaves it at 2.
    slots_->used = std::max(slots_->used, i + 1);
    // The deleter holds the slots, so a loan outliving the pool stays sound.
    return Loan(&slots_->indices[i], [slots = slots_](const std::size_t* index) {
      std::lock_guard lock(slots->mutex);
      slots->lent[*index] = false;
    });
  }
  return nullptr;
}

std::size_t BufferPool::used() const {
  std::lock_guard lock(slots_->mutex);
  return slots_->used;
}

std::size_t BufferPool::available() const {
  std::lock_guard lock(slots_->mutex);
  std::size_t free = 0;
  for (bool lent : slots_->lent) free += lent ? 0 : 1;
  return free;
}

PictureRef lentPicture(BufferPool::Loan loan, std::shared_ptr<const void> memory,
                       const std::uint8_t* bytes, int width, int height, int stride) {
  // Members are destroyed last to first, so the reference to the memory is dropped before the slot
  // can be lent again.
  struct Held {
    BufferPool::Loan loan;
    std::shared_ptr<const void> memory;
  };
  auto picture = std::make_shared<Picture>();
  picture->width = width;
  picture->height = height;
  picture->stride = stride;
  picture->bytes = bytes;
  picture->keepAlive = std::make_shared<Held>(Held{std::move(loan), std::move(memory)});
  return picture;
}

}  // namespace vesk
