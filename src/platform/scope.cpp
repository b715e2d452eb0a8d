/*
 * Decides whether a file path, a URL or a program's argument list is admitted by allow and deny
 * patterns. A path goes through a fixed order: clean_absolute checks its form,
 * resolve_existing_prefix follows its links, and then it is compared with patterns whose own
 * literal start is resolved the same way. Deny entries are tested before allow entries, so a path
 * or URL matched by both is refused. FileScope adds the grants made while the program runs; they
 * are its changing state and sit behind a mutex. A deny entry outranks those grants too.
 */
#include "platform/scope.hpp"

#include "support/text.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>

namespace zelvic::platform {
namespace {

// Reverses path_components for absolute paths. An empty list gives "/", because plain
// concatenation would yield an empty, relative path.
fs::path join_components(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& p : parts) text += "/" + p;
    return text.empty() ? fs::path("/") : fs::path(text);
}

bool has_wildcard(std::string_view component) {
    return component.find_first_of("*?") != std::string_view::npos;
}

// Compares pattern[pi..] with path[ti..] by recursion, one component per step. Both lists have to
// run out together, so a pattern without "**" matches paths of its own depth and nothing deeper.
bool match_components(const std::vector<std::string>& pattern, std::size_t pi,
                      const std::vector<std::string>& path, std::size_t ti) {
    if (pi == pattern.size()) return ti == path.size();
    if (pattern[pi] == "**") {
        if (pi + 1 == pattern.size()) return ti < path.size();
        for (std::size_t k = ti; k <= path.size(); ++k)
            if (match_components(pattern, pi + 1, path, k)) return true;
        return false;
    }
    return ti < path.size() && glob_match(pattern[pi], path[ti]) &&
           match_components(pattern, pi + 1, path, ti + 1);
}

// The first character has to be a letter; later ones may also be digits, "+", "-" or ".". The
// unsigned char conversions matter because the cctype functions are undefined for negative char
// values.
bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}

std::string default_port(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws") return "80";
    if (scheme == "https" || scheme == "wss") return "443";
    return "";
}

struct ParsedUrl {
    std::string scheme, host, port, path_and_query;
};

// Splits a URL into the pieces that patterns are compared with. Scheme and host are lowered, while
// path and query keep their case. A URL that does not parse or has no host gives nothing.
std::optional<ParsedUrl> parse_hierarchical(std::string_view url) {
    const std::string text(url);
    // The ENCODED flag leaves percent escapes as written, so an escaped slash "%2F" is not turned
    // into a path separator before matching.
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return std::nullopt;
    ParsedUrl parsed;
    const char* host = g_uri_get_host(uri);
    if (host && *host) {
        parsed.scheme = support::ascii_lower(g_uri_get_scheme(uri));
        parsed.host = support::ascii_lower(host);
        const int port = g_uri_get_port(uri);
        parsed.port = port > 0 ? std::to_string(port) : default_port(parsed.scheme);
        const char* path = g_uri_get_path(uri);
        parsed.path_and_query = (path && *path) ? path : "/";
        if (const char* query = g_uri_get_query(uri))
            parsed.path_and_query += std::string("?") + query;
    }
    // The getters return pointers into the GUri, so each string has to be copied into parsed
    // before this release.
    g_uri_unref(uri);
    if (parsed.host.empty()) return std::nullopt;
    return parsed;
}

}  // namespace

