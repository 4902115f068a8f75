#pragma once

#include "shell/ShellConfiguration.h"

namespace quoravel::shell {

// The program: builds the application (ShellApplication) over
// `configuration`, shows its key window in a GTK window, and runs the main
// loop until the program is asked to close: its window closed or destroyed
// from outside, SIGINT, SIGTERM or SIGHUP (unless SIGHUP was ignored when
// the program started, as `nohup` leaves it: it then stays ignored). Should
// the display go away meanwhile, the program closes without it and the
// process ends there, with status 1, never returning; a close held up on
// the way ends 10 s after the loss all the same. The first command-line argument, when
// given, is a link to open (checked like any link from outside). The
// environment variable QUORAVEL_FIRST_FRAME_EXIT, when set, ends the run
// once the first frame with the root container is drawn, saying "first frame"
// on standard output first (start-up timing).
// Returns the process's exit status; a missing display is reported on
// standard error. Main thread; blocks for the run.
int runShell(int argc, char** argv, ShellConfiguration configuration);

} // namespace quoravel::shell
