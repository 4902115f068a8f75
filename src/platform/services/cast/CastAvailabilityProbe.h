#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastReceiver.h"

#include <functional>
#include <memory>
#include <string>

namespace quoravel::platform {

class CastTransport;
class Preferences;
struct CastEnvelope;

// Asks one receiver whether it can run one application: a short connection
// that sends CONNECT and GET_APP_AVAILABILITY and nothing else. A receiver
// whose certificate differs from its pin counts as unreachable; a receiver
// never seen before is not pinned by this question.
//
// Main thread only. `done` runs once, on a later turn of the main loop;
// destroying the probe first cancels it silently.
class CastAvailabilityProbe {
public:
    enum class Answer { Available, Unavailable, Unreachable };

    CastAvailabilityProbe(CastReceiver receiver, std::string applicationId, Duration timeout, Preferences* preferences,
                          std::function<void(Answer)> done);
    ~CastAvailabilityProbe();
    CastAvailabilityProbe(const CastAvailabilityProbe&) = delete;
    CastAvailabilityProbe& operator=(const CastAvailabilityProbe&) = delete;

private:
    void finish(Answer answer);
    void onConnected(const std::string& certificateDer);
    void onReceived(const CastEnvelope& envelope);

    CastReceiver receiver_;
    std::string applicationId_;
    Preferences* preferences_;
    std::function<void(Answer)> done_;
    std::unique_ptr<CastTransport> transport_;
    TimerHandle timer_;
};

} // namespace quoravel::platform
