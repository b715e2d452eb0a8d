/*
 * Decides whether a page's call may run, then hands it on. JSON data is parsed into an
 * `AccessTable`, to which `builtin` attaches the program's permission manifest. For each call,
 * `route_call` splits the name, lets `resolve` pick the grants that fit the caller, records their
 * scope ids and passes the call to the router or a plugin. Refusals and exceptions both end as a
 * rejection through the call's resolver.
 */
#include "platform/access.hpp"

#include "platform/host.hpp"

#include <cstring>

extern "C" const unsigned char zelvic_config_app_acl_json[];

namespace zelvic::platform {

// The length comes from `strlen`, so the embedded array must end in a zero byte. The view borrows
// that array and owns nothing.
std::string_view builtin_manifest_text() {
    return {reinterpret_cast<const char*>(zelvic_config_app_acl_json),
            std::strlen(reinterpret_cast<const char*>(zelvic_config_app_acl_json))};
}

// Keeps one point to return to: the latest `*` and the text position where its match ends. On a
// mismatch that star takes one more character and matching resumes behind it. With `ma*n` and
// `main`, `n` first fails against `i` at position 2, `mark` moves to 3, and `n` then matches the
// end.
bool glob_match(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

std::vector<CommandGrant> grants_from(const nlohmann::json& list) {
    std::vector<CommandGrant> grants;
    for (const auto& g : list) {
        CommandGrant grant;
        // Without a `windows` list a grant covers only the window labelled `main`, not every
        // window.
        grant.windows = g.value("windows", std::vector<std::string>{"main"});
        grant.webviews = g.value("webviews", std::vector<std::string>{});
        const auto origin = g.value("origin", std::string("local"));
        grant.local = origin == "local";
        // A remote grant without `url` keeps an empty pattern, which matches only an empty page
        // address.
        if (!grant.local) grant.remote_url = g.value("url", std::string());
        if (g.contains("scope") && !g["scope"].is_null())
            grant.scope_id = g["scope"].get<std::uint64_t>();
        grants.push_back(std::move(grant));
    }
    return grants;
}

GrantScope scope_from(const nlohmann::json& j) {
    GrantScope scope;
    if (j.contains("allow"))
        for (const auto& e : j.at("allow")) scope.allow.push_back(e);
    if (j.contains("deny"))
        for (const auto& e : j.at("deny")) scope.deny.push_back(e);
    return scope;
}

}  // namespace

AccessTable AccessTable::from_json(const nlohmann::json& data) {
    AccessTable table;
    // This fallback has to be a named object: `section` returns a reference to it, which the loops
    // below iterate over.
    const nlohmann::json empty = nlohmann::json::object();
    auto section = [&](const char* key) -> const nlohmann::json& {
        return data.contains(key) ? data.at(key) : empty;
    };
    for (const auto& [name, list] : section("allowed").items())
        table.allowed.emplace(name, grants_from(list));
    for (const auto& [name, list] : section("denied").items())
        table.denied.emplace(name, grants_from(list));
    // JSON keys are text, so scope ids are converted here; `std::stoull` throws when a key has no
    // leading number.
    for (const auto& [id, scope] : section("command_scopes").items())
        table.command_scopes.emplace(std::stoull(id), scope_from(scope));
    for (const auto& [plugin, scope] : section("global_scopes").items())
        table.global_scopes.emplace(plugin, scope_from(scope));
    table.check_own_commands = data.value("check_own_commands", true);
    for (const auto& [name, program] : section("sidecars").items())
        table.sidecars.emplace(name, program.get<std::string>());
    return table;
}

std::shared_ptr<const AccessTable> AccessTable::builtin() {
    auto table = from_json(nlohmann::json::parse(builtin_access_text()));
    auto manifest = PermissionManifest::builtin();
    // The identifier is copied as the key before the manifest is moved, because the map's pair
    // builds its first member first.
    table.catalogues.emplace(manifest.identifier, std::move(manifest));
    return std::make_shared<const AccessTable>(std::move(table));
}

// A missing `identifier` or `permissions` throws, whereas a missing `granted` list just means that
// nothing is granted.
PermissionManifest PermissionManifest::from_json(const nlohmann::json& data) {
    PermissionManifest manifest;
    manifest.identifier = data.at("identifier").get<std::string>();
    for (const auto& [id, commands] : data.at("permissions").items())
        manifest.permissions.emplace(id, Permission{id, commands.get<std::vector<std::string>>()});
    manifest.granted = data.value("granted", std::vector<std::string>{});
    return manifest;
}

PermissionManifest PermissionManifest::builtin() {
    return from_json(nlohmann::json::parse(builtin_manifest_text()));
}

// Splits at the first bar: `plugin:shell|open` gives `shell` and `open`, while `plugin:shell`
// gives `shell` and an empty command.
std::optional<PluginCommand> split_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = name.substr(prefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return PluginCommand{std::string(rest), std::string()};
    return PluginCommand{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

void route_call(const AccessTable& table, Call& call, const std::function<bool(Call&)>& router,
                std::vector<Plugin>& plugins, Host& host) {
    const std::string name = call.name;
    const auto target = split_plugin_command(name);
    // Plugin commands are checked whatever the flag says; it can exempt only the program's own
    // commands.
    if (target || table.check_own_commands) {
        auto grants = table.resolve(name, call.origin, call.origin.window);
        if (!grants) {
            call.resolver.reject("Command " + name + " not allowed by ACL");
            return;
        }
        for (const auto& g : *grants) call.scope_ids.push_back(g.scope_id);
    }
    // This copy shares its answer state with the call's resolver, so a rejection below still works
    // if a handler moved the original away, and does nothing if the call was already answered.
    Resolver resolver = call.resolver;
    try {
        if (!target) {
            if (!router || !router(call)) resolver.reject("Command " + name + " not found");
            return;
        }
        // A plugin that returns false has declined, and the search goes on to later entries with
        // the same name.
        for (auto& p : plugins)
            if (p.name == target->plugin && p.invoke && p.invoke(host, target->command, call))
                return;
        resolver.reject("Command " + target->command + " not found");
    } catch (const std::exception& e) {
        resolver.reject(e.what());
    } catch (...) {
        resolver.reject("unknown failure");
    }
}

std::optional<std::vector<CommandGrant>> AccessTable::resolve(
    std::string_view name, const CallOrigin& origin, std::string_view webview_label) const {
    const std::string key(name);
    // Denial goes by name alone, before any grant is looked at.
    if (denied.count(key)) return std::nullopt;
    auto it = allowed.find(key);
    if (it == allowed.end()) return std::nullopt;
    std::vector<CommandGrant> kept;
    for (const auto& grant : it->second) {
        bool origin_ok = grant.local ? origin.local
                                     : (!origin.local && glob_match(grant.remote_url, origin.url));
        if (!origin_ok) continue;
        bool label_ok = false;
        for (const auto& p : grant.webviews) label_ok = label_ok || glob_match(p, webview_label);
        for (const auto& p : grant.windows) label_ok = label_ok || glob_match(p, origin.window);
        if (label_ok) kept.push_back(grant);
    }
    // Having no matching grant counts as no access, so a returned list is never empty.
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace zelvic::platform
