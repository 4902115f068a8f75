#pragma once

namespace quoravel::platform {

// Gives the pages the heap holds free back to the system, on a thread of
// its own: after a long playlist's parts are freed the allocator keeps
// hundreds of MB for itself, and giving them back (tens of ms of madvise)
// would hold up the caller's turn. A call while one is under way is folded
// into it. Any thread.
void giveFreedMemoryBack();

} // namespace quoravel::platform
