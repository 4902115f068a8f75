/*
 * Exercises the file helpers on a real directory: whole-file replacement, bounded reads, opening,
 * listing, sizing, removal, setting damaged files aside, containment checks, default paths and
 * folder creation. The tests build files, links or FIFOs under the fixture's temporary directory,
 * call a helper, then check its returned value or error and what is left on disk. Errors come back
 * as values with a domain and a code, either an errno number or one of the helpers' own. Two tests
 * fork so that a file-size limit binds only the child.
 */
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "support/FifoGuard.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quoravel;
using namespace quoravel::platform;
namespace fs = std::filesystem;

namespace {

// Names in `dir` that look like our temporary siblings.
std::vector<std::string> strayTemporaries(const fs::path& dir) {
    std::vector<std::string> names;
    // Only direct entries are looked at, so a caller has to pass the folder that holds the target
    // file itself.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// Fills a string from a small multiply-and-add generator, so the same length and seed give the
// same bytes on each run. The arithmetic is unsigned and wraps by definition. The bytes may
// include NUL, which shows up code that treats content as a C string.
std::string pseudoRandomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace

class FilesTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so no test sees another's files.
    test::TempDirectory temp;
};

// The sizes go down, from 100,000 bytes to 10 to none, so that bytes of a longer old version left
// behind a shorter new one would show. Empty content must give an empty file and not an error.
TEST_F(FilesTest, writeAtomically_roundTripsAndReplacesWholeFileOwnerOnly) {
    fs::path target = temp / "state.bin";
    std::string first = pseudoRandomBytes(100'000, 1);
    std::string second = pseudoRandomBytes(10, 2);
    ASSERT_TRUE(Files::writeAtomically(target, first));
    ASSERT_EQ(Files::read(target).value(), first);
    ASSERT_TRUE(Files::writeAtomically(target, second));
    EXPECT_EQ(Files::read(target).value(), second);
    ASSERT_TRUE(Files::writeAtomically(target, ""));
    EXPECT_EQ(Files::read(target).value(), "");

    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask strips the file-type bits from st_mode and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(strayTemporaries(temp.path()).empty());
}

TEST_F(FilesTest, writeAtomically_failureIsAnErrorAndLeavesNoTemporary) {
    // A missing folder, and a folder in the way of the file.
    auto missing = Files::writeAtomically(temp / "no-such-folder" / "f", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().domain, Files::errorDomain);
    EXPECT_EQ(missing.error().code, ENOENT);

    fs::create_directory(temp / "folder");
    quoravel::test::writeFile(temp / "folder" / "inside", "keep");
    // A file can't be renamed over a folder, so this fails late, when the temporary may already
    // have been written. That is why the check for strays follows it.
    auto overFolder = Files::writeAtomically(temp / "folder", "x");
    ASSERT_FALSE(overFolder);
    EXPECT_EQ(quoravel::test::readFile(temp / "folder" / "inside"), "keep");
    EXPECT_TRUE(strayTemporaries(temp.path()).empty());
}

// A writer that dies halfway (here: killed by the file-size limit in the
// middle of its write) leaves the old file whole; its temporary file is never
// mistaken for the real one, and the next write succeeds.
TEST_F(FilesTest, writeAtomically_writerKilledHalfwayLeavesOldFileWhole) {
    fs::path target = temp / "index.json";
    ASSERT_TRUE(Files::writeAtomically(target, "old content"));
    std::string big = pseudoRandomBytes(1 << 20, 3);

    // The limit and the signal must hit a process other than the test's own. The child inherits
    // target and big through the fork.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ dumps core by default; a zero core limit keeps the child from leaving a core
        // file.
        struct rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The first write is cut short at 4096 bytes, and the attempt to write the rest raises the
        // signal. Setting the hard limit too means the child can't raise it again.
        struct rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)Files::writeAtomically(target, big);
        ::_exit(0); // not reached: SIGXFSZ ends the writer in its write
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Proves the child really died by signal. Had it reached its exit call, the checks below would
    // say nothing about an interrupted write.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    EXPECT_EQ(Files::read(target).value(), "old content");
    auto strays = strayTemporaries(temp.path());
    // A killed process can't clean up, so one temporary is expected here, holding exactly the 4096
    // bytes the limit let through.
    ASSERT_EQ(strays.size(), 1u);
    EXPECT_EQ(fs::file_size(temp / strays[0]), 4096u);

    // Run with the stray still in place, to show that a leftover temporary does not block a later
    // write.
    ASSERT_TRUE(Files::writeAtomically(target, big));
    EXPECT_EQ(Files::read(target).value(), big);
}

// Unlike the killed writer above, this one survives its failed write and so has to remove its own
// temporary.
TEST_F(FilesTest, writeAtomically_writeErrorInTheMiddleRemovesTemporary) {
    fs::path target = temp / "f";
    ASSERT_TRUE(Files::writeAtomically(target, "old"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN); // the write now fails with EFBIG instead
        // Of the 1000 bytes the first 100 are written before the error, so a partly filled
        // temporary exists when the failure is met.
        struct rlimit small{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto result = Files::writeAtomically(target, std::string(1000, 'x'));
        // A failed expectation in the child would not reach the parent's test result, so the child
        // sums up its checks in its exit status. It leaves through _exit, which runs no
        // destructors, so its copy of the fixture does not touch the directory the parent still
        // uses.
        bool asExpected = !result && result.error().code == EFBIG && strayTemporaries(temp.path()).empty();
        ::_exit(asExpected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Files::read(target).value(), "old");
}

TEST_F(FilesTest, read_refusesWhatItCannotOrShouldNotRead) {
    // A sparse file: huge by its size, nothing on disk. The limit must be
    // checked before any allocation.
    fs::path huge = temp / "huge";
    quoravel::test::writeFile(huge, "");
    // 8 GiB against a limit of 1 MiB.
    fs::resize_file(huge, 8ull << 30);
    fs::create_directory(temp / "dir");

    struct Case {
        const char* name;
        fs::path path;
        std::uint64_t limit;
        // An errno value or one of the helper's own codes; both kinds share Files::errorDomain.
        long code;
    } cases[] = {
        {"missing", temp / "missing", 1 << 20, ENOENT},
        {"directory", temp / "dir", 1 << 20, Files::notAFile},
        {"over the limit", huge, 1 << 20, Files::tooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Files::read(c.path, c.limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain, Files::errorDomain);
        EXPECT_EQ(r.error().code, c.code);
    }
    quoravel::test::writeFile(temp / "exact", std::string(10, 'a'));
    // The limit is inclusive: ten bytes pass a limit of 10 and are refused at 9, rather than being
    // cut to 9.
    EXPECT_EQ(Files::read(temp / "exact", 10).value(), std::string(10, 'a'));
    EXPECT_FALSE(Files::read(temp / "exact", 9));
}

// What sits where a file of the program's should: read and opened for
// writing alike, only a regular file is taken, and nothing waits for a
// FIFO's other end. A link is followed only when asked.
TEST_F(FilesTest, read_andOpen_takeOnlyRegularFiles_neverWaitOnAFifo_followLinksOnlyWhenAsked) {
    quoravel::test::writeFile(temp / "elsewhere" / "target", "the target's bytes");
    fs::create_symlink(temp / "elsewhere" / "target", temp / "link");
    fs::create_directory(temp / "folder");
    quoravel::test::FifoGuard fifo(temp / "fifo");
    quoravel::test::writeFile(temp / "plain", "plain bytes");

    struct Case {
        const char* name;
        fs::path path;
        // Decides only what happens to a symbolic link at the path; following links does not make
        // a FIFO acceptable.
        Files::Links links;
        std::optional<std::string> bytes; // none: refused as no file
    } cases[] = {
        {"FIFO", fifo.path(), Files::Links::NotFollowed, std::nullopt},
        {"FIFO, links followed", fifo.path(), Files::Links::Followed, std::nullopt},
        {"folder", temp / "folder", Files::Links::NotFollowed, std::nullopt},
        {"link", temp / "link", Files::Links::NotFollowed, std::nullopt},
        {"link followed", temp / "link", Files::Links::Followed, "the target's bytes"},
        {"regular file", temp / "plain", Files::Links::NotFollowed, "plain bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = Files::read(c.path, 1 << 20, c.links);
        if (c.bytes) {
            // A refusal is turned into a visible text, so a failure prints it beside the expected
            // bytes.
            EXPECT_EQ(read.value_or("(refused)"), *c.bytes);
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(Files::isNotAFile(read.error())) << read.error().text();
        }
        // A writer's open waits for a reader, a reader's for a writer.
        for (int flags : {O_RDONLY, O_WRONLY, O_RDWR | O_APPEND}) {
            auto opened = Files::openRegularFile(c.path, flags, c.links);
            EXPECT_EQ(opened.has_value(), c.bytes.has_value()) << "flags " << flags;
            if (opened) {
                // An open with O_NONBLOCK does not wait on a FIFO, but the flag would stay on the
                // descriptor. Callers expect ordinary blocking reads and writes, so it must be off
                // by the time they get it.
                EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0) << "a file's descriptor blocks as usual";
                ::close(*opened);
            } else {
                EXPECT_TRUE(Files::isNotAFile(opened.error())) << opened.error().text();
            }
        }
    }
    EXPECT_EQ(quoravel::test::readFile(temp / "elsewhere" / "target"), "the target's bytes");
    // symlink_status looks at the entry itself; the refused FIFO must still be there, not replaced
    // or removed.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo.path())));
}

// The entries are made out of name order, so a sorted result can't come from creation order. The
// file inside b-folder must not appear: four entries means the listing stays on one level.
TEST_F(FilesTest, list_givesSortedEntriesWithSizesKindsAndTimes) {
    fs::create_directory(temp / "b-folder");
    quoravel::test::writeFile(temp / "c.segment", std::string(1234, 'x'));
    quoravel::test::writeFile(temp / "a.json", "{}");
    quoravel::test::writeFile(temp / "b-folder" / "deep", std::string(99, 'y'));
    fs::create_symlink(temp / "b-folder", temp / "d-link");

    // The quarter second shows whether modification times keep their fraction.
    auto when = WallTime(std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(250));
    auto stamp = [&](const fs::path& p, WallTime t) {
        struct timespec times[2];
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        // Splits the nanosecond count into whole seconds and the rest: here 1700000000 and
        // 250000000. This holds for times from 1970 on; a negative remainder would not be a valid
        // tv_nsec.
        times[0] = times[1] = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Stamped after the content is written, since writing would set the modification time again.
    stamp(temp / "a.json", when);
    stamp(temp / "c.segment", when + std::chrono::hours(1));

    auto entries = Files::list(temp.path());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 4u);
    const auto& e = *entries;
    EXPECT_EQ(e[0].path, temp / "a.json");
    EXPECT_EQ(e[0].size, 2u);
    EXPECT_FALSE(e[0].isDirectory);
    EXPECT_EQ(e[0].modified, when);
    EXPECT_EQ(e[1].path, temp / "b-folder");
    EXPECT_TRUE(e[1].isDirectory);
    EXPECT_EQ(e[2].path, temp / "c.segment");
    EXPECT_EQ(e[2].size, 1234u);
    EXPECT_EQ(e[2].modified, when + std::chrono::hours(1));
    EXPECT_EQ(e[3].path, temp / "d-link");
    EXPECT_FALSE(e[3].isDirectory) << "links are not followed";

    auto missing = Files::list(temp / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

// Each counted file has its size in a different decimal place, 10 + 200 + 3000 = 3210, so a wrong
// total tells which one was missed. The 50,000 and 70,000 bytes behind the links would stand out
// at once, and folders add nothing for themselves.
TEST_F(FilesTest, recursiveSize_countsRegularFilesBelowWithoutFollowingLinks) {
    fs::create_directories(temp / "cache" / "a" / "b");
    quoravel::test::writeFile(temp / "cache" / "top", std::string(10, 'x'));
    quoravel::test::writeFile(temp / "cache" / "a" / "mid", std::string(200, 'x'));
    quoravel::test::writeFile(temp / "cache" / "a" / "b" / "low", std::string(3000, 'x'));
    quoravel::test::writeFile(temp / "outside", std::string(50'000, 'x'));
    fs::create_symlink(temp / "outside", temp / "cache" / "a" / "link-to-file");
    fs::create_directory(temp / "bigdir");
    quoravel::test::writeFile(temp / "bigdir" / "f", std::string(70'000, 'x'));
    fs::create_directory_symlink(temp / "bigdir", temp / "cache" / "link-to-dir");

    EXPECT_EQ(Files::recursiveSize(temp / "cache").value(), 3210u);
    // A path to a file instead of a folder gives that file's own size.
    EXPECT_EQ(Files::recursiveSize(temp / "cache" / "a" / "mid").value(), 200u);
    EXPECT_EQ(Files::recursiveSize(temp / "missing").error().code, ENOENT);
}

TEST_F(FilesTest, remove_removesFilesFoldersAndLinksButNotLinkTargets) {
    fs::create_directories(temp / "tree" / "x" / "y");
    quoravel::test::writeFile(temp / "tree" / "x" / "y" / "f", "1");
    quoravel::test::writeFile(temp / "file", "1");
    fs::create_directory(temp / "target");
    quoravel::test::writeFile(temp / "target" / "keep", "1");
    fs::create_directory_symlink(temp / "target", temp / "link");

    EXPECT_TRUE(Files::remove(temp / "tree"));
    EXPECT_TRUE(Files::remove(temp / "file"));
    // Only the link may go. Descending through it would delete the target's content, which the
    // check for the keep file would catch.
    EXPECT_TRUE(Files::remove(temp / "link"));
    EXPECT_FALSE(fs::exists(temp / "tree"));
    EXPECT_FALSE(fs::exists(temp / "file"));
    EXPECT_FALSE(fs::is_symlink(temp / "link"));
    EXPECT_TRUE(fs::exists(temp / "target" / "keep"));

    // Removing what is already gone is reported as an error, so callers that don't mind must look
    // for ENOENT themselves.
    auto again = Files::remove(temp / "file");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ENOENT);
}

// A damaged file set aside twice within one second once replaced the first
// copy kept for inspection with the second.
TEST_F(FilesTest, moveAside_keepsEveryCopy_andMovesALinkItself) {
    const fs::path file = temp / "state.json";
    std::vector<fs::path> kept;
    // The passes run fast enough to fall within one second, so a name made of a time in seconds
    // alone would repeat.
    for (const char* content : {"first", "second", "third"}) {
        quoravel::test::writeFile(file, content);
        auto aside = Files::moveAside(file);
        ASSERT_TRUE(aside) << aside.error().text();
        EXPECT_FALSE(fs::exists(file));
        // The copy stays in the file's own folder, next to where the original was.
        EXPECT_EQ(aside->parent_path(), file.parent_path());
        EXPECT_TRUE(aside->filename().string().starts_with("state.json.corrupt-")) << *aside;
        EXPECT_EQ(quoravel::test::readFile(*aside), content);
        kept.push_back(*aside);
    }
    // Read again after the later moves, because the check inside the loop can't see a copy being
    // overwritten by the next pass.
    EXPECT_EQ(quoravel::test::readFile(kept[0]), "first");

    quoravel::test::writeFile(temp / "elsewhere", "theirs");
    // The path is free for the link because the last move took the file away.
    fs::create_symlink(temp / "elsewhere", file);
    auto aside = Files::moveAside(file);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(fs::is_symlink(*aside));
    EXPECT_EQ(quoravel::test::readFile(temp / "elsewhere"), "theirs");

    auto missing = Files::moveAside(temp / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

// A store found damaged at every start set a copy aside each time, whole: a
// 1 GB file was kept as it was, and copies piled up for ever.
TEST_F(FilesTest, moveAside_keepsTheNewestFewCopies_eachCutToItsHead) {
    const fs::path file = temp / "AppLogger.json";
    // Not copies of this file: left alone.
    const std::vector<fs::path> others = {temp / "AppLogger.json.corrupt-notes",
                                          temp / "Other.json.corrupt-20260101T000000Z",
                                          temp / "AppLogger.json.corrupt-20260101T000000Z-x"};
    for (const auto& other : others)
        quoravel::test::writeFile(other, "theirs");

    // The first is huge (sparse: no disk is used), the rest small.
    {
        quoravel::test::writeFile(file, "head of a huge file");
        // Stretches the file to 1 GiB with a hole after the written head, so the head is the only
        // real data to look for in the cut copy.
        ASSERT_EQ(::truncate(file.c_str(), 1024ll * 1024 * 1024), 0);
        auto aside = Files::moveAside(file);
        ASSERT_TRUE(aside) << aside.error().text();
        EXPECT_EQ(fs::file_size(*aside), Files::maxAsideBytes);
        EXPECT_TRUE(quoravel::test::readFile(*aside).starts_with("head of a huge file"));
    }
    std::vector<std::string> contents;
    // With the huge one this makes eight copies, of which the newest three must remain: damaged 4,
    // 5 and 6.
    for (int n = 0; n < 7; ++n) {
        contents.push_back("damaged " + std::to_string(n));
        quoravel::test::writeFile(file, contents.back());
        auto aside = Files::moveAside(file);
        ASSERT_TRUE(aside) << aside.error().text();
        EXPECT_EQ(quoravel::test::readFile(*aside), contents.back());
    }

    std::vector<std::string> kept;
    // The names of real copies go on with a time stamp starting with the year, hence the 2 in the
    // prefix. It leaves out the notes file, and the suffix test leaves out the one ending in -x,
    // so only genuine copies are counted.
    for (const auto& entry : fs::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("AppLogger.json.corrupt-2") &&
            !entry.path().filename().string().ends_with("-x"))
            kept.push_back(quoravel::test::readFile(entry.path()));
    // Directory order is unspecified, so the contents are sorted before they are compared.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"damaged 4", "damaged 5", "damaged 6"}));
    for (const auto& other : others)
        EXPECT_EQ(quoravel::test::readFile(other), "theirs") << other;
    EXPECT_FALSE(fs::exists(file));
}

// The caches derive paths from keys that come from outside; only names that
// really stay inside their folder may pass.
TEST_F(FilesTest, isWithin_judgesTheRealLocationNotTheSpelling) {
    fs::path root = temp.path();
    fs::create_directories(root / "cache" / "inner");
    fs::create_directories(root / "outside");
    // Leads out of cache. For cache/link/../outside2 the link is resolved first, to outside, then
    // the dots climb to root, giving root/outside2. Dropping link/.. as plain text would wrongly
    // give cache/outside2.
    fs::create_directory_symlink(root / "outside", root / "cache" / "link");
    // A link whose target is inside cache, so paths through it do count as within: links are
    // judged by where they lead and not refused as such.
    fs::create_directory_symlink(root / "cache" / "inner", root / "cache" / "inner-link");
    // Points at itself, so it can't be resolved to a place; such a path must be answered with
    // false.
    fs::create_symlink("loop", root / "cache" / "loop");
    fs::create_directory_symlink(root / "cache", root / "cache-alias");
    // Shares its first letters with cache, which catches a comparison by string prefix without a
    // separator.
    fs::create_directories(root / "cacheX");

    struct Case {
        const char* path;
        const char* directory;
        // A folder does not count as within itself, however it is spelled: cache, cache/. and
        // cache/a/.. are all false.
        bool within;
    } cases[] = {
        {"cache/a", "cache", true},
        {"cache/a/b/c", "cache", true},
        {"cache/inner/file", "cache", true},
        {"cache/a/../b", "cache", true},
        {"cache/inner-link/x", "cache", true},
        {"cache", "cache", false},
        {"cache/.", "cache", false},
        {"cache/", "cache", false},
        {"cache/a/..", "cache", false},
        {"cache/../outside/x", "cache", false},
        {"cache/a/../../outside", "cache", false},
        {"cacheX/a", "cache", false},
        {"outside/x", "cache", false},
        // Symbolic links are followed before "..": lexically these two stay
        // inside, really they don't.
        {"cache/link/x", "cache", false},
        {"cache/link/../outside2", "cache", false},
        // A link after a component that doesn't exist yet.
        {"cache/new/../link/x", "cache", false},
        {"cache/loop/x", "cache", false},
        // Names that merely look encoded or dotted are names.
        {"cache/%2e%2e/x", "cache", true},
        {"cache/..%2fx", "cache", true},
        {"cache/%2E%2E%2F..%2Foutside", "cache", true},
        {"cache/.../x", "cache", true},
        {"cache/..\\x", "cache", true},
        {"cache/.hidden", "cache", true},
        // The folder itself reached through a link or with a trailing slash.
        {"cache/a", "cache-alias", true},
        {"cache-alias/a", "cache/", true},
        {"cache-alias/link/a", "cache", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.directory);
        EXPECT_EQ(Files::isWithin(root / c.path, root / c.directory), c.within);
    }
}

TEST_F(FilesTest, paths_followTheEnvironment) {
    // Puts both variables back in its destructor, so they are restored even when an ASSERT leaves
    // the test early. It must be created before the first change to the environment.
    struct SavedEnvironment {
        // Empty means the variable was not set, and the destructor then unsets it instead of
        // storing an empty value.
        std::optional<std::string> home, xdg;
        SavedEnvironment() {
            if (const char* v = std::getenv("QUORAVEL_HOME"))
                home = v;
            if (const char* v = std::getenv("XDG_DATA_HOME"))
                xdg = v;
        }
        ~SavedEnvironment() {
            home ? ::setenv("QUORAVEL_HOME", home->c_str(), 1) : ::unsetenv("QUORAVEL_HOME");
            xdg ? ::setenv("XDG_DATA_HOME", xdg->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
        }
    } saved;

    // Nothing in this test has changed the environment yet, so the home must already be the
    // fixture's directory at this point.
    EXPECT_EQ(Paths::home(), temp.path());
    EXPECT_EQ(Paths::preferencesFile().parent_path(), temp.path());
    // Has to come before the call to documentsDirectory, which makes the folder. It also shows
    // that asking for the home or the preferences file doesn't.
    EXPECT_FALSE(fs::exists(temp / "Documents"));
    EXPECT_EQ(Paths::documentsDirectory(), temp / "Documents");
    EXPECT_TRUE(fs::is_directory(temp / "Documents")) << "made on demand";

    ::unsetenv("QUORAVEL_HOME");
    ::setenv("XDG_DATA_HOME", (temp / "xdg").c_str(), 1);
    EXPECT_EQ(Paths::home(), temp / "xdg" / "quoravel");
    ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
    // Building a path from a null pointer is undefined, so the test stops here if HOME is missing.
    ASSERT_NE(std::getenv("HOME"), nullptr);
    EXPECT_EQ(Paths::home(), fs::path(std::getenv("HOME")) / ".local" / "share" / "quoravel");
}

// A folder that already exists keeps its mode; only the ones made are narrowed.
TEST_F(FilesTest, createDirectories_leavesExistingFoldersAsTheyAre) {
    auto open = temp / "open";
    ASSERT_TRUE(Files::createDirectories(open));
    // Opens the folder to its group, mode 0750. If createDirectories narrowed existing parents,
    // the group's read bit would be gone after the next call.
    std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    ASSERT_TRUE(Files::createDirectories(open / "inner" / "most"));
    EXPECT_EQ(std::filesystem::status(open).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::group_read);
    // Both levels made by the one call are checked, since the middle folder could otherwise be
    // left with default permissions.
    for (const auto& made : {open / "inner", open / "inner" / "most"})
        EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << made;
    // A file in the way is an error, not a folder.
    ASSERT_TRUE(Files::writeAtomically(temp / "plain", "x"));
    EXPECT_FALSE(Files::createDirectories(temp / "plain" / "below"));
}
