/*
 * Checks how the container makes, shares and refuses objects, using small structs that point to
 * each other the way services do. Assemblies register factories while an Assembler is created, and
 * nothing is made until something is resolved. A factory then asks the container it is handed for
 * its own dependencies, so one resolve call works down the whole graph. The client and player
 * assemblies write to a trace vector owned by the fixture, which shows what ran and in what order.
 * Failures come back as a Result, except from required, which ends the process.
 */
#include "platform/services/Assembler.h"
#include "platform/services/Container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quoravel::platform;

namespace {

// Small stand-ins shaped like the program's services.
struct RestClient {};
struct Fetcher {
    std::shared_ptr<RestClient> client;
};
struct Logger {
    std::shared_ptr<RestClient> client;
};
struct LocalPlayer {
    std::shared_ptr<Logger> logger;
};
// Reaches a logger in two ways, directly and through local, which lets a test see whether one
// resolution shares it.
struct Facade {
    std::shared_ptr<LocalPlayer> local;
    std::shared_ptr<Logger> logger;
};
struct Player {
    std::shared_ptr<Facade> facade;
    std::shared_ptr<Fetcher> fetcher;
};
// Holds the fetcher that its player also holds, so the two pointers can be compared to show that
// container scope gives one object.
struct Manager {
    std::shared_ptr<Player> player;
    std::shared_ptr<Fetcher> fetcher;
};
struct Bridge {
    // Counts up from 1 for bridges made by RuntimeAssembly; the named ones in the key test use
    // negative numbers to stand apart.
    int serial;
};
struct Registrar {
    std::shared_ptr<Bridge> bridge;
    std::shared_ptr<Player> player;
};
struct Page {
    std::string module;
    std::shared_ptr<Bridge> bridge;
};
// These two have no fields: the cycle lies in their factories, which resolve each other.
struct Cyclic {};
struct CyclicPartner {};

// Hands a failure back as a Result, where required would end the process. A factory using it can
// pass the error up to its caller.
template <class T>
Result<std::shared_ptr<T>> need(Container& c) {
    return c.resolve<T>();
}

// The factories capture this and run long after assemble has returned, so the assembly and the
// vector behind trace_ must live for as long as anything can still be resolved.
class ClientAssembly : public Assembly {
public:
    explicit ClientAssembly(std::vector<std::string>& trace) : trace_(trace) {}
    void assemble(Container& c) override {
        trace_.push_back("client.assemble");
        c.registerFactory<RestClient>([this](Container&) {
             trace_.push_back("make RestClient");
             return std::make_shared<RestClient>();
         }).inObjectScope(ObjectScope::Container);
        // Shows the factory form that returns a Result: an error in getting the client is returned
        // as it is and no Fetcher is made. The factories in PlayerAssembly use required instead
        // and return a plain pointer.
        c.registerFactory<Fetcher>([this](Container& r) -> Result<std::shared_ptr<Fetcher>> {
             trace_.push_back("make Fetcher");
             auto client = need<RestClient>(r);
             if (!client)
                 return std::unexpected(client.error());
             return std::make_shared<Fetcher>(Fetcher{*client});
         }).inObjectScope(ObjectScope::Container);
    }
    void loaded(Container&) override { trace_.push_back("client.loaded"); }

private:
    std::vector<std::string>& trace_;
};

class PlayerAssembly : public Assembly {
public:
    explicit PlayerAssembly(std::vector<std::string>& trace) : trace_(trace) {}
    void assemble(Container& c) override {
        trace_.push_back("player.assemble");
        // No scope is given here or for LocalPlayer and Facade, so they get the default: one
        // object shared within a top-level resolution and a new one for the next.
        c.registerFactory<Logger>([this](Container& r) {
            trace_.push_back("make Logger");
            return std::make_shared<Logger>(Logger{r.required<RestClient>()});
        });
        c.registerFactory<LocalPlayer>([this](Container& r) {
            trace_.push_back("make LocalPlayer");
            return std::make_shared<LocalPlayer>(LocalPlayer{r.required<Logger>()});
        });
        c.registerFactory<Facade>([this](Container& r) {
            trace_.push_back("make Facade");
            auto local = r.required<LocalPlayer>();
            // The logger was already made for the local player in this same resolution, so this
            // returns that one and adds no second "make Logger" to the trace.
            return std::make_shared<Facade>(Facade{local, r.required<Logger>()});
        });
        c.registerFactory<Player>([this](Container& r) {
             trace_.push_back("make Player");
             // Resolved before the fetcher on purpose: the expected trace has the client made
             // under Logger. With the two swapped, "make Fetcher" and "make RestClient" would come
             // before "make Facade".
             auto facade = r.required<Facade>();
             return std::make_shared<Player>(Player{facade, r.required<Fetcher>()});
         }).inObjectScope(ObjectScope::Container);
        // Writes nothing to the trace, so making a manager leaves the number of entries unchanged.
        c.registerFactory<Manager>([](Container& r) {
             auto player = r.required<Player>();
             return std::make_shared<Manager>(Manager{player, r.required<Fetcher>()});
         }).inObjectScope(ObjectScope::Container);
    }
    void loaded(Container&) override { trace_.push_back("player.loaded"); }

private:
    std::vector<std::string>& trace_;
};

class RuntimeAssembly : public Assembly {
public:
    void assemble(Container& c) override {
        // Each run of the factory raises the count, so a new serial means a new bridge. The
        // counter lives in the assembly, which must outlast the factory.
        c.registerFactory<Bridge>([this](Container&) { return std::make_shared<Bridge>(Bridge{++bridges_}); });
        c.registerFactory<Registrar>([](Container& r) {
            auto bridge = r.required<Bridge>();
            return std::make_shared<Registrar>(Registrar{bridge, r.required<Player>()});
        });
        // A factory of pages that takes its module name.
        c.registerFactory<Page, std::string>([](Container& r, const std::string& module) {
            return std::make_shared<Page>(Page{module, r.required<Bridge>()});
        });
    }
    int bridges_ = 0;
};

class ContainerTest : public ::testing::Test {
protected:
    // Uses EXPECT because GoogleTest's ASSERT macros work just in functions returning void. Each
    // call makes new assemblies and a new container, but they share the fixture's trace.
    std::unique_ptr<Assembler> assemble() {
        auto made = Assembler::create({std::make_shared<ClientAssembly>(trace), std::make_shared<PlayerAssembly>(trace),
                                       std::make_shared<RuntimeAssembly>()});
        EXPECT_TRUE(made) << made.error().text();
        return std::move(*made);
    }
    // A member of the fixture, so it outlives the assembler that each test holds as a local and
    // whose assemblies keep a reference to it.
    std::vector<std::string> trace;
};

} // namespace

