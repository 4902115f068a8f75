#include "platform/script/ScriptError.h"

namespace quoravel::platform {

std::string ScriptError::text() const {
    std::string result = context.empty() ? message : context + ": " + message;
    if (!stack.empty())
        result += "\n" + stack;
    return result;
}

} // namespace quoravel::platform
