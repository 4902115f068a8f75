#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quoravel::platform {

enum class AudioSessionCategory { Ambient, SoloAmbient, Playback, Record, PlayAndRecord };

// Why the audio route changed; the value travels as a number.
enum class AudioSessionRouteChangeReason : std::uint64_t {
    Unknown = 0,
    NewDeviceAvailable = 1,
    OldDeviceUnavailable = 2,
    CategoryChange = 3,
    Override = 4,
    WakeFromSleep = 6,
    NoSuitableRouteForCategory = 7,
    RouteConfigurationChange = 8
};

enum class AudioSessionInterruptionType : std::uint64_t { Ended = 0, Began = 1 };
enum class AudioSessionInterruptionOption : std::uint64_t { ShouldResume = 1 };

// The process's audio session. Linux has none to negotiate with, so this
// keeps the category and activation it is asked for and answers with success
// unless a test scripted a failure. Route changes and interruptions come from
// outside (a test, later the desktop integration) through `postRouteChange`
// and `postInterruption`, which post on the default notification centre with
// the shared session as the object; user-info numbers are std::uint64_t.
// Main thread only.
class AudioSession : public Object {
public:
    static constexpr const char* RouteChangeNotification = "AudioSessionRouteChangeNotification";
    static constexpr const char* RouteChangeReasonKey = "AudioSessionRouteChangeReasonKey";
    static constexpr const char* InterruptionNotification = "AudioSessionInterruptionNotification";
    static constexpr const char* InterruptionTypeKey = "AudioSessionInterruptionTypeKey";
    static constexpr const char* InterruptionOptionKey = "AudioSessionInterruptionOptionKey";
    static constexpr const char* ErrorDomain = "AudioSessionErrorDomain";
    // Posted, with the session as the object, when the output volume changes.
    static constexpr const char* OutputVolumeDidChangeNotification = "AudioSessionOutputVolumeDidChangeNotification";

    static AudioSession& sharedInstance();

    Result<void> setCategory(AudioSessionCategory category);
    Result<void> setActive(bool active);
    AudioSessionCategory category() const { return category_; }
    bool isActive() const { return active_; }

    // The level of the program's own sound, 0...1 (1 at start): every media
    // player plays at it. The desktop's media controls set it; a value out
    // of range is clamped and one that is not a number is ignored.
    double outputVolume() const { return outputVolume_; }
    void setOutputVolume(double volume);

    void postRouteChange(AudioSessionRouteChangeReason reason);
    void postInterruption(AudioSessionInterruptionType type,
                          std::optional<AudioSessionInterruptionOption> option = std::nullopt);

    // For tests: the next calls fail with this error until cleared.
    void setCategoryFailure(std::optional<Error> error) { categoryFailure_ = std::move(error); }
    void setActivationFailure(std::optional<Error> error) { activationFailure_ = std::move(error); }
    // Categories asked for, in order, including refused ones.
    const std::vector<AudioSessionCategory>& categoryRequests() const { return categoryRequests_; }
    // Back to the state at start-up.
    void reset();

private:
    AudioSessionCategory category_ = AudioSessionCategory::SoloAmbient;
    bool active_ = false;
    double outputVolume_ = 1.0;
    std::optional<Error> categoryFailure_;
    std::optional<Error> activationFailure_;
    std::vector<AudioSessionCategory> categoryRequests_;
};

} // namespace quoravel::platform