// Empty pieces are skipped: "/a//b/" gives "a" and "b". The leading slash leaves no trace, so
// absolute and relative text look alike afterwards and callers that care have to test for it
// first.
std::vector<std::string> path_components(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Looks the name up without its "$", by exact and case-sensitive comparison, then leaves the
// choice of folder to base_directory_path so that numbers and names share one mapping.
std::optional<fs::path> variable_path(std::string_view name, const AppPaths& paths) {
    static const std::pair<std::string_view, BaseDirectory> names[] = {
        {"APPDATA", BaseDirectory::app_data},
        {"APPLOCALDATA", BaseDirectory::app_local_data},
        {"APPCONFIG", BaseDirectory::app_config},
        {"APPCACHE", BaseDirectory::app_cache},
        {"APPLOG", BaseDirectory::app_log},
        {"HOME", BaseDirectory::home},
        {"TEMP", BaseDirectory::temp},
        {"CACHE", BaseDirectory::cache},
        {"CONFIG", BaseDirectory::config},
        {"DATA", BaseDirectory::data},
        {"LOCALDATA", BaseDirectory::local_data},
        {"DOWNLOAD", BaseDirectory::download},
        {"AUDIO", BaseDirectory::audio},
        {"DOCUMENT", BaseDirectory::document},
        {"DESKTOP", BaseDirectory::desktop},
        {"PICTURE", BaseDirectory::picture},
        {"VIDEO", BaseDirectory::video},
    };
    for (const auto& [n, dir] : names)
        if (n == name) return base_directory_path(static_cast<int>(dir), paths);
    return std::nullopt;
}

// app_data and app_local_data share one folder, and so do data and local_data. The user's media
// and desktop folders come from GLib and may be unset.
std::optional<fs::path> base_directory_path(int directory, const AppPaths& paths) {
    auto special = [](GUserDirectory which) -> std::optional<fs::path> {
        const char* dir = g_get_user_special_dir(which);
        // GLib returns null for a folder that is not configured, and an fs::path must not be built
        // from a null pointer.
        if (!dir) return std::nullopt;
        return fs::path(dir);
    };
    // The number may be one that no enumerator has. The enum's fixed int type makes the cast valid
    // for it; no case then applies and the final return answers with nothing.
    switch (static_cast<BaseDirectory>(directory)) {
        case BaseDirectory::app_data:
        case BaseDirectory::app_local_data:
            return paths.local_data;
        case BaseDirectory::app_config:
            return paths.config;
        case BaseDirectory::app_cache:
            return paths.cache;
        case BaseDirectory::app_log:
            return paths.log;
        case BaseDirectory::home:
            return paths.home;
        case BaseDirectory::temp:
            return fs::path(g_get_tmp_dir());
        case BaseDirectory::cache:
            return fs::path(g_get_user_cache_dir());
        case BaseDirectory::config:
            return fs::path(g_get_user_config_dir());
        case BaseDirectory::data:
        case BaseDirectory::local_data:
            return fs::path(g_get_user_data_dir());
        case BaseDirectory::download:
            return special(G_USER_DIRECTORY_DOWNLOAD);
        case BaseDirectory::audio:
            return special(G_USER_DIRECTORY_MUSIC);
        case BaseDirectory::document:
            return special(G_USER_DIRECTORY_DOCUMENTS);
        case BaseDirectory::desktop:
            return special(G_USER_DIRECTORY_DESKTOP);
        case BaseDirectory::picture:
            return special(G_USER_DIRECTORY_PICTURES);
        case BaseDirectory::video:
            return special(G_USER_DIRECTORY_VIDEOS);
    }
    return std::nullopt;
}

// Works on the text alone and does not touch the disk. "/a/./b//c" becomes "/a/b/c", and "/" stays
// "/".
std::optional<fs::path> clean_absolute(std::string_view text) {
    // An embedded NUL is refused because lstat takes a C string and would stop there, judging a
    // shorter path than the one given.
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> kept;
    for (auto& part : path_components(text)) {
        if (part == ".") continue;
        if (part == "..") return std::nullopt;
        kept.push_back(std::move(part));
    }
    return join_components(kept);
}

// Walks the path from the root, moving one component at a time from pending to resolved. A link is
// replaced by its target's components at the front of pending, so links inside the target are
// followed as well. With "/a/l/b" and l pointing to "../c", resolved shrinks from a, l to a, then
// ".." removes a, and the result is "/c/b".
std::optional<fs::path> resolve_existing_prefix(const fs::path& clean) {
    std::deque<std::string> pending;
    for (auto& part : path_components(clean.native())) pending.push_back(std::move(part));
    std::vector<std::string> resolved;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            // The components before this point are already free of links, so dropping the last one
            // gives the true parent. At the root ".." has no effect, as in the file system.
            if (!resolved.empty()) resolved.pop_back();
            continue;
        }
        resolved.push_back(part);
        const std::string candidate = join_components(resolved).native();
        struct stat info {};
        if (lstat(candidate.c_str(), &info) != 0) {
            // Nothing below a missing entry exists: the rest stays as written.
            for (auto& rest : pending)
                if (rest != ".") resolved.push_back(rest);
            // A ".." after a missing entry cannot be judged; refuse it.
            for (const auto& r : resolved)
                if (r == "..") return std::nullopt;
            return join_components(resolved);
        }
        if (S_ISLNK(info.st_mode)) {
            // Counts links over the whole walk, not per component. Forty are followed and the next
            // one ends the walk; without this limit a link to itself would refill pending forever.
            if (++links > 40) return std::nullopt;
            // Some file systems, such as /proc, report a link size of 0, hence the fallback of 256
            // bytes. readlink adds no terminating NUL, so its count n decides the final length.
            std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1,
                               '\0');
            const ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
            if (n < 0) return std::nullopt;
            target.resize(static_cast<std::size_t>(n));
            // The link's own name has to go before its target is read: a relative target starts
            // from the folder that holds the link. An absolute target starts again from the root,
            // so everything resolved so far is cleared.
            resolved.pop_back();
            if (!target.empty() && target[0] == '/') resolved.clear();
            auto parts = path_components(target);
            pending.insert(pending.begin(), parts.begin(), parts.end());
        }
    }
    return join_components(resolved);
}

