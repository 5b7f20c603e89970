#pragma once
// For threads that wake often to do a little work on time.

namespace vesk {

// Asks the kernel to run the calling thread soon after it wakes even while
// other threads keep the processors busy, by giving it a short scheduler time
// slice (EEVDF, Linux 6.12 and later). Best effort: where the kernel does not
// offer it or refuses, nothing changes.
void requestShortTimeSlice();

// Makes the calling thread, and the threads it starts from now on, yield to
// the process's other threads when the processors are busy, by raising its
// nice value by `steps`. For bulk work that may fall behind for a while, so
// that threads working on a deadline keep theirs. Best effort, like above.
void lowerThreadPriority(int steps);

}  // namespace vesk
