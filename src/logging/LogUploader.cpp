/*
 * Sorts an HTTP status into an upload outcome: 204 is Accepted, 413 TooLarge, 302 Failed.
 */
#include "logging/LogUploader.h"

namespace quoravel {

UploadOutcome LogUploader::outcomeForStatus(long httpStatus) {
    if (httpStatus == 413)
        return UploadOutcome::TooLarge;
    return httpStatus >= 200 && httpStatus < 300 ? UploadOutcome::Accepted : UploadOutcome::Failed;
}

} // namespace quoravel