// Text without a leading "$" passes through unchanged. Otherwise the variable's name runs to the
// first slash or to the end, and the rest is appended with its slash kept.
std::optional<std::string> expand_path_pattern(std::string_view pattern, const AppPaths& paths) {
    if (pattern.empty() || pattern[0] != '$') return std::string(pattern);
    const std::size_t slash = pattern.find('/');
    // In "$HOME/x" the slash is at 5, so the name is the 4 characters after the "$". Without a
    // slash the whole remainder is the name.
    const std::string_view name =
        pattern.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
    auto base = variable_path(name, paths);
    if (!base) return std::nullopt;
    return base->native() +
           std::string(slash == std::string_view::npos ? "" : pattern.substr(slash));
}

bool path_pattern_matches(std::string_view pattern, const fs::path& resolved) {
    if (pattern.empty() || pattern[0] != '/') return false;
    auto parts = path_components(pattern);
    // The literal head of the pattern is resolved like any target, so a pattern over a linked
    // folder still names the folder where it really lies.
    std::size_t literal = 0;
    // The head ends at the first component with a wildcard, which names no single folder to look
    // up, or at "..", which the loop over the tail then refuses.
    while (literal < parts.size() && !has_wildcard(parts[literal]) && parts[literal] != "..")
        ++literal;
    std::vector<std::string> head(parts.begin(),
                                  parts.begin() + static_cast<std::ptrdiff_t>(literal));
    auto clean_head = clean_absolute(join_components(head).native());
    if (!clean_head) return false;
    auto real_head = resolve_existing_prefix(*clean_head);
    if (!real_head) return false;
    std::vector<std::string> full = path_components(real_head->native());
    // literal still counts in the pattern's own components, so the tail is taken from parts even
    // when the resolved head has become longer or shorter.
    for (std::size_t i = literal; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return false;
        full.push_back(parts[i]);
    }
    return match_components(full, 0, path_components(resolved.native()), 0);
}

