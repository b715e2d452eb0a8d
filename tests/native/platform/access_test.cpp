#include "platform/access.hpp"
#include "platform/host.hpp"

#include "helpers/capture.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zelvic::platform;
using zelvic::test_support::make_call;

namespace {

// A command with two grants counts twice here, unlike in allowed.size().
std::size_t grant_count(const AccessTable& table) {
    std::size_t n = 0;
    for (const auto& [_, grants] : table.allowed) n += grants.size();
    return n;
}

}  // namespace

TEST(AccessTableData, HoldsTheResolvedGrantsOfTheMainWindow) {
    auto table = AccessTable::builtin();
    // The counts check each other: 32 names have two grants and none has more, so 231 - 64 = 167
    // grants remain for the other 199 - 32 = 167 names. A name with an empty grant list would
    // break the sum.
    EXPECT_EQ(table->allowed.size(), 199u);
    EXPECT_EQ(grant_count(*table), 231u);
    EXPECT_TRUE(table->denied.empty());
    EXPECT_TRUE(table->check_own_commands);
    std::size_t own = 0, doubled = 0;
    for (const auto& [name, grants] : table->allowed) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: names without "plugin:" are the application's own commands.
        if (name.rfind("plugin:", 0) != 0) ++own;
        if (grants.size() == 2) ++doubled;
        ASSERT_LE(grants.size(), 2u) << name;
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows, std::vector<std::string>{"main"}) << name;
            EXPECT_TRUE(g.webviews.empty() && g.local) << name;
        }
        if (grants.size() == 2) {
            // Where a name has two grants, a scope id may sit only on the second, which is why the
            // pairs in the next test read {0, n}.
            EXPECT_FALSE(grants[0].scope_id) << name;
        }
    }
    EXPECT_EQ(own, 32u);
    EXPECT_EQ(doubled, 32u);
}

TEST(AccessTableData, ScopeIdsSitOnTheirGrants) {
    auto table = AccessTable::builtin();
    // name -> scope id of each grant, in order (0 for none)
    const std::map<std::string, std::vector<std::uint64_t>> expected = {
        {"plugin:fs|open", {1}},
        {"plugin:fs|write", {1}},
        {"plugin:fs|write_file", {1}},
        {"plugin:fs|read_file", {0, 2}},
        {"plugin:fs|remove", {3}},
        {"plugin:fs|rename", {4}},
        {"plugin:fs|read_text_file", {0, 5}},
        {"plugin:fs|write_text_file", {6}},
        {"plugin:fs|mkdir", {0, 7}},
        {"plugin:fs|create", {8}},
        {"plugin:http|fetch", {9}},
        {"plugin:http|fetch_cancel", {10}},
        {"plugin:http|fetch_send", {11}},
        {"plugin:http|fetch_read_body", {12}},
        {"plugin:http|fetch_cancel_body", {13}},
        {"plugin:opener|open_path", {14}},
        {"plugin:shell|execute", {15}},
        {"plugin:shell|spawn", {15}},
    };
    std::size_t scoped = 0;
    for (const auto& [name, grants] : table->allowed) {
        std::vector<std::uint64_t> ids;
        // Folding a missing id to 0 is unambiguous because real ids start at 1, as checked further
        // down.
        for (const auto& g : grants) ids.push_back(g.scope_id.value_or(0));
        if (std::any_of(ids.begin(), ids.end(), [](auto id) { return id != 0; })) ++scoped;
        auto it = expected.find(name);
        // Names outside the list must carry no scope at all, so a scope added to another command
        // fails here instead of passing unnoticed.
        if (it == expected.end()) {
            EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [](auto id) { return id == 0; }))
                << name;
        } else {
            EXPECT_EQ(ids, it->second) << name;
        }
    }
    // The loop visits only names in the table, so an expected name that is absent would go unseen.
    // Each expected row has a nonzero id, so the count of scoped names falls short in that case.
    EXPECT_EQ(scoped, expected.size());
    // Fifteen distinct integer keys running from 1 to 15 leave no gap, so the at() calls below
    // find every id they ask for.
    ASSERT_EQ(table->command_scopes.size(), 15u);
    EXPECT_EQ(table->command_scopes.begin()->first, 1u);
    EXPECT_EQ(table->command_scopes.rbegin()->first, 15u);
    for (std::uint64_t id = 1; id <= 8; ++id)
        EXPECT_EQ(table->command_scopes.at(id).allow,
                  (std::vector<nlohmann::json>{{{"path", "$APPLOCALDATA/**"}}}));
    for (std::uint64_t id = 9; id <= 13; ++id) {
        EXPECT_EQ(table->command_scopes.at(id).allow,
                  (std::vector<nlohmann::json>{{{"url", "*://*:*"}}}));
        EXPECT_EQ(table->command_scopes.at(id).deny.size(), 1u);
    }
    EXPECT_EQ(table->command_scopes.at(14).allow.size(), 2u);
    std::set<std::string> globals;
    for (const auto& [plugin, _] : table->global_scopes) globals.insert(plugin);
    EXPECT_EQ(globals, (std::set<std::string>{"fs", "opener"}));
    EXPECT_EQ(table->global_scopes.at("opener").allow.size(), 4u);
    EXPECT_EQ(table->sidecars.at("binaries/minidlnad"), "/usr/sbin/minidlnad");
}

