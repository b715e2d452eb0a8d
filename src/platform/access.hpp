#pragma once

#include "platform/call.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform {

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

    // Built from the table's data form (config/access.json).
    static AccessTable from_json(const nlohmann::json& data);
    static std::shared_ptr<const AccessTable> builtin();

    // The grants of `name` that match the caller, in table order; nothing when it has no access.
    std::optional<std::vector<CommandGrant>> resolve(std::string_view name, const CallOrigin& origin,
                                                     std::string_view webview_label) const;
};

// Glob match with "*" and "?" as the only wildcards.
bool glob_match(std::string_view pattern, std::string_view text);

std::string_view builtin_access_text();

}  // namespace zelvic::platform
