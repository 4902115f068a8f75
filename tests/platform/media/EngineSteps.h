#pragma once

// Steps of the engine a test makes certain, rather than waiting for the
// machine to take them in that order. This test program's own
// mpv_get_property_async, mpv_command_async and mpv_hook_continue stand
// before libmpv's and pass every call on; each step below is taken once,
// when asked for, and the calls are left alone otherwise. Main thread.
namespace quoravel::test::engineSteps {

// The next `count` asks of the engine for the format it opened fail, as
// they do when its event queue is full; counted afresh.
void failFormatAsks(int count);
int formatAsksFailed();

// The next load goes to the engine only once it has taken every request
// sent before it and is paused: one that holds a file at its end and was
// told to play on there pauses itself again, and a busy machine may let it
// do so before the load.
void holdNextLoadUntilEnginePausesItself();
// How many loads so held found the engine paused.
int loadsAfterTheEnginePausedItself();

// Once the program lets the engine go on from the next hook, the program's
// loop waits until the engine has opened its file: nothing the engine says
// meanwhile is read, as when the loop is held up on a loaded machine.
void holdLoopThroughNextOpen();
// How many opens the loop was so held through.
int opensTheLoopWaitedThrough();

} // namespace quoravel::test::engineSteps
