#include "logging/LogUploader.h"

namespace quoravel {

UploadOutcome LogUploader::outcomeForStatus(long httpStatus) {
    return httpStatus >= 200 && httpStatus < 300 ? UploadOutcome::Accepted : UploadOutcome::Failed;
}

} // namespace quoravel
