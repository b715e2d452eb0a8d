#include "platform/command_table.hpp"
#include "commands/fs_scan/fs_scan.hpp"
#include "helpers/capture.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

using namespace zelvic;
using platform::json;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t channel_id = 1;

// A temporary folder; permissions are restored before it is removed.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "zelvic-scan-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        base_ = pattern;
    }
    ~TempTree() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(
                 base_, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        ::chmod(base_.c_str(), 0755);
        fs::remove_all(base_, ec);
    }
    const fs::path& base() const { return base_; }

    fs::path dir(const std::string& rel) const {
        fs::create_directories(base_ / rel);
        return base_ / rel;
    }
    fs::path file(const std::string& rel) const {
        const fs::path p = base_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    void link(const std::string& target, const std::string& rel) const {
        const fs::path p = base_ / rel;
        fs::create_directories(p.parent_path());
        fs::create_symlink(target, p);
    }

  private:
    fs::path base_;
};

struct Scanned {
    std::vector<json> folders;  // in the order sent
    fs_scan::ScanSummary totals;
};

Scanned scan(const std::string& root,
             const std::optional<std::string>& library_root = std::nullopt) {
    auto sink = std::make_shared<test_support::CaptureSink>();
    platform::Channel channel(sink, channel_id);
    Scanned out;
    fs_scan::scan_folder_recursive(root, channel, out.totals, library_root);
    for (auto& [index, message] : sink->messages(channel_id)) out.folders.push_back(message);
    return out;
}

// path -> sorted item titles; also checks the fields that repeat one another.
std::map<std::string, std::vector<std::string>> by_path(const Scanned& s) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& f : s.folders) {
        const std::string path = f.at("path");
        EXPECT_EQ(f.at("id"), path);
        EXPECT_EQ(f.at("title"), fs_scan::folder_title(path));
        std::vector<std::string> titles;
        for (const auto& item : f.at("items")) {
            const std::string title = item.at("title");
            EXPECT_EQ(item.at("path"), path + "/" + title);
            EXPECT_EQ(item.at("id"), item.at("path"));
            titles.push_back(title);
        }
        EXPECT_FALSE(titles.empty()) << path;
        std::sort(titles.begin(), titles.end());
        EXPECT_TRUE(out.emplace(path, titles).second) << "announced twice: " << path;
    }
    return out;
}

void expect_totals_match(const Scanned& s) {
    std::uint32_t files = 0;
    for (const auto& f : s.folders) files += static_cast<std::uint32_t>(f.at("items").size());
    EXPECT_EQ(s.totals.total_folders, s.folders.size());
    EXPECT_EQ(s.totals.total_files, files);
}

// Every folder is announced before anything below it.
void expect_pre_order(const Scanned& s) {
    for (std::size_t i = 0; i < s.folders.size(); ++i) {
        const std::string parent = s.folders[i].at("path").get<std::string>() + "/";
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(s.folders[j].at("path").get<std::string>().rfind(parent, 0), 0u)
                << s.folders[j].at("path") << " came before its ancestor " << parent;
    }
}

}  // namespace

TEST(FolderScan, AudioNamesTitlesAndJoins) {
    const std::vector<std::pair<std::string, bool>> names = {
        {"a.mp3", true},
        {"TRACK.FLAC", true},
        {"x.Opus", true},
        {"song.wv", true},
        {"s.ogg", true},
        {"s.wav", true},
        {"s.m4a", true},
        {"s.aac", true},
        {"s.wma", true},
        {"s.ape", true},
        {".hidden.mp3", true},
        {"..mp3", true},
        {"two.dots.flac", true},
        {".mp3", false},
        {"mp3", false},
        {"book.m4b", false},
        {"cover.jpg", false},
        {"notes.txt", false},
        {"a.mp3.part", false},
        {"trailing.", false},
        {"..", false},
        {"a.mp", false},
        {"a.flacc", false},
        {"a.\xef\xbc\xad"
         "p3",
         false},
        {"a.m\xff"
         "3",
         false},
        {"\xff\xfe.mp3", true},
    };
    for (const auto& [name, audio] : names)
        EXPECT_EQ(fs_scan::is_audio_file_name(name), audio) << name;

    const std::vector<std::pair<std::string, std::string>> titles = {
        {"/music/Album", "Album"},
        {"/music/Album/", "Album"},
        {"/music/Album/.", "Album"},
        {"/", ""},
        {"/music/..", ""},
        {".", ""},
        {"", ""},
        {"relative", "relative"},
        {"a/../b", "b"},
    };
    for (const auto& [path, title] : titles) EXPECT_EQ(fs_scan::folder_title(path), title) << path;

    EXPECT_EQ(fs_scan::join_path("/music", "a.mp3"), "/music/a.mp3");
    EXPECT_EQ(fs_scan::join_path("/music/", "a.mp3"), "/music/a.mp3");
    EXPECT_EQ(fs_scan::join_path("/", "music"), "/music");
    EXPECT_EQ(fs_scan::join_path("", "music"), "music");
}

