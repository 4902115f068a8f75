#include "PageHostFixture.h"

#include "platform/foundation/Paths.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

namespace quoravel {
namespace {

// The local service's own pages (tools/local-service/pages) run in the web
// page host: every bridge call they make must name a handler that a web
// page has, or their buttons silently do nothing.
class LocalServicePagesTest : public test::PageHostFixture {
protected:
    // Beside the program's resources in the source tree.
    static std::filesystem::path pagesFolder() {
        std::error_code error;
        auto resources = std::filesystem::canonical(platform::Paths::resourcesDirectory(), error);
        return resources.parent_path() / "tools" / "local-service" / "pages";
    }

    // The handler names a page's script sends to: `handlerName: 'x'` and
    // the pages' own `send('x', ...)` helper.
    static std::set<std::string> calledHandlers(const std::string& html) {
        std::set<std::string> names;
        static const std::regex call(R"((?:handlerName\s*:\s*|\bsend\(\s*)'([A-Za-z_]+)')");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), call); it != std::sregex_iterator(); ++it)
            names.insert((*it)[1].str());
        return names;
    }
};

TEST_F(LocalServicePagesTest, everyPage_callsOnlyHandlersThatWebPagesRegister) {
    servePage("/page/", "<html><body></body></html>");
    auto page = makePage(serviceUrl("/page/"));
    show(page);
    ASSERT_TRUE(page->bridge());

    int pagesWithCalls = 0;
    ASSERT_TRUE(std::filesystem::is_directory(pagesFolder())) << pagesFolder();
    for (const auto& entry : std::filesystem::directory_iterator(pagesFolder())) {
        if (entry.path().extension() != ".html")
            continue;
        std::ifstream in(entry.path());
        std::string html((std::istreambuf_iterator<char>(in)), {});
        auto names = calledHandlers(html);
        if (!names.empty())
            ++pagesWithCalls;
        for (const auto& name : names)
            EXPECT_TRUE(page->bridge()->handler(name)) << entry.path().filename() << " calls \"" << name
                                                        << "\", which web pages do not have";
    }
    // welcome, help and setwave talk to the app.
    EXPECT_GE(pagesWithCalls, 3);
}

} // namespace
} // namespace quoravel
