// A library built without the sanitizer that copies memory it is handed, as
// cairo copies the pixels of an image in shared memory: its own loads go
// unseen, and the copy is seen in the sanitizer's memcpy, called from here.
// The stack-marking check (StackMarkingRaceCheck.cpp) reads through it.
#include <cstddef>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void stackMarkingLibraryCopy(void* to, const void* from,
                                                                               std::size_t size) {
    std::memcpy(to, from, size);
}
