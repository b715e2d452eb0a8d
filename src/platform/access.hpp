#pragma once

#include "platform/call.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform {

class Host;
struct Plugin;

// One permission of a catalogue: the commands it allows.
struct Permission {
    std::string identifier;
    std::vector<std::string> commands;
};

// The program's own permission catalogue ("__app-acl__", config/app-acl.json) with the
// permissions its capability grants. Kept beside the table; the call check reads only the table.
struct PermissionManifest {
    std::string identifier;
    std::map<std::string, Permission> permissions;
    std::vector<std::string> granted;

    static PermissionManifest from_json(const nlohmann::json& data);
    static PermissionManifest builtin();
};

struct CommandGrant {
    std::vector<std::string> windows;   // window-label glob patterns
    std::vector<std::string> webviews;  // web-view-label glob patterns
    bool local = true;                  // false: remote, with `remote_url` as the pattern
    std::string remote_url;
    std::optional<std::uint64_t> scope_id;
};

// Allow and deny entries of one scope; each entry is the JSON object of the grant's data.
struct GrantScope {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

// The compiled-in permission table: which command names the page may call, from which
// window and origin, and with which scopes. Read-only after start.
class AccessTable {
  public:
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, GrantScope> command_scopes;
    std::map<std::string, GrantScope> global_scopes;
    bool check_own_commands = true;
    // Programs the shell plugin may start as sidecars: the sidecar's name to the installed program.
    std::map<std::string, std::string> sidecars;
    // The permission catalogues the table was resolved from (only the program's own is kept).
    std::map<std::string, PermissionManifest> catalogues;

    // Built from the table's data form (config/access.json).
    static AccessTable from_json(const nlohmann::json& data);
    static std::shared_ptr<const AccessTable> builtin();

    // The grants of `name` that match the caller, in table order; nothing when it has no access.
    std::optional<std::vector<CommandGrant>> resolve(std::string_view name,
                                                     const CallOrigin& origin,
                                                     std::string_view webview_label) const;
};

// "plugin:<plugin>|<command>" split into its two names; nothing for the program's own commands.
struct PluginCommand {
    std::string plugin;
    std::string command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

// The road of one call once the bridge has checked its key: the access check (the ACL text on
// refusal, otherwise the kept grants' scope ids recorded in the call), then the router for the
// program's own commands or the named plugin, and the not-found text when nobody takes it.
// Every failure, a thrown one included, answers the call.
void route_call(const AccessTable& table, Call& call, const std::function<bool(Call&)>& router,
                std::vector<Plugin>& plugins, Host& host);

// Glob match with "*" and "?" as the only wildcards.
bool glob_match(std::string_view pattern, std::string_view text);

std::string_view builtin_access_text();
std::string_view builtin_manifest_text();

}  // namespace zelvic::platform
