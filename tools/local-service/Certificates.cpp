/*
 * Reuses the certificates on disk while they pass their check and otherwise generates a new set in
 * the same folder.
 */
#include "Certificates.h"

namespace quoravel::localservice {

std::optional<devsupport::LoopbackCertificates> Certificates::ensure(const std::filesystem::path& folder,
                                                                     std::string& error) {
    if (auto kept = devsupport::LoopbackCertificates::in(folder); kept.usable())
        return kept;
    // A new set brings a new authority too, so clients that trusted the old one must be given this
    // one.
    auto made = devsupport::LoopbackCertificates::make(
        folder, {.organisation = "Quoravel local service",
                 .authorityName = "Quoravel Local Service Authority",
                 .authorityDays = 3650,
                 .serverDays = 825});
    if (!made) {
        error = made.error();
        return std::nullopt;
    }
    return *made;
}

} // namespace quoravel::localservice
