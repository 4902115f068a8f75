#pragma once

namespace quoravel {

class BaseLogger;

// Told of each finished upload of a logger, on a later turn of the main run
// loop. Held weakly by the logger.
class LoggerDelegate {
public:
    virtual ~LoggerDelegate() = default;
    virtual void loggerDidUploadLogs(BaseLogger& logger) = 0;
    virtual void loggerDidFailToUploadLogs(BaseLogger& logger) = 0;
};

} // namespace quoravel
