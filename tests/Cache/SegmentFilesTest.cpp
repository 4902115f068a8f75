/*
 * Checks the file behind one cached segment, and the writer that names such files and saves the
 * item's metadata. A segment file is an 8-byte header holding the segment's remote offset, then
 * its bytes; reads are asked for by remote offset, not by place in the file. Appended bytes reach
 * the file in whole pages and the rest wait in memory, so the tests look both through the object
 * and at the file on disk. Those that compare with expected() call serve() first.
 */
#include "Cache/CacheTestSupport.h"
#include "Cache/DataSegmentReadWriter.h"
#include "Cache/DataWriter.h"
#include "support/FifoGuard.h"

#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

namespace quoravel::test {
namespace {

namespace fs = std::filesystem;

class SegmentFiles : public CacheTest {};

TEST_F(SegmentFiles, create_writesOnlyTheLittleEndianOffsetHeader_overAnyOldFile) {
    auto path = folder() / "deeper" / "S5242880.segment";
    // The old file is longer than a header, so create() has to cut it and not merely write over
    // its start.
    writeSegmentFile(path, 5242880, Bytes(300, 1));
    DataSegmentReadWriter file(path.string(), 5242880);
    file.create();
    // 5242880 is 0x500000, lowest byte first. The length is passed because the text starts with a
    // zero byte, which would otherwise end it.
    EXPECT_EQ(readFile(path), std::string("\x00\x00\x50\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(file.storedBytes(), 0);
}

TEST_F(SegmentFiles, open_keepsContentAndAppendsAtTheEnd) {
    auto path = folder() / "S1000.segment";
    writeSegmentFile(path, 1000, Bytes{1, 2, 3});
    DataSegmentReadWriter file(path.string(), 1000);
    file.open();
    // A second open must neither empty the file nor move the place where appends go.
    file.open();
    Bytes more{4, 5};
    ASSERT_TRUE(file.append(more));
    EXPECT_EQ(file.read(Span(1000, 10)), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(SegmentFiles, read_givesOnlyStoredBytesInsideTheSegment) {
    serve(2000);
    auto path = folder() / "S1000.segment";
    writeSegmentFile(path, 1000, expected(1000, 500));
    DataSegmentReadWriter file(path.string(), 1000);
    // The file holds 1000 to 1499. A span starting outside that gives nothing, even 999 to 1008,
    // which overlaps it by nine bytes; one starting inside is cut at the stored end, so 200 bytes
    // from 1400 become 100.
    struct Case {
        Span span;
        std::optional<Bytes> bytes;
    } cases[] = {
        {Span(1000, 0), std::nullopt},       {Span(999, 10), std::nullopt},
        {Span(1500, 10), std::nullopt},      {Span(1400, 200), expected(1400, 100)},
        {Span(1000, 500), expected(1000, 500)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file.read(c.span), c.bytes) << c.span.description();
}

TEST_F(SegmentFiles, fileThatCantBeTrusted_isReplacedByAnEmptyOne) {
    // The first content is the right offset, 10000 or 0x2710, cut after three bytes; the second is
    // a whole header for 7000, 0x1b58. Its literal is split before "abcdef" because those letters
    // are hex digits and would join the last escape.
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"cut inside the header", std::string("\x10\x27\x00", 3)},
        {"header of another offset", std::string("\x58\x1b\x00\x00\x00\x00\x00\x00" "abcdef", 14)},
    };
    for (const auto& c : cases) {
        auto path = folder() / "S10000.segment";
        writeFile(path, c.content);
        DataSegmentReadWriter file(path.string(), 10000);
        // Nothing calls open() here: asking for the stored length is enough to have the file
        // checked and replaced.
        EXPECT_EQ(file.storedBytes(), 0) << c.name;
        EXPECT_EQ(file.read(Span(10000, 10)), std::nullopt) << c.name;
        EXPECT_EQ(fs::file_size(path), 8u) << c.name;
    }
}

// Nothing but a regular file is a segment: a link (whose target would take
// the writes), a folder or a FIFO in its place is replaced by a new file,
// and nothing waits on the FIFO or touches the link's target.
TEST_F(SegmentFiles, somethingElseInTheFilesPlace_isReplacedByAnEmptyFile) {
    auto path = folder() / "S10000.segment";
    auto outside = temp.path() / "outside.segment";
    writeSegmentFile(outside, 10000, Bytes{1, 2, 3});
    const std::string outsideBytes = readFile(outside);
    struct Case {
        const char* name;
        // Returns what must live as long as the planted object, which is null for the folder and
        // the link.
        std::function<std::unique_ptr<FifoGuard>()> plant;
    } cases[] = {
        {"FIFO", [&] { return std::make_unique<FifoGuard>(path); }},
        {"folder",
         [&] {
             // A file inside makes the folder non-empty, so removing it takes more than a plain
             // remove.
             writeFile(path / "inside", "x");
             return nullptr;
         }},
        {"link to a segment elsewhere",
         [&] {
             fs::create_symlink(outside, path);
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        fs::create_directories(folder());
        auto guard = c.plant();
        DataSegmentReadWriter file(path.string(), 10000);
        EXPECT_EQ(file.storedBytes(), 0);
        ASSERT_TRUE(file.isOpen());
        Bytes more{7, 8};
        ASSERT_TRUE(file.append(more));
        // Two bytes are far less than a page and would still wait in memory; the flush puts them
        // in the file, giving the size of 8 + 2 checked below.
        ASSERT_TRUE(file.flush());
        EXPECT_EQ(file.read(Span(10000, 10)), more);
        // symlink_status looks at the path itself; status would follow a link left in place and
        // report its target as a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::file_size(path), 10u);
    }
    EXPECT_EQ(readFile(outside), outsideBytes);
}

TEST_F(SegmentFiles, remove_ofAFileAlreadyGone_isRecordedWithTheLogger) {
    auto path = folder() / "S0.segment";
    DataSegmentReadWriter file(path.string(), 0);
    file.open();
    // Taken away behind the object's back, so its own remove() finds nothing to delete, yet must
    // still close.
    fs::remove(path);
    file.remove();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(logger->errors.size(), 1u);
}

TEST_F(SegmentFiles, appendStoredBytes_copiesTheOtherFilesData) {
    serve(1000);
    writeSegmentFile(folder() / "S0.segment", 0, expected(0, 400));
    writeSegmentFile(folder() / "S400.segment", 400, expected(400, 250));
    DataSegmentReadWriter first((folder() / "S0.segment").string(), 0);
    DataSegmentReadWriter second((folder() / "S400.segment").string(), 400);
    // The second file starts at 400, where the first ends, so the copy leaves one unbroken run of
    // 650 bytes.
    EXPECT_EQ(first.appendStoredBytes(second, 250), 250);
    EXPECT_EQ(first.read(Span(0, 1000)), expected(0, 650));
}

// The stored length is kept in memory between calls, and the bytes after the
// file's last page boundary wait in memory: every way of changing the segment
// must keep the two agreeing with the file, and closing puts every byte in it.
TEST_F(SegmentFiles, storedBytes_followsAppendsCutsCopiesAndReopens) {
    serve(20'000);
    auto path = folder() / "S0.segment";
    writeSegmentFile(folder() / "S9000.segment", 9000, expected(9000, 100));
    DataSegmentReadWriter file(path.string(), 0);
    DataSegmentReadWriter other((folder() / "S9000.segment").string(), 9000);
    auto onDisk = [&] { return static_cast<std::int64_t>(fs::file_size(path)) - DataSegmentReadWriter::headerWidth; };
    // The steps run in order on one file, each from the state the last one left; stored is the
    // total length afterwards, not the change.
    struct Step {
        const char* name;
        std::function<void()> run;
        std::int64_t stored;
    } steps[] = {
        {"append inside the first page", [&] { ASSERT_TRUE(file.append(expected(0, 100))); }, 100},
        {"append across pages", [&] { ASSERT_TRUE(file.append(expected(100, 4900))); }, 5000},
        {"cut inside the waiting bytes", [&] { ASSERT_TRUE(file.truncateStoredBytes(4500)); }, 4500},
        {"cut inside the file", [&] { ASSERT_TRUE(file.truncateStoredBytes(3000)); }, 3000},
        {"cut past the end changes nothing", [&] { ASSERT_TRUE(file.truncateStoredBytes(3500)); }, 3000},
        {"append after cut", [&] { ASSERT_TRUE(file.append(expected(3000, 6000))); }, 9000},
        {"copy", [&] { ASSERT_EQ(file.appendStoredBytes(other, 100), 100); }, 9100},
        {"reopen", [&] { file.close(); }, 9100},
        {"append after reopen", [&] { ASSERT_TRUE(file.append(expected(9100, 50))); }, 9150},
        {"flush", [&] { ASSERT_TRUE(file.flush()); }, 9150},
        {"append after flush", [&] { ASSERT_TRUE(file.append(expected(9150, 8000))); }, 17150},
    };
    for (const auto& step : steps) {
        // A failed ASSERT inside a step leaves only that lambda, so the checks below still run and
        // name the step.
        step.run();
        EXPECT_EQ(file.storedBytes(), step.stored) << step.name;
        EXPECT_LE(onDisk(), step.stored) << step.name;
        // Less than a page may wait. With 5000 stored, header and data take 5008 bytes: the file
        // can end at 4096, holding 4088 of them, while 912 wait. That is why the cut to 4500 falls
        // in the waiting bytes and the one to 3000 in the file.
        EXPECT_LT(step.stored - onDisk(), 4096) << step.name;
        EXPECT_EQ(file.read(Span(0, 20'000)), expected(0, step.stored)) << step.name;
        // The tail is where bytes from the file and waiting ones meet; the span runs past the end
        // and must be cut to ten.
        EXPECT_EQ(file.read(Span(step.stored - 10, 100)), expected(step.stored - 10, 10)) << step.name;
    }
    file.close();
    EXPECT_EQ(onDisk(), 17150);
    auto all = expected(0, 17150);
    EXPECT_EQ(readFile(path).substr(8), std::string(all.begin(), all.end()));
}

// Appends end on a page boundary of the file whatever the chunk sizes, so the
// kernel never writes a page in part.
TEST_F(SegmentFiles, appends_reachTheFileInWholePages) {
    serve(200'000);
    auto path = folder() / "S0.segment";
    DataSegmentReadWriter file(path.string(), 0);
    std::int64_t at = 0;
    for (std::int64_t size : {65'536, 65'536, 1, 4095, 4096, 12'345}) {
        ASSERT_TRUE(file.append(expected(at, size)));
        at += size;
        // The header counts towards the page: after the first 65536 bytes the file can hold 65528
        // of them, with 8 waiting.
        EXPECT_EQ(fs::file_size(path) % 4096, 0u) << at;
    }
    EXPECT_EQ(file.storedBytes(), at);
}

// Bytes by reference cover only what is in the file, not what waits for its
// page, and stay readable after the segment file is closed and removed.
TEST_F(SegmentFiles, fileBytes_coverTheFilesBytesOnly_andOutliveTheFile) {
    serve(20'000);
    auto path = folder() / "S1000.segment";
    DataSegmentReadWriter file(path.string(), 1000);
    ASSERT_TRUE(file.append(expected(1000, 10'000)));
    // Header and data make 10008 bytes, whose last page boundary is 8192. So 8184 bytes are in the
    // file and 1816 wait, the first of them at remote offset 9184.
    const std::int64_t inFile = 8192 - DataSegmentReadWriter::headerWidth;

    auto whole = file.fileBytes(Span(1000, 20'000));
    ASSERT_TRUE(whole);
    // This offset is a place in the file, so the segment's first byte is at 8, not at 1000.
    EXPECT_EQ(whole->offset, DataSegmentReadWriter::headerWidth);
    EXPECT_EQ(whole->length, static_cast<std::size_t>(inFile));
    auto part = file.fileBytes(Span(1500, 100));
    ASSERT_TRUE(part);
    EXPECT_EQ(part->length, 100u);
    EXPECT_FALSE(file.fileBytes(Span(1000 + inFile, 10))) << "waiting bytes are not in the file yet";
    EXPECT_FALSE(file.fileBytes(Span(999, 10)));

    // The range taken above holds the open file, so its bytes can still be read once the name is
    // gone.
    file.remove();
    EXPECT_FALSE(fs::exists(path));
    Bytes bytes(whole->length);
    ASSERT_EQ(whole->file->readAt(bytes.data(), bytes.size(), whole->offset), bytes.size());
    EXPECT_EQ(bytes, expected(1000, inFile));
}

TEST_F(SegmentFiles, writer_makesItsFolderAndNamesFilesInsideIt) {
    auto deep = temp.path() / "a" / "b" / "c";
    // The folder is given with a trailing slash, which must not turn up doubled in the paths built
    // from it.
    DataWriter writer(deep.string() + "/", "id");
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(writer.filePathFromFileName("x"), (deep / "x").string());
    writer.deleteFile("missing"); // nothing to do, nothing fails
}

TEST_F(SegmentFiles, saveMetadata_writesExactlyTheKnownKeys) {
    DataWriter writer(folder().string(), "/a/b/");
    writer.saveMetadata(1000, std::nullopt, false, std::nullopt);
    auto plain = nlohmann::json::parse(readFile(folder() / "metadata.json"));
    // Comparing the whole object also catches keys too many: a missing type or extra must be left
    // out, not written as null.
    EXPECT_EQ(plain, (nlohmann::json{{"length", 1000}, {"id", "/a/b/"}, {"accepts_byte_ranges", false}}));
    EXPECT_TRUE(plain["accepts_byte_ranges"].is_boolean());

    // {1, 2} becomes an array and not an object, since its first element is no string.
    nlohmann::json extras = {{"title", "mix"}, {"n", {1, 2}}};
    // Saving again replaces the earlier file; text left over from it would make the parse fail.
    writer.saveMetadata(5, std::string("audio/mpeg"), true, extras);
    auto full = nlohmann::json::parse(readFile(folder() / "metadata.json"));
    EXPECT_EQ(full["extra"], extras);
    EXPECT_EQ(full["mime_type"], "audio/mpeg");
}

} // namespace
} // namespace quoravel::test
