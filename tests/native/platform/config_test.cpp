/*
 * Pins the values built into the program and the small parsers and tables beside them: the
 * configuration, the version parser, the command permissions and the glob matcher. The tests share
 * no state, and each calls the code directly and compares with literals. A deliberate change to
 * the built-in configuration therefore has to be repeated here.
 */
#include "platform/access.hpp"
#include "platform/config.hpp"

#include <gtest/gtest.h>

using namespace zelvic::platform;

TEST(BuiltInConfig, DescribesTheMainWindowAndIdentity) {
    auto ctx = build_generated_context(EmbeddedAssetTable({}, {}));
    EXPECT_EQ(ctx.config.product_name, "Zelvic");
    EXPECT_EQ(ctx.config.version, "0.8.9");
    EXPECT_EQ(ctx.config.identifier, "music.zelvic");
    // The package holds the version in parsed form: "0.8.9" gives the three numbers, with empty
    // pre-release and build parts.
    EXPECT_EQ(ctx.package.version, (SemVer{0, 8, 9, "", ""}));
    EXPECT_EQ(ctx.package.name, "Zelvic");
    EXPECT_EQ(ctx.package.description, "A multiplatform music player app built for the music you own.");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Zelvic");
    EXPECT_EQ(w.width, 700);
    EXPECT_EQ(w.height, 960);
    EXPECT_EQ(w.min_width, 440);
    EXPECT_EQ(w.min_height, 600);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_EQ(w.background_throttling, "throttle");
    EXPECT_TRUE(w.resizable && w.decorations && w.shadow && !w.center && !w.skip_taskbar);
    EXPECT_EQ(ctx.config.bundle_icons.size(), 17u);
    EXPECT_EQ(ctx.config.plugins.at("deep-link")["desktop"]["schemes"], nlohmann::json({"zelvic"}));
    EXPECT_EQ(ctx.config.plugins.at("updater")["pubkey"].get<std::string>().size(), 152u);
    EXPECT_TRUE(ctx.config.security["csp"].is_null());
    EXPECT_EQ(ctx.default_window_icon.width, 128u);
    // Four bytes a pixel: 128 x 128 x 4 = 65536, so the icon is square and held as decoded RGBA.
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 65536u);
}

TEST(SemVer, ParsesAndRejects) {
    EXPECT_EQ(parse_semver("1.2.3-rc.1+b5"), (SemVer{1, 2, 3, "rc.1", "b5"}));
    // In order: a missing third number, a leading zero, letters, a dash with no pre-release after
    // it, and empty text.
    for (auto bad : {"0.8", "01.2.3", "a.b.c", "1.2.3-", ""}) EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
}

TEST(AccessTable, GrantsOnlyTheMainWindowOnTheLocalOrigin) {
    auto table = AccessTable::builtin();
    CallOrigin main{"main", true, "zelvic-app://localhost/"};
    CallOrigin other_window{"second", true, "zelvic-app://localhost/"};
    CallOrigin remote{"main", false, "https://example.invalid/"};
    EXPECT_TRUE(table->resolve("set_volume", main, "main"));
    EXPECT_TRUE(table->resolve("ping", main, "main"));
    // Only the window label differs from the granted call, so the label alone is enough to refuse
    // it.
    EXPECT_FALSE(table->resolve("set_volume", other_window, "second"));
    EXPECT_FALSE(table->resolve("set_volume", remote, "main"));
    // Command names must match exactly: neither a capital letter nor a trailing space is forgiven.
    EXPECT_FALSE(table->resolve("Set_volume", main, "main"));
    EXPECT_FALSE(table->resolve("set_volume ", main, "main"));
    EXPECT_FALSE(table->resolve("start_zelvic_server_scan", main, "main"));
}

TEST(GlobMatch, Patterns) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_TRUE(glob_match("m*", "main"));
    EXPECT_TRUE(glob_match("ma?n", "main"));
    EXPECT_FALSE(glob_match("", "main"));
}
