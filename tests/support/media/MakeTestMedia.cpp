// Makes the local service's audio and pictures for every catalogue the tests
// start it with, into the shared media folder the tests copy them from
// ($QUORAVEL_TEST_MEDIA_CACHE), all side by side. The test command runs it
// before the tests start, while the machine is otherwise idle: made by the
// first test of each program instead, beside the rest of the tests, they took
// longer than a start may. Prints each catalogue's time; fails, saying why,
// when ffmpeg fails. A catalogue a test writes that is missing here is still
// made by its first start, which says so in the test's log.
#include "local_service/TestCatalogue.h"
#include "road/RoadCatalogue.h"
#include "road/SwitchingCatalogue.h"
#include "support/LocalServiceProcess.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace quoravel;

int main() {
    struct Entry {
        const char* name;
        nlohmann::json catalogue;
        std::string result;
        bool failed = false;
    };
    std::vector<Entry> entries = {
        {"road", test::roadCatalogue()},
        {"switching road", test::switching::catalogue()},
        {"local service", test::smallCatalogue()},
        {"local service with a long tone", test::longToneCatalogue()},
    };
    std::string base = std::filesystem::temp_directory_path() / "quoravel-test-media-XXXXXX";
    if (!::mkdtemp(base.data())) {
        std::cerr << "make_test_media: cannot make a folder in " << std::filesystem::temp_directory_path() << "\n";
        return 1;
    }
    const std::filesystem::path folder = base;
    // Far longer than making them takes on an idle machine (some 40 s with
    // eight processors); only a hang runs into it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    {
        std::vector<std::jthread> makers;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto file = folder / ("catalogue-" + std::to_string(i) + ".json");
            std::ofstream(file) << entries[i].catalogue.dump();
            makers.emplace_back([&entry = entries[i], file, deadline] {
                const auto began = std::chrono::steady_clock::now();
                auto made = test::LocalServiceProcess::makeSharedMedia(file, deadline);
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
                if (!made) {
                    entry.failed = true;
                    entry.result = made.error();
                } else if (*made == test::LocalServiceProcess::MediaMade::Made) {
                    entry.result = "made in " + std::to_string(seconds) + " s";
                } else {
                    entry.result = "made before";
                }
                if (auto shared = test::LocalServiceProcess::sharedMedia(file))
                    entry.result += " (" + shared->filename().string() + ")";
            });
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    bool failed = false;
    for (const auto& entry : entries) {
        std::cout << "-- media for the " << entry.name << " catalogue: " << entry.result << "\n";
        failed = failed || entry.failed;
    }
    if (failed)
        std::cout << "-- the local service's media could not be made: why is said above\n";
    return failed ? 1 : 0;
}
