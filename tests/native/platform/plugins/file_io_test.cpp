/*
 * Checks reading and writing of files on a real file system, inside a temporary folder made for
 * each test. Reads return a part of a file along with its whole size. Writes go to a part file
 * beside the target that takes the target's place on commit, so the tests look at the target and
 * at leftovers in the folder, after finished, abandoned and still running writes.
 */
#include "platform/plugins/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

using namespace zelvic::platform::plugins;

namespace {

class FileIo : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array.
        char pattern[] = "/tmp/zelvic-files-XXXXXX";
        root = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string text(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    mode_t mode(const fs::path& p) {
        struct stat info {};
        ::stat(p.c_str(), &info);
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        return info.st_mode & 07777;
    }
    fs::path root;
};

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST_F(FileIo, RangeReadsAnswerThePartAndTheWholeSize) {
    std::ofstream(root / "f") << "0123456789";
    // A length past the end is cut, so 100 bytes from offset 8 give "89". An offset at or beyond
    // the end gives no bytes and no error, and the size stays 10.
    struct Case {
        std::uint64_t offset;
        std::optional<std::uint64_t> length;
        std::string part;
    } cases[] = {{0, std::nullopt, "0123456789"},
                 {3, 4, "3456"},
                 {8, 100, "89"},
                 {10, 1, ""},
                 {99, std::nullopt, ""}};
    for (const auto& c : cases) {
        auto r = read_range(root / "f", c.offset, c.length);
        EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), c.part) << c.offset;
        EXPECT_EQ(r.size, 10u);
    }
    // Opening a pipe for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo((root / "pipe.mp3").c_str(), 0600), 0);
    EXPECT_THROW(read_range(root / "pipe.mp3", 0, std::nullopt),
                 FileError);  // at once, not blocked
    EXPECT_THROW(read_range(root, 0, std::nullopt), FileError);
    EXPECT_THROW(read_range(root / "missing", 0, std::nullopt), FileError);
}

TEST_F(FileIo, EndsAreTheStartAndTheRestOfTheLastBytesNeverTwice) {
    std::ofstream(root / "f") << "0123456789";
    // The tail gives way where the two would overlap. With 4 and 9, the last nine bytes start at
    // 1, but the head already covers 0 to 3, so the tail is the six bytes from 4.
    struct Case {
        std::uint64_t head, tail;
        std::string start, end;
    } cases[] = {{4, 3, "0123", "789"},     {4, 6, "0123", "456789"},  {4, 9, "0123", "456789"},
                 {10, 4, "0123456789", ""}, {20, 4, "0123456789", ""}, {4, 0, "0123", ""},
                 {0, 3, "", "789"}};
    for (const auto& c : cases) {
        auto e = read_ends(root / "f", c.head, c.tail);
        EXPECT_EQ(std::string(e.head.begin(), e.head.end()), c.start) << c.head << "/" << c.tail;
        EXPECT_EQ(std::string(e.tail.begin(), e.tail.end()), c.end) << c.head << "/" << c.tail;
        EXPECT_EQ(e.size, 10u);
        // For an empty tail this position is the end of the file, 10.
        EXPECT_EQ(e.tail_at, 10u - c.end.size()) << c.head << "/" << c.tail;
    }
    std::ofstream(root / "empty");
    EXPECT_EQ(read_ends(root / "empty", 4, 4).size, 0u);
    EXPECT_THROW(read_ends(root / "missing", 4, 4), FileError);
}

TEST_F(FileIo, AReplacedFileIsWholeOrUntouched) {
    const fs::path f = root / "database.json";
    // The last argument selects appending, and false replaces the content.
    write_file(f, bytes("old"), 0600, false);
    EXPECT_EQ(mode(f), 0600u);
    write_file(f, bytes("new"), std::nullopt, false);  // keeps the bits it had
    EXPECT_EQ(text(f), "new");
    EXPECT_EQ(mode(f), 0600u);
    {
        ReplacingFile half(f, std::nullopt);
        half.write(bytes("half of a"));
    }  // never committed: an interrupted write
    EXPECT_EQ(text(f), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()),
              1);  // no leftovers
    write_file(f, bytes("+more"), std::nullopt, true);
    EXPECT_EQ(text(f), "new+more");
    EXPECT_THROW(write_file(root / "no/such/dir/x", bytes("x"), std::nullopt, false), FileError);
    EXPECT_THROW(write_file(root, bytes("x"), std::nullopt, false), FileError);
}

TEST_F(FileIo, AbandonedPartsOfATargetGoWhileWritersAtWorkKeepTheirs) {
    const fs::path f = root / "track-1";
    // A part file is named after its target, with a leading dot and a suffix.
    const auto part = [&](const std::string& suffix) { return root / (".track-1.part-" + suffix); };
    std::ofstream(part("abandoned0")) << "half";  // its writer was killed
    std::ofstream(part("short")) << "x";          // not a name a writer makes
    // "track-1" is a prefix of "track-10", so matching by prefix alone would delete another
    // target's part.
    std::ofstream(root / ".track-10.part-abandoned0") << "other target";
    ReplacingFile live(f, std::nullopt);
    live.write(bytes("whole"));

    remove_abandoned_replacements(f);

    EXPECT_FALSE(fs::exists(part("abandoned0")));
    EXPECT_TRUE(fs::exists(part("short")));
    EXPECT_TRUE(fs::exists(root / ".track-10.part-abandoned0"));
    // The commit needs the live writer's part file, so it would fail had the clean-up removed it.
    live.commit();
    EXPECT_EQ(text(f), "whole");
    remove_abandoned_replacements(root / "missing-dir" / "x");  // no folder: nothing to do
}