TEST(PermissionManifest, GrantsExactlyTheOwnCommandsOfTheTable) {
    auto table = AccessTable::builtin();
    const auto& manifest = table->catalogues.at("__app-acl__");
    EXPECT_EQ(manifest.permissions.size(), 17u);
    EXPECT_EQ(manifest.permissions.at("allow-folder").commands,
              std::vector<std::string>{"allow_folder"});
    EXPECT_EQ(manifest.permissions.at("desktop-player-default").commands.size(), 16u);
    EXPECT_EQ(manifest.permissions.at("ai-default").commands.size(), 3u);
    const auto& exo = manifest.permissions.at("exoplayer-default").commands;
    EXPECT_NE(std::find(exo.begin(), exo.end(), "plugin:exoplayer|loadNext"), exo.end());

    // Both sides are gathered as sets and compared whole, so the test fails for a granted command
    // the table does not allow as well as for an own command that no granted permission covers.
    std::set<std::string> granted, own;
    for (const auto& id : manifest.granted)
        for (const auto& c : manifest.permissions.at(id).commands) granted.insert(c);
    for (const auto& [name, _] : table->allowed)
        if (name.rfind("plugin:", 0) != 0) own.insert(name);
    EXPECT_EQ(granted, own);
    EXPECT_EQ(manifest.granted.size(), 15u);
    // These permissions are defined in the manifest, yet their commands must stay out of the
    // table. Being listed in permissions alone allows nothing.
    for (const auto& id : {"allow-start-zelvic-server-scan", "exoplayer-default"})
        for (const auto& c : manifest.permissions.at(id).commands)
            EXPECT_FALSE(table->allowed.count(c)) << c;
}

// Without a bar the command part is empty rather than the split failing: "plugin:fs" gives {"fs",
// ""}. A name lacking the exact "plugin:" prefix, such as "plugins:fs|x", gives no split.
TEST(SplitPluginCommand, TakesThePluginNameUpToTheBar) {
    struct Case {
        const char* name;
        std::optional<std::pair<std::string, std::string>> split;
    } cases[] = {
        {"plugin:fs|read_file", {{"fs", "read_file"}}},
        {"plugin:deep-link|get_current", {{"deep-link", "get_current"}}},
        {"plugin:fs|scope-app-index", {{"fs", "scope-app-index"}}},
        {"plugin:fs", {{"fs", ""}}},
        {"set_volume", std::nullopt},
        {"plugins:fs|x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = split_plugin_command(c.name);
        // This has to stop the test on a mismatch, because c.split is dereferenced below whenever
        // got holds a value.
        ASSERT_EQ(got.has_value(), c.split.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::make_pair(got->plugin, got->command), *c.split) << c.name;
        }
    }
}