TEST(FolderScan, ReportsEachFolderWithItsOwnAudioFiles) {
    TempTree t;
    t.file("outside/o.aac");
    t.file("music/a.mp3");
    t.file("music/cover.jpg");
    t.link("nowhere.mp3", "music/dangling.mp3");
    t.file("music/Artist/notes.txt");
    t.file("music/Artist/Album/01 Intro.flac");
    t.file("music/Artist/Album/02 Song.FLAC");
    t.file("music/Artist/Album/cover.jpg");
    t.link("../..", "music/Artist/Album/up");
    t.file("music/Artist/Album/CD1/x.ogg");
    for (const char* name : {"TRACK.FLAC", ".mp3", ".hidden.mp3", "book.m4b", "noext", "a.Opus"})
        t.file(std::string("music/Mixed/") + name);
    t.file("music/Mixed/Disc.flac/inner.m4a");
    t.file("music/.hidden-folder/h.wav");
    t.file("music/Only Images/front.jpg");
    t.file("music/Only Images/Deeper/d.wma");
    t.dir("music/Empty");
    t.link("../outside", "music/Linked");
    t.file(
        "music/\xff"
        "Bad\xfe/\xff"
        "track.ape");

    const std::string root = (t.base() / "music").string();
    const Scanned s = scan(root);
    const std::map<std::string, std::vector<std::string>> expected = {
        {root, {"a.mp3", "dangling.mp3"}},
        {root + "/Artist/Album", {"01 Intro.flac", "02 Song.FLAC"}},
        {root + "/Artist/Album/CD1", {"x.ogg"}},
        {root + "/Mixed", {".hidden.mp3", "TRACK.FLAC", "a.Opus"}},
        {root + "/Mixed/Disc.flac", {"inner.m4a"}},
        {root + "/.hidden-folder", {"h.wav"}},
        {root + "/Only Images/Deeper", {"d.wma"}},
        {root + "/Linked", {"o.aac"}},
        {root + "/\xef\xbf\xbd"
                "Bad\xef\xbf\xbd",
         {"\xef\xbf\xbd"
          "track.ape"}},
    };
    EXPECT_EQ(by_path(s), expected);
    ASSERT_FALSE(s.folders.empty());
    EXPECT_EQ(s.folders.front().at("path"), root);
    EXPECT_EQ(s.folders.front().at("title"), "music");
    EXPECT_EQ(s.totals.total_folders, 9u);
    EXPECT_EQ(s.totals.total_files, 13u);
    expect_totals_match(s);
    expect_pre_order(s);
}

// The folder message is written by hand; it must be the bytes the JSON library writes for the
// same fields in the same order.
TEST(FolderScan, WritesTheFolderMessageAsTheJsonLibraryWould) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"/music/Album", {"01 a.mp3", "02 b.flac"}},
        {"/", {"root.mp3"}},
        {"/music/Album/", {"x.ogg"}},
        {"relative", {"r.wav"}},
        {"/m/AC\"DC\\Live\t", {"\"Q\".mp3", "back\\slash.mp3", "ctl\x01\x1f.mp3"}},
        {"/m/Caf\xc3\xa9 \xef\xbf\xbd", {"\xe2\x80\xa8\xf0\x9d\x84\x9e.opus"}},
    };
    for (const auto& [path, names] : cases) {
        json items = json::array();
        for (const auto& name : names) {
            const std::string file = fs_scan::join_path(path, name);
            items.push_back({{"id", file}, {"title", name}, {"path", file}});
        }
        const json expected = {
            {"id", path}, {"title", fs_scan::folder_title(path)}, {"path", path}, {"items", items}};
        EXPECT_EQ(fs_scan::write_scan_folder(path, names), expected.dump()) << path;
    }
}