TEST_F(ContainerTest, assembler_registersInListOrder_thenTellsEachInTheSameOrder_withoutRunningFactories) {
    auto assembler = assemble();
    // Four entries for three assemblies, as RuntimeAssembly writes none. There is no "make" entry,
    // which shows that registering runs no factory.
    EXPECT_EQ(trace, (std::vector<std::string>{"client.assemble", "player.assemble", "client.loaded", "player.loaded"}));
    EXPECT_TRUE(assembler->resolver().isRegistered(typeid(Player)));
    // The argument types are part of the key, given as a tuple; the empty braces stand for no
    // name. Page is registered with a string argument, so asking without one finds nothing.
    EXPECT_TRUE(assembler->resolver().isRegistered(typeid(Page), {}, typeid(std::tuple<std::string>)));
    EXPECT_FALSE(assembler->resolver().isRegistered(typeid(Page)));
}

TEST_F(ContainerTest, assembler_listWithAMissingAssembly_failsBeforeAnyAssemblyRuns) {
    // The null comes after a good assembly. Had the list been checked while it was being run, the
    // trace would already hold "client.assemble".
    auto made = Assembler::create({std::make_shared<ClientAssembly>(trace), nullptr});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, Assembler::MissingAssembly);
    EXPECT_TRUE(trace.empty());
}