// Comparing whole components keeps "/a/bc" out of "/a/b", which a plain text prefix would let in.
// The root "/" has no components and so contains every path.
bool path_within(const fs::path& resolved, const fs::path& root) {
    const auto a = path_components(resolved.native());
    const auto b = path_components(root.native());
    return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

// Compares scheme, host, port and path in turn, each with its own glob, so a wildcard in the host
// part cannot reach into the path.
bool url_pattern_matches(std::string_view pattern, std::string_view url) {
    const std::size_t pcolon = pattern.find(':');
    const std::size_t ucolon = url.find(':');
    if (pcolon == std::string_view::npos || ucolon == std::string_view::npos) return false;
    const std::string_view url_scheme = url.substr(0, ucolon);
    if (!valid_scheme(url_scheme)) return false;
    if (!glob_match(support::ascii_lower(pattern.substr(0, pcolon)),
                    support::ascii_lower(url_scheme)))
        return false;
    const std::string_view rest = pattern.substr(pcolon + 1);
    // A pattern without "//" does not split the URL any further: "mailto:*" is matched as "*"
    // against all that follows the URL's first colon.
    if (rest.substr(0, 2) != "//") return glob_match(rest, url.substr(ucolon + 1));

    if (url.substr(ucolon + 1, 2) != "//") return false;
    auto parsed = parse_hierarchical(url);
    if (!parsed) return false;
    std::string_view authority = rest.substr(2);
    std::string_view path_pattern;
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
        path_pattern = authority.substr(slash);
        authority = authority.substr(0, slash);
    }
    std::string_view host_pattern = authority;
    std::optional<std::string_view> port_pattern;
    // A bracketed IPv6 host has colons of its own, so the port is looked for after the "]".
    // "[::1]:8080" gives host "::1", without brackets, and port "8080".
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host_pattern = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port_pattern = authority.substr(close + 2);
        }
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        // In "localhost:8080" the part after the last colon is the port pattern. Without a colon
        // port_pattern stays unset and the port is not compared.
        host_pattern = authority.substr(0, colon);
        port_pattern = authority.substr(colon + 1);
    }
    if (!glob_match(support::ascii_lower(host_pattern), parsed->host)) return false;
    if (port_pattern && !glob_match(*port_pattern, parsed->port)) return false;
    if (!path_pattern.empty() && !glob_match(path_pattern, parsed->path_and_query)) return false;
    return true;
}

