// Linked into every test program as an object of its own (a static library
// would drop it), so that it holds however the program is run: by the test
// command, by ctest or by hand. GTK's accessibility is off in the test
// processes and in the programs they start: no test reads a window through
// AT-SPI (views are found by our own toolkit's accessibility identifiers),
// and with no session bus GTK takes the accessibility bus named on the
// display's root window (AT_SPI_BUS), left there by a bus that another
// test's program started and that ended with it; registering on it fails
// and GTK leaks its record of the attempt, past the leak suppressions (the
// leak's stack stops at g_malloc). A run that sets GTK_A11Y keeps its own.
#include <cstdlib>

namespace {

const bool accessibilityOff = [] {
    setenv("GTK_A11Y", "none", 0);
    return true;
}();

} // namespace
