// Linked into every test program as an object of its own (a static library
// would drop it). The tests serve their audio from loopback servers over
// plain HTTP; the program itself plays stream URLs only over https or its
// streaming scheme. A test of that rule sets the program's own choice again
// for as long as it runs.
#include "platform/media/MediaItem.h"

namespace {

const bool loopbackStreamsAllowed = [] {
    quoravel::platform::MediaItem::setStreamSourcesForTesting(
        quoravel::platform::MediaItem::StreamSources::AlsoPlainHttpToLoopback);
    return true;
}();

} // namespace