// A false or missing "args" still admits a call without arguments. In a list, position i of the
// entry is compared with argument i, and the first mismatch refuses the whole call.
bool program_args_match(const nlohmann::json& allowed, const std::vector<std::string>& args,
                        const AppPaths& paths) {
    if (allowed.is_boolean()) return allowed.get<bool>() || args.empty();
    if (allowed.is_null()) return args.empty();
    // Equal lengths are required before the loop, which also keeps allowed[i] within range.
    if (!allowed.is_array() || allowed.size() != args.size()) return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& want = allowed[i];
        if (want.is_string()) {
            if (want.get<std::string>() != args[i]) return false;
        } else if (want.is_object() && want.contains("path") && want["path"].is_string()) {
            // A path argument passes through the same cleaning and link resolution as a file
            // target, so a relative argument is refused here even if the pattern would cover it.
            auto clean = clean_absolute(args[i]);
            if (!clean) return false;
            auto resolved = resolve_existing_prefix(*clean);
            auto pattern = expand_path_pattern(want["path"].get<std::string>(), paths);
            if (!resolved || !pattern || !path_pattern_matches(*pattern, *resolved)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Copies the matching entries into one scope. Ids that are unset or not in the table add nothing,
// and duplicates are kept because they do not change a match.
GrantScope collect_scope(const AccessTable& table, std::string_view plugin,
                         const std::vector<std::optional<std::uint64_t>>& scope_ids) {
    GrantScope scope;
    auto add = [&](const GrantScope& s) {
        scope.allow.insert(scope.allow.end(), s.allow.begin(), s.allow.end());
        scope.deny.insert(scope.deny.end(), s.deny.begin(), s.deny.end());
    };
    for (const auto& id : scope_ids) {
        if (!id) continue;
        auto it = table.command_scopes.find(*id);
        if (it != table.command_scopes.end()) add(it->second);
    }
    auto global = table.global_scopes.find(std::string(plugin));
    if (global != table.global_scopes.end()) add(global->second);
    return scope;
}

namespace {

// Entries that are not objects, or lack the member as a string, are skipped. The contains test has
// to come first: reading a missing key from a const JSON object is undefined.
template <class Match>
bool any_entry(const std::vector<nlohmann::json>& entries, const char* member, Match match) {
    for (const auto& e : entries)
        if (e.is_object() && e.contains(member) && e[member].is_string() &&
            match(e[member].get<std::string>()))
            return true;
    return false;
}

}  // namespace

bool url_allowed(const GrantScope& scope, std::string_view url) {
    auto match = [&](const std::string& pattern) { return url_pattern_matches(pattern, url); };
    return !any_entry(scope.deny, "url", match) && any_entry(scope.allow, "url", match);
}

// Variables are expanded anew for each check. A pattern whose variable has no folder matches
// nothing.
bool path_allowed(const GrantScope& scope, const fs::path& resolved, const AppPaths& paths) {
    auto match = [&](const std::string& pattern) {
        auto expanded = expand_path_pattern(pattern, paths);
        return expanded && path_pattern_matches(*expanded, resolved);
    };
    return !any_entry(scope.deny, "path", match) && any_entry(scope.allow, "path", match);
}

// ---- FileScope ----

FileScope::FileScope(AppPaths paths, std::shared_ptr<const AccessTable> table)
    : paths_(std::move(paths)), table_(std::move(table)) {}

// A base applies to relative or empty paths; an absolute path ignores it. The error names the path
// as the caller wrote it, not the joined one.
fs::path FileScope::target(const std::string& path, std::optional<int> base_dir) const {
    std::string text = path;
    if (base_dir && (text.empty() || text[0] != '/')) {
        auto base = base_directory_path(*base_dir, paths_);
        if (!base) throw ScopeError("forbidden path: " + path);
        text = text.empty() ? base->native() : (*base / text).native();
    }
    auto clean = clean_absolute(text);
    if (!clean) throw ScopeError("forbidden path: " + path);
    return *clean;
}

// Resolves first, then tests deny entries, allow entries and run-time grants in that order. The
// caller should work on the returned path, since that is the one that was judged.
fs::path FileScope::check(const fs::path& target, Access access,
                          const std::vector<std::optional<std::uint64_t>>& scope_ids,
                          const std::string& shown) const {
    auto resolved = resolve_existing_prefix(target);
    if (!resolved) throw ScopeError("forbidden path: " + shown);
    // Without a table there are no compiled entries, and run-time grants alone can admit a path.
    const GrantScope scope = table_ ? collect_scope(*table_, "fs", scope_ids) : GrantScope{};
    auto match = [&](const std::string& pattern) {
        auto expanded = expand_path_pattern(pattern, paths_);
        return expanded && path_pattern_matches(*expanded, *resolved);
    };
    if (any_entry(scope.deny, "path", match)) throw ScopeError("forbidden path: " + shown);
    // The access kind matters for run-time grants alone; an allow entry admits reading and writing
    // alike.
    if (any_entry(scope.allow, "path", match) || granted(*resolved, access)) return *resolved;
    throw ScopeError("forbidden path: " + shown);
}

// A recursive grant covers its root and all below it; any other grant covers exactly its root.
// Read access is satisfied by writable grants too.
bool FileScope::granted(const fs::path& resolved, Access access) const {
    std::lock_guard lock(mutex_);
    for (const auto& g : grants_) {
        if (access == Access::write && !g.writable) continue;
        if (g.recursive ? path_within(resolved, g.root) : resolved == g.root) return true;
    }
    return false;
}

fs::path FileScope::allow_folder(const std::string& path) {
    auto clean = clean_absolute(path);
    if (!clean) throw ScopeError("forbidden path: " + path);
    auto real = resolve_existing_prefix(*clean);
    // The root is tested after links are resolved, so a link to "/" is refused as well. A
    // recursive grant there would cover the whole file system.
    if (!real || *real == "/") throw ScopeError("forbidden path: " + path);
    // The disk work is done before locking, so other threads' checks do not wait for it. An equal
    // grant is reused, which keeps repeated calls from growing the list.
    std::lock_guard lock(mutex_);
    for (const auto& g : grants_)
        if (g.root == *real && g.recursive && !g.writable) return *real;
    grants_.push_back(Grant{*real, true, false});
    return *real;
}

// Paths that cannot be cleaned or resolved, and "/" picked as a folder, are ignored without an
// error, unlike in allow_folder.
void FileScope::allow_picked(const fs::path& path, bool directory, bool writable) {
    auto clean = clean_absolute(path.native());
    if (!clean) return;
    auto real = resolve_existing_prefix(*clean);
    if (!real || (directory && *real == "/")) return;
    std::lock_guard lock(mutex_);
    // A folder grant is recursive and drops the writable flag, so picking a folder does not open
    // everything below it for writing.
    grants_.push_back(Grant{*real, directory, writable && !directory});
}

}  // namespace zelvic::platform
