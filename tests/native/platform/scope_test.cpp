/*
 * Checks the rules that decide which files, addresses and program arguments are admitted. The
 * fixture builds a real folder tree with symbolic links for each test, because the outcome depends
 * on where a path really leads and not just on its text. File checks go through two steps,
 * target() and then check(), starting from the built-in access table and widened by grants for
 * folders or picked paths. The pattern, address and argument matchers are called directly with
 * tables of cases, where near misses matter as much as matches.
 */
#include "platform/scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace zelvic::platform;
using Access = FileScope::Access;

namespace {

// A private tree: the application's local data folder, a home, music folders and links.
class ScopeTree : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture for each test, so grants given in one test never reach
    // another.
    void SetUp() override {
        char pattern[] = "/tmp/zelvic-scope-XXXXXX";
        root = mkdtemp(pattern);
        paths.home = root / "home";
        paths.local_data = root / "data/music.zelvic";
        paths.config = root / "config/music.zelvic";
        paths.cache = root / "cache/music.zelvic";
        paths.log = paths.local_data / "logs";
        // Creating covers and album also creates their parents, so local_data and music exist from
        // here on. The config and cache folders are only named, not made.
        for (auto dir :
             {paths.home, paths.local_data / "covers", root / "music/album", root / "music2"})
            fs::create_directories(dir);
        touch(paths.local_data / "covers/a.png");
        touch(root / "music/album/t.flac");
        touch(root / "music2/t.flac");
        touch(paths.home / "secret.txt");
        fs::create_directory_symlink(paths.home, paths.local_data / "escape");
        // The target does not exist, so a write through this link would create new.txt in the home
        // folder.
        fs::create_symlink(paths.home / "new.txt", paths.local_data / "dangling");
        // A relative link is resolved from the folder that holds it: from
        // data/music.zelvic/covers, ../.. leads to data, one level above the local data folder.
        fs::create_directory_symlink("../..", paths.local_data / "covers/up");
        fs::create_directory_symlink(root / "music", root / "music-link");
        fs::create_directory_symlink("/", root / "slash");
        // Built once the tree is complete, with no grants yet.
        scope = std::make_unique<FileScope>(paths, AccessTable::builtin());
    }
    // remove_all deletes links themselves and does not follow them, which matters here: one of
    // them points to the root folder.
    void TearDown() override { fs::remove_all(root); }
    // The parent folder must exist, since a stream that fails to open reports nothing here.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }

    // The outcome of a check as a short text: "ok" or the refusal.
    std::string check(const std::string& path, Access access,
                      std::vector<std::optional<std::uint64_t>> ids = {}) {
        try {
            scope->check(scope->target(path, std::nullopt), access, ids, path);
            return "ok";
        } catch (const ScopeError& e) {
            return e.what();
        }
    }

    fs::path root;
    AppPaths paths;
    std::unique_ptr<FileScope> scope;
};

}  // namespace

// A ".." is refused only as a whole component: "/a/.." fails, while "/a/..b" is an ordinary name
// and is kept.
TEST(CleanAbsolute, DropsDotsAndRefusesTraversal) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/", "/"},           {"//", "/"},
        {"a/b", nullptr},         {"", nullptr},        {"/a/../b", nullptr},
        {"/a/..", nullptr},       {"/a/..b", "/a/..b"},
    };
    for (const auto& c : cases) {
        auto got = clean_absolute(c.in);
        if (!c.out) {
            EXPECT_FALSE(got) << c.in;
        } else {
            ASSERT_TRUE(got) << c.in;
            // Compares the text, because path equality goes by components and would not notice a
            // doubled slash left inside.
            EXPECT_EQ(got->native(), c.out) << c.in;
        }
    }
}

