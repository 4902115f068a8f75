/*
 * Makes a throwaway certificate authority and server certificate for the test process and deletes
 * their folder at exit. The constructor does all the work and throws on failure, so a caller of
 * shared() gets either finished files or an exception.
 */
#include "support/TestCertificates.h"

#include "devsupport/LoopbackCertificates.h"

#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace quoravel::test {

const TestCertificates& TestCertificates::shared() {
    // A constructor that throws leaves this static unmade, so the next call tries again.
    static TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    // A fresh folder of our own: a name guessed in the shared temp folder
    // could be someone else's.
    std::string pattern = (std::filesystem::temp_directory_path() / "quoravel-test-certs-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("test certificates: cannot make a folder in " + pattern);
    folder_ = pattern;
    auto made = devsupport::LoopbackCertificates::make(folder_, {.organisation = "Quoravel tests",
                                                                 .authorityName = "Quoravel Test Authority",
                                                                 .authorityDays = 30,
                                                                 .serverDays = 30});
    if (!made)
        throw std::runtime_error("test certificates: " + made.error());
    authority_ = made->authority;
    localhost_ = {made->chain, made->privateKey};
}

TestCertificates::~TestCertificates() {
    // With an error code given, a failed removal is ignored instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

} // namespace quoravel::test
