#include "road/ProgramFixture.h"
#include "road/ProxyLog.h"

#include "support/FifoGuard.h"

namespace quoravel::test {
namespace {

// The deployment file the listener names decides where the stored login
// goes. One that could not be read was passed over without a word: the
// program came up against the built-in hosts and sent them that login.
class ProgramDeploymentTest : public ProgramFixture {};

TEST_F(ProgramDeploymentTest, deploymentNamedButUnreadable_stopsTheProgramWithOneLine_beforeAnyRequest) {
    ASSERT_TRUE(std::filesystem::exists(program())) << program() << " is built with the road's tests";
    storeProgramLogin();
    if (HasFatalFailure())
        return;
    // Every request of the program's would go through it.
    ProxyLog proxy;
    ASSERT_GT(proxy.port(), 0);
    const std::string proxyUrl = proxy.url();

    const auto folder = home / "deployments";
    std::filesystem::create_directories(folder);
    // The guard's time runs from here over every case's start, each some
    // seconds on a busy machine: it only backs up waitForEnd's own limit.
    FifoGuard fifo(folder / "fifo.json", std::chrono::seconds(240));
    std::ofstream(folder / "damaged.json") << R"({"service_hosts": {"api": "127.0.0.1:1")";
    std::ofstream(folder / "wrong.json") << R"({"service_hosts": {"api": "127.0.0.1:1/elsewhere"}})";
    struct Case {
        std::filesystem::path file;
        const char* reason;
    };
    const Case cases[] = {
        {folder / "missing.json", "there is no such file"},
        {fifo.path(), "it is not a regular file"},
        {folder / "damaged.json", "it is not valid JSON"},
        {folder / "wrong.json", "service host api is not a host or host:port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        std::filesystem::remove(home / "program-output.txt");
        // Named first, so it is the one the program finds, before the
        // fixture's own deployment.
        pid_t pid = startProgram({}, {"QUORAVEL_DEPLOYMENT=" + c.file.string(), "https_proxy=" + proxyUrl,
                                      "HTTPS_PROXY=" + proxyUrl, "no_proxy=", "NO_PROXY="});
        ASSERT_GT(pid, 0);
        auto status = waitForEnd(pid);
        ASSERT_TRUE(status.has_value()) << "still running against other hosts:\n" << programOutput();
        EXPECT_NE(*status, 0);
        const std::string output = programOutput();
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_NE(output.find(c.file.string()), std::string::npos) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_EQ(proxy.requests(), "") << output;
    }
    EXPECT_FALSE(fifo.fired());
}

} // namespace
} // namespace quoravel::test