// The road of one call through the table to a router that knows two names and to three plugins.
TEST(RouteCall, ChecksThenRoutesWithTheHostsTexts) {
    auto table = AccessTable::builtin();
    Host host;
    std::vector<std::string> seen;
    std::vector<std::optional<std::uint64_t>> last_scopes;
    // Returning false means the name is not handled here and leaves the call unanswered, so that
    // route_call can supply the "not found" text.
    auto router = [&](Call& call) {
        if (call.name != "set_volume" && call.name != "get_launch_args") return false;
        seen.push_back("router:" + call.name);
        call.resolver.resolve(nullptr);
        return true;
    };
    auto plugin = [&](const char* name, std::set<std::string> known) {
        // name and known are captured by value because they are parameters of the outer lambda and
        // are gone by the time the plugin runs. seen and last_scopes are locals of the test and
        // are shared by reference.
        return Plugin{name, {}, [&, name, known](Host&, const std::string& command, Call& call) {
                          if (!known.count(command)) return false;
                          if (command == "fail") throw std::runtime_error("plugin failed");
                          seen.push_back(std::string(name) + ":" + command);
                          // The scope ids are copied while the handler runs, which shows what the
                          // operation itself gets to see.
                          last_scopes = call.scope_ids;
                          call.resolver.resolve(nullptr);
                          return true;
                      }};
    };
    std::vector<Plugin> plugins = {plugin("fs", {"read_file", "exists"}),
                                   plugin("deep-link", {"get_current"}),
                                   plugin("shell", {"spawn", "kill"})};

    // second differs from main in its window name only, while remote keeps the name main but is
    // not local. Both must be refused, so neither property is enough alone.
    const CallOrigin main{"main", true, "zelvic-app://localhost/app"};
    const CallOrigin other{"second", true, "zelvic-app://localhost/app"};
    const CallOrigin remote{"main", false, "https://example.invalid/"};
    // The two refusal texts tell the stages apart. "plugin:shell|kill" is known to the shell
    // plugin but refused by the table, so the table is asked first. "ping" passes the table and
    // then finds no handler. For plugin commands the "not found" text names only the part after
    // the bar, as in "Command create not found", while the ACL text keeps the full name.
    struct Case {
        const char* name;
        CallOrigin origin;
        const char* outcome;  // what handled it, or the refusal text
    } cases[] = {
        {"set_volume", main, "router:set_volume"},
        {"set_volume", other, "Command set_volume not allowed by ACL"},
        {"set_volume", remote, "Command set_volume not allowed by ACL"},
        {"plugin:fs|read_file", remote, "Command plugin:fs|read_file not allowed by ACL"},
        {"Play", main, "Command Play not allowed by ACL"},
        {"set_volume ", main, "Command set_volume  not allowed by ACL"},
        {"ping", main, "Command ping not found"},
        {"start_zelvic_server_scan", main, "Command start_zelvic_server_scan not allowed by ACL"},
        {"plugin:exoplayer|play", main, "Command plugin:exoplayer|play not allowed by ACL"},
        {"plugin:shell|kill", main, "Command plugin:shell|kill not allowed by ACL"},
        {"plugin:shell|stdin_write", main, "Command plugin:shell|stdin_write not allowed by ACL"},
        {"plugin:deep-link|get_current", main, "deep-link:get_current"},
        {"plugin:fs|scope-app-index", main, "Command scope-app-index not found"},
        {"plugin:window|create", main, "Command create not found"},
        {"plugin:fs|exists", main, "fs:exists"},
        {"plugin:fs|read_file", main, "fs:read_file"},
    };
    for (const auto& c : cases) {
        // Clearing the log makes seen.at(0) below belong to this row; a stale entry could
        // otherwise stand in for a handler that did not run.
        seen.clear();
        auto [call, sink] = make_call(c.name);
        call.origin = c.origin;
        route_call(*table, call, router, plugins, host);
        // The handlers here resolve before they return, so a short timeout is enough.
        auto reply = sink->wait(std::chrono::milliseconds(100));
        ASSERT_TRUE(reply) << c.name;
        const std::string outcome =
            reply->kind == Reply::Kind::failure ? reply->failure : seen.at(0);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(sink->answers(), 1) << c.name;
    }

    // The operation sees the scopes of every kept grant: read_file's second grant carries scope 2.
    auto [read, read_sink] = make_call("plugin:fs|read_file");
    route_call(*table, read, router, plugins, host);
    EXPECT_EQ(last_scopes, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 2}));
    // last_scopes still holds two entries from read_file, so a single one proves that this handler
    // ran. A grant without a scope is passed on as an empty optional, not dropped.
    auto [exists, exists_sink] = make_call("plugin:fs|exists");
    route_call(*table, exists, router, plugins, host);
    EXPECT_EQ(last_scopes, (std::vector<std::optional<std::uint64_t>>{std::nullopt}));

    // A plugin that throws answers with the exception's text.
    plugins.push_back(plugin("path", {"fail"}));
    auto [failing, failing_sink] = make_call("plugin:path|fail");
    // The call must get past the table for the plugin to throw, so "fail" borrows the grants of an
    // allowed command. The edit goes into a copy, which leaves the built-in table as it was.
    AccessTable granted = *table;
    granted.allowed["plugin:path|fail"] = granted.allowed.at("plugin:path|join");
    route_call(granted, failing, router, plugins, host);
    EXPECT_EQ(failing_sink->wait()->failure, "plugin failed");
}
