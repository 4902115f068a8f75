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

// Once the program lets the engine go on from its next preloaded hook (it
// has opened the file), the program's loop is held `seconds` more, reading
// nothing, as on a loaded machine or behind a long turn of the interface,
// and on until the engine has said `words` words at its debug level since
// (counted on a channel of the step's own), `atMostSeconds` in all.
void holdLoopAfterNextPreloadedHook(int seconds, int words = 0, int atMostSeconds = 0);
// How long the loop was last so held.
double secondsTheLoopWasHeld();
int preloadedHooksTheLoopWasHeldAfter();

// From the program's next ask for the engine's debug words on the channel
// of a master's playlist words, every word said there is lost until the
// engine has said it dropped a playlist, and the channel then says that
// words were lost, as the engine's bounded buffer does when they come
// faster than they are read. At most 10,000 words so lost.
void loseWordsThroughTheNextDrop();
// How many words were so lost.
int wordsLost();

// From the program's next ask for the engine's verbose words on that
// channel (as the engine opens a master), its first `count` words are lost
// and the channel says so, as when they come faster than they are read.
// The oldest are lost so: a drop and what comes after it are kept.
void loseTheFirstWordsOfTheNextOpen(int count);

// From the program's next ask for the engine's debug words on that
// channel, the first word said there reaches the program only once it
// asks for every word said so far (or ends the channel), as when the
// thread that reads them is held up on a loaded machine.
void holdWordsUntilAskedForAll();
int wordsHeldUntilAskedForAll();

} // namespace quoravel::test::engineSteps
