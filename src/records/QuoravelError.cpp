#include "records/QuoravelError.h"

namespace quoravel {

platform::Error QuoravelError::unknown() { return platform::Error("com.quoravel.error.Unknown", 999); }

platform::Error QuoravelError::HTTP::noData() { return platform::Error("com.quoravel.HTTP.NoData", 320); }

platform::Error QuoravelError::HTTP::noSuchURL() { return platform::Error("com.quoravel.HTTP.NoSuchURL", 321); }

platform::Error QuoravelError::JSON::failedToCast(std::string detail) {
    return platform::Error("com.quoravel.JSON.FailedToCast", 420, std::move(detail));
}

} // namespace quoravel