TEST(FolderScan, KeepsTheRootTextAsGiven) {
    TempTree t;
    t.file("music/a.mp3");
    t.file("music/Sub/b.mp3");
    const std::string root = (t.base() / "music").string() + "/";
    const Scanned s = scan(root);
    ASSERT_EQ(s.folders.size(), 2u);
    EXPECT_EQ(s.folders[0],
              json::parse(R"({"id":")" + root + R"(","title":"music","path":")" + root +
                          R"(","items":[{"id":")" + root + R"(a.mp3","title":"a.mp3","path":")" +
                          root + R"(a.mp3"}]})"));
    EXPECT_EQ(s.folders[1].at("path"), root + "Sub");
}

TEST(FolderScan, RootsThatCannotBeListedGiveEmptyTotals) {
    TempTree t;
    const std::string file = t.file("song.mp3").string();
    const std::vector<std::string> roots = {
        (t.base() / "missing").string(),
        file,
        "",
        (t.base()).string() + std::string("\0/x", 3),
    };
    for (const auto& root : roots) {
        const Scanned s = scan(root);
        EXPECT_TRUE(s.folders.empty()) << root;
        EXPECT_EQ(s.totals.total_folders, 0u);
        EXPECT_EQ(s.totals.total_files, 0u);
    }
}

TEST(FolderScan, LinksInCirclesOrFanningOutEnd) {
    TempTree t;
    // The same album through two links that make no circle: announced under each path.
    t.file("shared/s.mp3");
    t.link("../shared", "twice/x");
    t.link("../shared", "twice/y");
    const Scanned twice = scan((t.base() / "twice").string());
    const std::string twice_root = (t.base() / "twice").string();
    EXPECT_EQ(by_path(twice), (std::map<std::string, std::vector<std::string>>{
                                  {twice_root + "/x", {"s.mp3"}}, {twice_root + "/y", {"s.mp3"}}}));

    // Folders linking back to themselves and to each other.
    t.file("loop/a/a.mp3");
    t.file("loop/b/b.mp3");
    t.link(".", "loop/self");
    t.link("../b", "loop/a/to-b");
    t.link("../a", "loop/b/to-a");
    t.link("..", "loop/a/up");
    const std::string loop = (t.base() / "loop").string();
    const Scanned circles = scan(loop);
    EXPECT_EQ(by_path(circles), (std::map<std::string, std::vector<std::string>>{
                                    {loop + "/a", {"a.mp3"}},
                                    {loop + "/a/to-b", {"b.mp3"}},
                                    {loop + "/b", {"b.mp3"}},
                                    {loop + "/b/to-a", {"a.mp3"}},
                                }));
    expect_totals_match(circles);

    // Two links per level to the next one: 2^40 paths without a bound.
    constexpr int levels = 40;
    for (int i = 0; i < levels; ++i) {
        const std::string level = "fan/l" + std::to_string(i);
        t.file(level + "/t.mp3");
        if (i + 1 < levels) {
            t.link("../l" + std::to_string(i + 1), level + "/a");
            t.link("../l" + std::to_string(i + 1), level + "/b");
        }
    }
    testing::internal::CaptureStderr();
    const Scanned fan = scan((t.base() / "fan/l0").string());
    // What the bound left out is not passed over in silence.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("folder paths not walked, their folder already walked 16 times"),
              std::string::npos)
        << said;
    EXPECT_GE(fan.totals.total_folders, static_cast<std::uint32_t>(levels));
    EXPECT_LE(fan.totals.total_folders, levels * fs_scan::max_walks_per_folder);
    expect_totals_match(fan);
    // Every level is still reached.
    const std::string fan_root = (t.base() / "fan/l0").string();
    std::set<std::size_t> levels_reached;
    for (const auto& f : fan.folders)
        levels_reached.insert((f.at("path").get<std::string>().size() - fan_root.size()) / 2);
    EXPECT_EQ(levels_reached.size(), static_cast<std::size_t>(levels));
}

