#pragma once

#include "platform/access.hpp"
#include "platform/paths.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform {

namespace fs = std::filesystem;

// A target that the scopes refuse; the text is the plugin's own refusal.
struct ScopeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folders a page may name as a base ("baseDir") or as a "$VARIABLE" at the start of a
// path pattern. The numbers are what the page sends (ui/platform/path.ts mirrors them).
enum class BaseDirectory : int {
    app_data = 1,
    app_local_data = 2,
    app_config = 3,
    app_cache = 4,
    app_log = 5,
    home = 6,
    temp = 7,
    cache = 8,
    config = 9,
    data = 10,
    local_data = 11,
    download = 12,
    audio = 13,
    document = 14,
    desktop = 15,
    picture = 16,
    video = 17,
};

// The folder a base stands for; nothing for an unknown number or an unset desktop folder.
std::optional<fs::path> base_directory_path(int directory, const AppPaths& paths);
// "$APPLOCALDATA" and the like; nothing for an unknown name.
std::optional<fs::path> variable_path(std::string_view name, const AppPaths& paths);

// ---- paths ----

// The non-empty components of a path between its slashes.
std::vector<std::string> path_components(std::string_view path);

// An absolute path with "." and empty components removed. Nothing for a relative path or one
// with a ".." component: such paths are refused outright instead of being resolved.
std::optional<fs::path> clean_absolute(std::string_view text);
// Resolves the symbolic links of the longest prefix that exists and keeps the rest as it is,
// so a path inside a linked folder is judged by where it really lies.
// Nothing when links nest too deep (a loop).
std::optional<fs::path> resolve_existing_prefix(const fs::path& clean);

// A path pattern after its variable is expanded: components compared one by one, "*" and "?"
// within a component, "**" for any number of components (at least one when it ends the pattern,
// so "<dir>/**" names what lies below <dir> but not <dir> itself).
bool path_pattern_matches(std::string_view pattern, const fs::path& resolved);
// Expands a leading "$VARIABLE"; nothing when the variable is unknown or unset.
std::optional<std::string> expand_path_pattern(std::string_view pattern, const AppPaths& paths);

// ---- URLs ----

// URL patterns: "<scheme-glob>:<rest>". With "//" after the colon the rest is an authority
// "<host-glob>[:<port-glob>]" and an optional path glob (matched against path and query); no
// port in the pattern admits any port, no path any path. Otherwise the rest is a glob over
// everything after the scheme ("mailto:*"). Schemes and hosts compare in lower case.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

// ---- programs ----

// A program entry's "args": true admits any list, false or absent only an empty one, and a
// list admits exactly that many arguments, each equal to its text or, for {"path": pattern},
// an absolute path without ".." that the pattern admits once resolved.
bool program_args_match(const nlohmann::json& allowed, const std::vector<std::string>& args,
                        const AppPaths& paths);

// ---- collecting the scopes of one call ----

// The allow and deny entries that apply to one call of `plugin`: those of the command scopes
// of its kept grants, in order, then the plugin's global scope.
GrantScope collect_scope(const AccessTable& table, std::string_view plugin,
                         const std::vector<std::optional<std::uint64_t>>& scope_ids);

// True when no deny entry with a "url" member matches and an allow entry does.
bool url_allowed(const GrantScope& scope, std::string_view url);
// The same for "path" entries and an already resolved path.
bool path_allowed(const GrantScope& scope, const fs::path& resolved, const AppPaths& paths);

// ---- the file plugin's scope ----

// The file plugin's scope: the compiled entries plus what the program grants while it runs
// (folders granted with allow_folder, files and folders the user picked in a dialog). It lives
// as the host's shared state; every member is safe to call from any thread.
class FileScope {
  public:
    enum class Access { read, write };

    FileScope(AppPaths paths, std::shared_ptr<const AccessTable> table);

    const AppPaths& paths() const { return paths_; }

    // The absolute path a call names: `path` alone, or `path` below the base folder.
    // Throws ScopeError("forbidden path: ...") for relative paths without a base, ".." and
    // unknown bases.
    fs::path target(const std::string& path, std::optional<int> base_dir) const;

    // Checks `target` for `access` against the call's scopes and the run-time grants; answers
    // the resolved path to operate on, or throws ScopeError("forbidden path: " + shown).
    fs::path check(const fs::path& target, Access access,
                   const std::vector<std::optional<std::uint64_t>>& scope_ids,
                   const std::string& shown) const;

    // allow_folder: reading the folder and everything below it. Answers the real path granted.
    // Throws ScopeError for relative paths, "..", and the root folder.
    fs::path allow_folder(const std::string& path);
    // A path the user picked in a file dialog: the file itself (writable for a save dialog), or
    // a picked folder and everything below it for reading.
    void allow_picked(const fs::path& path, bool directory, bool writable);

  private:
    struct Grant {
        fs::path root;
        bool recursive;
        bool writable;
    };
    bool granted(const fs::path& resolved, Access access) const;

    AppPaths paths_;
    std::shared_ptr<const AccessTable> table_;
    mutable std::mutex mutex_;
    std::vector<Grant> grants_;
};

// True when `resolved` is `root` or lies below it, compared by components.
bool path_within(const fs::path& resolved, const fs::path& root);

}  // namespace zelvic::platform