// The refused paths leave the folder in different ways: by "..", through a link, or by naming a
// sibling. music.zelvic2 begins with the same letters as music.zelvic, so comparing plain text
// prefixes would wrongly admit it. The refusal repeats the path as it was asked for, not where it
// led.
TEST_F(ScopeTree, CompiledEntriesAdmitOnlyWhatLiesBelowTheLocalDataFolder) {
    const std::string data = paths.local_data.native();
    const std::string home = paths.home.native();
    struct Case {
        std::string path;
        Access access;
        std::string outcome;
    } cases[] = {
        {data + "/covers/a.png", Access::read, "ok"},
        {data + "/covers/a.png", Access::write, "ok"},
        {data + "/exports/backup/database.json", Access::write, "ok"},  // not there yet
        {data, Access::read, "forbidden path: " + data},  // the folder itself is not named
        {data + "/../music.zelvic2/x", Access::read,
         "forbidden path: " + data + "/../music.zelvic2/x"},
        {paths.local_data.parent_path().native() + "/music.zelvic2/x", Access::read,
         "forbidden path: " + paths.local_data.parent_path().native() + "/music.zelvic2/x"},
        {data + "/escape/secret.txt", Access::read,
         "forbidden path: " + data + "/escape/secret.txt"},
        {data + "/dangling", Access::write, "forbidden path: " + data + "/dangling"},
        {data + "/covers/up/x", Access::read, "forbidden path: " + data + "/covers/up/x"},
        {home + "/secret.txt", Access::read, "forbidden path: " + home + "/secret.txt"},
        {"covers/a.png", Access::read, "forbidden path: covers/a.png"},
    };
    for (const auto& c : cases) {
        // Each case runs without ids and again with two of them; the outcome must be the same, so
        // the entries for those ids neither widen nor narrow file access.
        EXPECT_EQ(check(c.path, c.access), c.outcome) << c.path;
        EXPECT_EQ(check(c.path, c.access, {std::nullopt, 2}), c.outcome)
            << c.path << " with scope 2";
    }
}

TEST_F(ScopeTree, BaseDirectoriesJoinRelativePaths) {
    EXPECT_EQ(scope->target("covers/a.png", static_cast<int>(BaseDirectory::app_local_data)),
              paths.local_data / "covers/a.png");
    EXPECT_EQ(scope->target("x", static_cast<int>(BaseDirectory::home)), paths.home / "x");
    // A base directory does not make ".." acceptable; the relative part is held to the same rule.
    EXPECT_THROW(scope->target("../x", static_cast<int>(BaseDirectory::app_local_data)),
                 ScopeError);
    EXPECT_THROW(scope->target("x", 999), ScopeError);
}

TEST_F(ScopeTree, FolderGrantsAdmitReadingTheFolderAndBelowOnly) {
    const std::string music = (root / "music").native();
    // Refused before the grant, which shows that the successes below come from the grant itself.
    EXPECT_EQ(check(music + "/album/t.flac", Access::read),
              "forbidden path: " + music + "/album/t.flac");
    EXPECT_EQ(scope->allow_folder(music), root / "music");
    EXPECT_EQ(scope->allow_folder(music + "/"), root / "music");  // granting twice succeeds
    // A grant gives reading only, and unlike the compiled entries it includes the folder itself.
    // music2 shares the prefix but is another folder. The path through music-link is admitted
    // because it really ends inside music.
    struct Case {
        std::string path;
        Access access;
        bool ok;
    } cases[] = {
        {music, Access::read, true},
        {music + "/album/t.flac", Access::read, true},
        {music + "/album/t.flac", Access::write, false},
        {music + "/album", Access::write, false},
        {(root / "music2/t.flac").native(), Access::read, false},
        {(root / "music-link/album/t.flac").native(), Access::read, true},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.path, c.access) == "ok", c.ok) << c.path;

    // A grant through a link is made real: the linked folder's own path is admitted.
    scope->allow_folder((root / "music-link").native());
    EXPECT_EQ(scope->allow_folder((root / "music-link").native()), root / "music");

    // Each of these is the root folder, relative, empty or contains "..". The slash link shows
    // that the root is recognised after links are resolved, not by its spelling.
    struct Refused {
        std::string path;
    } refused[] = {{"/"}, {"//"}, {(root / "slash").native()}, {"music"}, {music + "/../home"},
                   {""}};
    for (const auto& r : refused) EXPECT_THROW(scope->allow_folder(r.path), ScopeError) << r.path;
    // The refused calls must leave nothing behind: a grant for the root would have opened this
    // file.
    EXPECT_EQ(check(paths.home.native() + "/secret.txt", Access::read),
              "forbidden path: " + paths.home.native() + "/secret.txt");
}