TEST(FolderScan, AFolderOfALibraryFollowsNoLinkBackUpOrOutOfTheLibrary) {
    TempTree t;
    t.file("lib/Album/a.flac");
    t.file("lib/Album/CD2/b.flac");
    t.file("lib/Other/o.flac");
    t.file("outside/x.flac");
    t.link("..", "lib/Album/up");                               // the library root
    t.link("../../..", "lib/Album/top");                        // above the library
    t.link(".", "lib/Album/self");                              // the folder itself
    t.link("..", "lib/Album/CD2/parent");                       // the listed folder, from below
    t.link((t.base() / "outside").string(), "lib/Album/away");  // out of the library
    t.link("../Other", "lib/Album/other");                      // another folder of the library
    t.link("../Album/CD2", "lib/Other/disc");                   // into the folder, from a sibling
    const std::string lib = (t.base() / "lib").string();
    const std::string album = lib + "/Album";
    using Listing = std::map<std::string, std::vector<std::string>>;

    // A link to another folder of the library is followed, as the library's own scan does.
    const auto inside = [](const std::string& at) {
        return Listing{{at, {"a.flac"}},
                       {at + "/CD2", {"b.flac"}},
                       {at + "/other", {"o.flac"}},
                       {at + "/other/disc", {"b.flac"}}};
    };
    EXPECT_EQ(by_path(scan(album, lib)), inside(album));
    // The same folder named through a link keeps to the same bounds.
    t.link("lib/Album", "alias");
    const std::string alias = (t.base() / "alias").string();
    EXPECT_EQ(by_path(scan(alias, lib)), inside(alias));
    // A library root that cannot be resolved lets no link be followed.
    EXPECT_EQ(by_path(scan(album, (t.base() / "gone").string())),
              (Listing{{album, {"a.flac"}}, {album + "/CD2", {"b.flac"}}}));

    // Without a library root the walk follows links as it always did: the library comes back
    // under the folder's name.
    const Listing unbounded = by_path(scan(album));
    EXPECT_TRUE(unbounded.count(album + "/up/Other")) << "up";
    EXPECT_TRUE(unbounded.count(album + "/away")) << "away";
}

TEST(FolderScan, StopsDescendingBelowTheDepthLimit) {
    TempTree t;
    std::string rel = "deep";
    for (int depth = 0; depth <= fs_scan::max_depth + 5; ++depth) {
        t.file(rel + "/t.mp3");
        rel += "/d";
    }
    const Scanned s = scan((t.base() / "deep").string());
    EXPECT_EQ(s.totals.total_folders, static_cast<std::uint32_t>(fs_scan::max_depth + 1));
    expect_pre_order(s);
}

namespace {

// Takes away root's right to read and search any folder, as an ordinary user has it.
bool drop_dac_override() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs the scan in a child process without the override and hands back what it reported.
json scan_without_override(const std::string& root) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        json out;
        if (!drop_dac_override()) {
            out = {{"failure", "capset failed"}};
        } else {
            const Scanned s = scan(root);
            out = {{"folders", s.folders},
                   {"total_folders", s.totals.total_folders},
                   {"total_files", s.totals.total_files}};
        }
        const std::string text = out.dump();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return json::parse(text);
}

}  // namespace

TEST(FolderScan, PassesOverUnreadableFoldersInSilence) {
    TempTree t;
    t.file("music/Open/o.mp3");
    t.file("music/Locked/l.mp3");
    t.file("music/Locked/Deeper/d.mp3");
    t.file("music/ListOnly/n.mp3");
    t.file("music/ListOnly/Inner/i.mp3");
    t.file("music/Zzz/z.mp3");
    ::chmod((t.base() / "music/Locked").c_str(), 0);
    ::chmod((t.base() / "music/ListOnly").c_str(), 0444);  // names readable, nothing opened inside
    const std::string root = (t.base() / "music").string();

    const json r = scan_without_override(root);
    ASSERT_FALSE(r.contains("failure")) << r;
    std::map<std::string, json> folders;
    for (const auto& f : r.at("folders")) folders[f.at("path")] = f.at("items").size();
    EXPECT_EQ(folders, (std::map<std::string, json>{
                           {root + "/Open", 1}, {root + "/ListOnly", 1}, {root + "/Zzz", 1}}));
    EXPECT_EQ(r.at("total_folders"), 3);
    EXPECT_EQ(r.at("total_files"), 3);

    ::chmod(root.c_str(), 0);
    const json none = scan_without_override(root);
    EXPECT_EQ(none.at("folders"), json::array());
    EXPECT_EQ(none.at("total_folders"), 0);
}

