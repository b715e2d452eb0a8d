/*
 * Runs a table of path operations through their functions and compares the resulting strings. The
 * work is purely on text, so none of the paths needs to exist.
 */
#include "platform/plugins/path_ops.hpp"

#include <gtest/gtest.h>

using namespace zelvic::platform::plugins;

TEST(PathOps, LexicalOperations) {
    struct Case {
        // Selects the function in the chain below; `in` holds its arguments in order.
        const char* op;
        std::vector<std::string> in;
        std::string out;
    } cases[] = {
        {"normalize", {"/a/./b//../c/"}, "/a/c/"},
        {"normalize", {"/../a"}, "/a"},
        {"normalize", {"../a/../../b"}, "../../b"},
        {"normalize", {""}, "."},
        {"join",
         {"/home/u/.local/share/music.zelvic", "minidlna", "db"},
         "/home/u/.local/share/music.zelvic/minidlna/db"},
        {"join", {"/a", "", "b/", "../c"}, "/a/c"},
        {"join", {"/a", "/b"}, "/a/b"},
        {"join", {}, "."},
        {"resolve", {"a", "b"}, "/cwd/a/b"},
        {"resolve", {"/x", "/y", "z/"}, "/y/z"},
        {"dirname", {"/a/b/c.json"}, "/a/b"},
        {"dirname", {"/a/b/"}, "/a"},
        {"dirname", {"/a"}, "/"},
        {"dirname", {"/"}, "/"},
        {"dirname", {"name"}, "."},
        {"basename", {"/a/b/Track.FLAC"}, "Track.FLAC"},
        {"basename", {"/a/b/"}, "b"},
        {"basename", {"/a/t.flac", ".flac"}, "t"},
        {"basename", {"/a/.flac", ".flac"}, ".flac"},
        {"extname", {"/a/t.tar.gz"}, ".gz"},
        {"extname", {"/a/.bashrc"}, ""},
        {"extname", {"/a.b/c"}, ""},
        {"extname", {"x."}, "."},
    };
    for (const auto& c : cases) {
        const std::string op = c.op;
        std::string got;
        if (op == "normalize") got = path_normalize(c.in[0]);
        if (op == "join") got = path_join(c.in);
        // The working folder is passed in, so the result does not depend on where the test runs. A
        // later absolute part discards what came before: "/x", "/y", "z/" gives "/y/z", whereas
        // join turns "/a", "/b" into "/a/b".
        if (op == "resolve") got = path_resolve(c.in, "/cwd");
        if (op == "dirname") got = path_dirname(c.in[0]);
        // The optional second input is an ending to strip, but a name that consists only of it
        // stays whole.
        if (op == "basename") got = path_basename(c.in[0], c.in.size() > 1 ? c.in[1] : "");
        if (op == "extname") got = path_extname(c.in[0]);
        EXPECT_EQ(got, c.out) << op << " " << ::testing::PrintToString(c.in);
    }
}