TEST_F(ScopeTree, PickedPathsAdmitThatPathOnly) {
    // SetUp does not create this file, so a picked path may name something that is still to be
    // written.
    const fs::path picked = paths.home / "backup.json";
    scope->allow_picked(picked, false, true);
    EXPECT_EQ(check(picked.native(), Access::write), "ok");
    EXPECT_EQ(check(picked.native(), Access::read), "ok");
    EXPECT_NE(check((paths.home / "secret.txt").native(), Access::read), "ok");
    // The last argument is true as it was for the file above, yet writing below the folder stays
    // refused.
    scope->allow_picked(root / "music2", true, true);  // a picked folder is readable, not writable
    EXPECT_EQ(check((root / "music2/t.flac").native(), Access::read), "ok");
    EXPECT_NE(check((root / "music2/t.flac").native(), Access::write), "ok");
}

TEST(PathPattern, ComponentsAndWildcards) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"/tmp/zelvic-none/a/**", "/tmp/zelvic-none/a/b", true},
        {"/tmp/zelvic-none/a/**", "/tmp/zelvic-none/a/b/c/d", true},
        {"/tmp/zelvic-none/a/**", "/tmp/zelvic-none/a", false},
        {"/tmp/zelvic-none/a/**", "/tmp/zelvic-none/ab/c", false},
        {"/tmp/zelvic-none/a", "/tmp/zelvic-none/a", true},
        {"/tmp/zelvic-none/a", "/tmp/zelvic-none/a/b", false},
        {"/tmp/zelvic-none/*.json", "/tmp/zelvic-none/x.json", true},
        {"/tmp/zelvic-none/*.json", "/tmp/zelvic-none/d/x.json", false},
        {"/tmp/zelvic-none/**/x", "/tmp/zelvic-none/x", true},
        {"/tmp/zelvic-none/**/x", "/tmp/zelvic-none/a/b/x", true},
        {"relative/**", "/relative/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_pattern_matches(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

// Addresses are compared by their parts, not as plain text. Scheme and host ignore case, and a
// missing port counts as the scheme's own: port 80 in a pattern matches an http address without
// one, and :443 changes nothing for https. The query counts, so "?x=1" breaks an exact match. Text
// before an "@" is user information, so in the last case the host is what follows it and the
// wildcard does not apply.
TEST(UrlPattern, SchemesHostsPortsAndPaths) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    } cases[] = {
        {"*://*:*", "http://127.0.0.1:8200/MediaItems/1.flac", true},
        {"*://*:*", "https://musicbrainz.org/ws/2/release", true},  // no port: the scheme's own
        {"*://*:*", "http://[::1]:8080/", true},
        {"*://*:*", "not a url", false},
        {"http://*", "http://192.168.1.5:41235/download/db", true},
        {"http://*", "https://example.org/", false},
        {"https://*", "HTTPS://MusicBrainz.org/x", true},
        {"http://*", "file:///etc/passwd", false},
        {"http://*", "javascript:alert(1)", false},
        {"http://*", "http:relative", false},
        {"mailto:*", "mailto:someone@example.org", true},
        {"tel:*", "tel:+39061234", true},
        {"mailto:*", "zelvic://import?src=x", false},
        {"tel:*", "telnet://host", false},
        {"http://localhost:8080/*", "http://localhost:8080/a", true},
        {"http://localhost:8080/*", "http://localhost:9090/a", false},
        {"http://localhost:8080/*", "http://localhost/a", false},
        {"http://localhost:80/*", "http://localhost/a", true},
        {"http://localhost/*", "http://localhost:9090/a",
         true},  // no port in the pattern: any port
        {"https://example.org/zelvic-denied", "https://example.org/zelvic-denied", true},
        {"https://example.org/zelvic-denied", "https://EXAMPLE.org:443/zelvic-denied", true},
        {"https://example.org/zelvic-denied", "https://example.org/zelvic-denied/x", false},
        {"https://example.org/zelvic-denied", "https://example.org/zelvic-denied?x=1", false},
        {"http://*.example.org", "http://a.example.org/", true},
        {"http://*.example.org", "http://evil.test/?a.example.org", false},
        {"http://*.example.org", "http://a.example.org@evil.test/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.match) << c.pattern << " " << c.url;
}

TEST(UrlScope, DenyWinsOverAllow) {
    auto table = AccessTable::builtin();
    // Entries are gathered by name and list of ids, and the result can then be asked about many
    // addresses. The first address is admitted and the second refused from the same collected
    // scope.
    const auto http = collect_scope(*table, "http", {9});
    EXPECT_TRUE(url_allowed(http, "http://127.0.0.1:1/"));
    EXPECT_FALSE(url_allowed(http, "https://example.org/zelvic-denied"));
    // Web and mail addresses may be opened, but neither local files nor the program's own zelvic
    // links.
    const auto opener = collect_scope(*table, "opener", {std::nullopt});
    EXPECT_TRUE(url_allowed(opener, "mailto:a@b.c"));
    EXPECT_TRUE(url_allowed(opener, "https://zelvic.music/"));
    EXPECT_FALSE(url_allowed(opener, "zelvic://import?src=x"));
    EXPECT_FALSE(url_allowed(opener, "file:///etc/passwd"));
    EXPECT_FALSE(url_allowed(collect_scope(*table, "http", {}),
                             "http://127.0.0.1:1/"));  // no entry: nothing
}

TEST_F(ScopeTree, ProgramArgumentsMustHaveTheMediaServerForm) {
    // A plain string must be matched literally, while an object with "path" holds a pattern.
    // $APPLOCALDATA stands for paths.local_data, so the pattern covers conf below, which need not
    // exist on disk.
    const nlohmann::json allowed =
        nlohmann::json::parse(R"(["-f", {"path": "$APPLOCALDATA/**"}, "-S"])");
    const std::string conf = (paths.local_data / "minidlna/minidlna.conf").native();
    // Number and order of arguments must fit exactly: one too few, one too many or two swapped are
    // refused. Joining with "/" keeps the "..", so the matcher itself has to turn down ../x.conf,
    // and the escape link shows that links count here too.
    struct Case {
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {{"-f", conf, "-S"}, true},
        {{"-f", "/etc/minidlna.conf", "-S"}, false},
        {{"-f", (paths.local_data / "../x.conf").native(), "-S"}, false},
        {{"-f", (paths.local_data / "escape/x.conf").native(), "-S"}, false},
        {{"-f", "minidlna.conf", "-S"}, false},
        {{"-f", conf}, false},
        {{"-f", conf, "-S", "-R"}, false},
        {{"-S", conf, "-f"}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(program_args_match(allowed, c.args, paths), c.ok)
            << ::testing::PrintToString(c.args);
    // In place of a list, true admits any arguments and false admits none, so an empty argument
    // list still passes with false.
    EXPECT_TRUE(program_args_match(true, {"anything"}, paths));
    EXPECT_TRUE(program_args_match(false, {}, paths));
    EXPECT_FALSE(program_args_match(false, {"x"}, paths));
}