TEST_F(ContainerTest, containerScope_givesOneObject_andFirstResolutionMakesTheGraphInDependencyOrder) {
    auto assembler = assemble();
    auto& c = assembler->resolver();
    // Drops the four entries left by assembling, so that what follows is the factories alone.
    trace.clear();
    auto player = c.required<Player>();
    // Each factory writes its entry before asking for dependencies, so the order runs from the
    // outside in. Logger is asked for twice and RestClient twice, by Logger and Fetcher, yet each
    // appears once: the first is shared within the resolution, the second by container scope.
    EXPECT_EQ(trace, (std::vector<std::string>{"make Player", "make Facade", "make LocalPlayer", "make Logger",
                                               "make RestClient", "make Fetcher"}));
    EXPECT_EQ(c.required<Player>(), player);
    auto manager = c.required<Manager>();
    EXPECT_EQ(manager->player, player);
    EXPECT_EQ(manager->fetcher, player->fetcher);
    EXPECT_EQ(player->fetcher->client, c.required<RestClient>());
    EXPECT_EQ(trace.size(), 6u) << "nothing made twice";
}

TEST_F(ContainerTest, perResolutionScope_sharesWithinOneResolution_andIsNewAtEachTopLevelResolution) {
    auto assembler = assemble();
    auto& c = assembler->resolver();
    auto player = c.required<Player>();
    // The facade and the local player were made in one resolution: one logger.
    EXPECT_EQ(player->facade->logger, player->facade->local->logger);

    // Both bridges are kept alive, so different addresses do mean different objects. The player's
    // graph has no bridge, so the serials are 1 and 2, and the registrar's below is 3.
    auto first = c.required<Bridge>();
    auto second = c.required<Bridge>();
    EXPECT_NE(first, second);
    // A registrar's own resolution makes its own bridge.
    auto registrar = c.required<Registrar>();
    EXPECT_NE(registrar->bridge, first);
    EXPECT_NE(registrar->bridge, second);
    // A container-scoped object stays the same even when it is reached from another resolution.
    EXPECT_EQ(registrar->player, player);
}

TEST_F(ContainerTest, transientScope_isNewEvenWithinOneResolution) {
    Container c;
    struct Part {};
    struct Whole {
        std::shared_ptr<Part> a, b;
    };
    // With the default scope both requests in the factory below would get the same part, as the
    // two loggers do in the test above.
    c.registerFactory<Part>([](Container&) { return std::make_shared<Part>(); }).inObjectScope(ObjectScope::Transient);
    c.registerFactory<Whole>([](Container& r) {
        return std::make_shared<Whole>(Whole{r.required<Part>(), r.required<Part>()});
    });
    auto whole = c.required<Whole>();
    EXPECT_NE(whole->a, whole->b);
}

TEST_F(ContainerTest, factoriesWithArguments_andNames_areSeparateKeys) {
    auto assembler = assemble();
    auto& c = assembler->resolver();
    // The argument type is spelled out because it is part of the key: deduced from the literal it
    // would not be std::string, the type Page was registered with.
    auto root = c.resolve<Page, std::string>("RootPage");
    ASSERT_TRUE(root) << root.error().text();
    EXPECT_EQ((*root)->module, "RootPage");
    EXPECT_NE((*root)->bridge, (c.required<Page, std::string>("Other")->bridge));

    // Has the same type as the bridge from RuntimeAssembly but a name as well, so both
    // registrations stand side by side and the unnamed one still gives a positive serial.
    c.registerNamed<Bridge>("debug", [](Container&) { return std::make_shared<Bridge>(Bridge{-1}); });
    EXPECT_EQ((*c.resolveNamed<Bridge>("debug"))->serial, -1);
    EXPECT_NE((*c.resolve<Bridge>())->serial, -1);
    // A later registration under a key replaces the earlier one.
    c.registerNamed<Bridge>("debug", [](Container&) { return std::make_shared<Bridge>(Bridge{-2}); });
    EXPECT_EQ((*c.resolveNamed<Bridge>("debug"))->serial, -2);
}

