#pragma once

#include <string>

namespace quoravel::platform {

// One failure of page script: what the engine reported, for the log and for
// the error view shown in place of the page. A plain value.
struct ScriptError {
    enum class Kind {
        // The bundle did not parse or its top level threw.
        Bundle,
        // An exception thrown by page code the runtime called.
        Exception,
        // A promise handed back to the runtime was rejected.
        RejectedPromise,
        // A script turn ran past the execution-time limit and was stopped.
        TimeLimit,
        // The pages' script grew the process past its memory budget; its
        // context was thrown away, and the bundle runs afresh in a new one.
        MemoryBudget,
    };
    Kind kind = Kind::Exception;
    std::string message;
    // The engine's backtrace, one frame a line; may be empty.
    std::string stack;
    // What the runtime was doing: "bundle", "timer", "BridgeModule.callHandler callback"...
    std::string context;

    // "<context>: <message>" and the stack, for the log.
    std::string text() const;
};

} // namespace quoravel::platform
