#include "devsupport/ChildProcess.h"

#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quoravel::devsupport {
namespace {

namespace fs = std::filesystem;

// The cache probe's summary (tools/cache-probe/summary.mjs), run with node on
// a small suite of the HTTP cache test suite's shape and a results file as
// its client writes them.
fs::path summaryScript() {
    const char* fixtures = std::getenv("QUORAVEL_TEST_RESOURCES");
    return fs::path(fixtures ? fixtures : "tests/fixtures").parent_path().parent_path() / "tools" / "cache-probe" /
           "summary.mjs";
}

// One suite of tests flagged as the suite flags them: those an intermediary
// alone is judged on, those a browser-type cache is not run on, those only a
// browser runs, and plain ones, each kind required unless said.
constexpr const char* kSuite = R"(export default [{
  name: 'Some', id: 'some',
  tests: [
    { id: 'plain-pass' },
    { id: 'plain-fail' },
    { id: 'cdn-private', cdn_only: true },
    { id: 'cdn-optimal', cdn_only: true, kind: 'optimal' },
    { id: 'not-on-browsers', browser_skip: true },
    { id: 'browser-only', browser_only: true },
    { id: 'needs-plain-fail', depends_on: ['plain-fail'] },
    { id: 'setup-failed' },
    { id: 'harness-failed' },
    { id: 'optimal-fail', kind: 'optimal' },
    { id: 'check-yes', kind: 'check' }
  ]
}]
)";

constexpr const char* kResults = R"({
  "plain-pass": true,
  "plain-fail": ["Assertion", "Response 2 does not come from cache"],
  "cdn-private": ["Assertion", "Response 2 comes from cache"],
  "cdn-optimal": ["Assertion", "Response 2 does not come from cache"],
  "not-on-browsers": ["Assertion", "Response 2 comes from cache"],
  "needs-plain-fail": ["Assertion", "Response 2 comes from cache"],
  "setup-failed": ["Setup", "Response 1 status is 400, not 200"],
  "harness-failed": false,
  "optimal-fail": ["Assertion", "Response 2 does not come from cache"],
  "check-yes": true
})";

// The tests only an intermediary is judged on, and those a browser-type
// cache is not run on, are left out of a private cache's counts, as the
// suite's own result page leaves them out for a browser; the tests only a
// browser runs stay in, untested; and a harness failure is neither passed
// nor failed.
TEST(CacheProbeSummaryTest, countsTheTestsTheSuitesOwnPageShowsForABrowserTypeCache) {
    test::TempDirectory folder;
    test::writeFile(folder / "suite/tests/index.mjs", kSuite);
    test::writeFile(folder / "results.json", kResults);
    const auto output = (folder / "summary.txt").string();
    const pid_t pid = startProgram({"node", summaryScript().string(), (folder / "suite").string(),
                                    (folder / "results.json").string()},
                                   {}, output);
    ASSERT_GT(pid, 0) << "node is installed by scripts/setup";
    ASSERT_EQ(waitForProgram(pid), 0) << test::readFile(output);
    const std::string summary = test::readFile(output);

    EXPECT_NE(summary.find("Tests that apply to a private cache: 8\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nrequired: 1 passed, 1 failed\n"), std::string::npos) << summary;
    for (const char* left : {"cdn-private", "cdn-optimal", "not-on-browsers"})
        EXPECT_EQ(summary.find(left), std::string::npos) << left << " is not counted\n" << summary;
    for (const char* listed : {"plain-fail (required)", "browser-only (required)", "needs-plain-fail (required)",
                               "setup-failed (required)", "harness-failed (required)", "optimal-fail (optimal)"})
        EXPECT_NE(summary.find(listed), std::string::npos) << listed << "\n" << summary;
    EXPECT_NE(summary.find("\nharness:\n  harness-failed (required)\n"), std::string::npos) << summary;
}

} // namespace
} // namespace quoravel::devsupport