namespace {

// Accepts `allowed` messages, then fails like a channel whose page went away.
class FailingChannel : public platform::ChannelSink {
  public:
    explicit FailingChannel(std::size_t allowed) : allowed_(allowed) {}
    void send(std::uint64_t, std::uint64_t, json) override {
        if (sent_ == allowed_) throw std::runtime_error("channel closed");
        ++sent_;
    }
    std::size_t sent() const { return sent_; }

  private:
    std::size_t allowed_;
    std::size_t sent_ = 0;
};

}  // namespace

TEST(FolderScan, AnswersAfterEveryMessageOrWithTheFailure) {
    TempTree t;
    for (int i = 0; i < 50; ++i) t.file("music/f" + std::to_string(i) + "/t.mp3");
    const std::string root = (t.base() / "music").string();
    platform::Runtime runtime(1, 2);

    auto sink = std::make_shared<test_support::CaptureSink>();
    fs_scan::run_scan_blocking(runtime, root, platform::Channel(sink, channel_id),
                               platform::Resolver(sink));
    auto reply = sink->wait();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->kind, platform::Reply::Kind::value);
    EXPECT_EQ(reply->value.dump(), R"({"total_folders":50,"total_files":50})");
    EXPECT_EQ(sink->messages_before_reply(), 50u);
    const auto messages = sink->messages(channel_id);
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].first, i);

    auto failing = std::make_shared<FailingChannel>(3);
    auto answer = std::make_shared<test_support::CaptureSink>();
    fs_scan::run_scan_blocking(runtime, root, platform::Channel(failing, channel_id),
                               platform::Resolver(answer));
    reply = answer->wait();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, platform::Reply::Kind::failure);
    EXPECT_EQ(reply->failure, "channel closed");
    EXPECT_EQ(failing->sent(), 3u);
}

TEST(FolderScan, AJobDroppedBeforeItRanFailsTheCall) {
    auto sink = std::make_shared<test_support::CaptureSink>();
    {
        platform::Runtime runtime(1, 1);
        runtime.shutdown();
        fs_scan::run_scan_blocking(runtime, "/", platform::Channel(sink, channel_id),
                                   platform::Resolver(sink));
    }
    auto reply = sink->wait(std::chrono::milliseconds(2000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, platform::Reply::Kind::failure);
    EXPECT_EQ(reply->failure, "scan job cancelled before it finished");
    EXPECT_TRUE(sink->messages(channel_id).empty());
}

TEST(FolderScan, DecodesRootPathThenChannelThenAnOptionalLibraryRoot) {
    platform::CommandTable table;
    fs_scan::register_commands(table);
    platform::Runtime runtime(1, 1);
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(),
         "invalid args `rootPath` for command `scan_filesystem`: command scan_filesystem missing "
         "required key rootPath"},
        {{{"onEvent", "__CHANNEL__:1"}, {"rootPath", 7}},
         "invalid args `rootPath` for command `scan_filesystem`: invalid type: integer `7`, "
         "expected a string"},
        {{{"rootPath", "/music"}},
         "invalid args `onEvent` for command `scan_filesystem`: command scan_filesystem missing "
         "required key onEvent"},
        {{{"rootPath", "/music"}, {"onEvent", "not a channel"}},
         "invalid args `onEvent` for command `scan_filesystem`: invalid value: expected a channel"},
        {{{"rootPath", "/music/Album"}, {"onEvent", "__CHANNEL__:1"}, {"libraryRoot", 1}},
         "invalid args `libraryRoot` for command `scan_filesystem`: invalid type: integer `1`, "
         "expected a string"},
    };
    for (const auto& [args, failure] : cases) {
        auto [call, sink] = test_support::make_call("scan_filesystem", args);
        ASSERT_TRUE(platform::dispatch_command(table, runtime, call));
        auto reply = sink->wait();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->kind, platform::Reply::Kind::failure) << args;
        EXPECT_EQ(reply->failure, failure);
    }
}