TEST_F(ContainerTest, failures_areReportedWithTheTypesName) {
    struct Missing {};
    struct NeedsMissing {};
    struct Broken {};
    struct Failing {};
    Container c;
    c.registerFactory<NeedsMissing>([](Container& r) -> Result<std::shared_ptr<NeedsMissing>> {
        auto missing = r.resolve<Missing>();
        if (!missing)
            return std::unexpected(missing.error());
        return std::make_shared<NeedsMissing>();
    });
    // Returns a null pointer without an error. The container must turn that into a failure, so
    // callers are not handed a success with nothing in it.
    c.registerFactory<Broken>([](Container&) { return std::shared_ptr<Broken>(); });
    c.registerFactory<Failing>([](Container&) -> Result<std::shared_ptr<Failing>> {
        // This domain and code do not reach the caller: the container reports its own domain and
        // FactoryFailed, and keeps the text in the description.
        return makeError("com.quoravel.DataCache", 5, "cannot create the cache directory");
    });

    struct Case {
        // A pointer to void lets results for different types stand in one table; the checks read
        // nothing but the error.
        Result<std::shared_ptr<void>> result;
        long code;
        std::vector<std::string> mentions;
    };
    // NeedsMissing passes on the container's own error, so the code stays NotRegistered and the
    // description gains who needed the type. An error from elsewhere, as in Failing, becomes
    // FactoryFailed.
    Case cases[] = {
        {c.resolve<Missing>(), Container::NotRegistered, {"Missing"}},
        {c.resolve<NeedsMissing>(), Container::NotRegistered, {"Missing", "needed by", "NeedsMissing"}},
        {c.resolve<Broken>(), Container::FactoryFailed, {"Broken", "no object"}},
        {c.resolve<Failing>(), Container::FactoryFailed, {"Failing", "cannot create the cache directory"}},
        // Registered without arguments only.
        {c.resolve<Broken, int>(3), Container::NotRegistered, {"Broken"}},
    };
    for (const auto& test : cases) {
        ASSERT_FALSE(test.result);
        EXPECT_EQ(test.result.error().domain, Container::ErrorDomain);
        EXPECT_EQ(test.result.error().code, test.code);
        for (const auto& word : test.mentions)
            EXPECT_NE(test.result.error().description.find(word), std::string::npos)
                << test.result.error().description << " lacks " << word;
    }
}

TEST_F(ContainerTest, dependencyCycle_isReportedWithItsPath_insteadOfRecursing) {
    Container c;
    int made = 0;
    c.registerFactory<Cyclic>([&](Container& r) -> Result<std::shared_ptr<Cyclic>> {
        ++made;
        auto partner = r.resolve<CyclicPartner>();
        if (!partner)
            return std::unexpected(partner.error());
        return std::make_shared<Cyclic>();
    });
    // Container scope matters here: an object kept from the failed attempt would be returned by
    // the next resolution, and the last check would no longer see a cycle.
    c.registerFactory<CyclicPartner>([&](Container& r) -> Result<std::shared_ptr<CyclicPartner>> {
        ++made;
        auto back = r.resolve<Cyclic>();
        if (!back)
            return std::unexpected(back.error());
        return std::make_shared<CyclicPartner>();
    }).inObjectScope(ObjectScope::Container);

    auto resolved = c.resolve<Cyclic>();
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code, Container::DependencyCycle);
    // The arrow belongs to the text searched for: "Cyclic" alone would also match inside
    // "CyclicPartner".
    EXPECT_NE(resolved.error().description.find("Cyclic -> ") , std::string::npos) << resolved.error().description;
    EXPECT_NE(resolved.error().description.find("CyclicPartner -> "), std::string::npos);
    // Each factory ran once. The second request for Cyclic, made while the first was still under
    // way, was refused before its factory could run again.
    EXPECT_EQ(made, 2);
    // Nothing half-made was kept: the next attempt fails the same way.
    EXPECT_EQ(c.resolve<CyclicPartner>().error().code, Container::DependencyCycle);
}

TEST_F(ContainerTest, requiredResolutionOfAMissingService_endsTheProcessNamingIt) {
    struct Unregistered {};
    Container c;
    // GoogleTest runs the statement in a child process and matches the pattern against its error
    // output, so the test itself goes on. The ".*" leaves room for whatever is printed in front of
    // the type's name.
    EXPECT_DEATH(c.required<Unregistered>(), "Fatal error: cannot resolve .*Unregistered");
}
