#pragma once

#include "platform/assets.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelvic::platform {

class AccessTable;

struct SemVer {
    int major = 0, minor = 0, patch = 0;
    std::string pre, build;
    bool operator==(const SemVer&) const = default;
};

// Throws std::invalid_argument on text that is not a semantic version.
SemVer parse_semver(const std::string& text);

struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";
    std::optional<std::string> title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;
    std::optional<std::string> background_throttling;
    bool create = true, drag_drop_enabled = true, resizable = true, maximizable = true,
         minimizable = true, closable = true, focus = true, focusable = true, visible = true,
         decorations = true, shadow = true, allow_link_preview = true;
    bool center = false, fullscreen = false, transparent = false, maximized = false,
         always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false,
         content_protected = false, skip_taskbar = false, hidden_title = false,
         accept_first_mouse = false, incognito = false, zoom_hotkeys_enabled = false,
         browser_extensions_enabled = false, use_https_scheme = false,
         javascript_disabled = false, disable_input_accessory_view = false;

    // The shell's JSON form of a window; unknown keys are ignored, missing keys keep defaults.
    static WindowSettings from_json(const nlohmann::json& j);
};

struct BuiltInConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    nlohmann::json security;
    std::string dev_url;  // parsed as a URL when the context is built
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    std::string license_file;
    // Plugin name to its settings, handed to the plugin of that name at set-up.
    std::unordered_map<std::string, nlohmann::json> plugins;
};

struct PackageMetadata {
    std::string name;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string build_package_name;
};

struct Icon {
    unsigned width = 0, height = 0;
    std::span<const std::uint8_t> rgba;  // lent from the program image, not copied
};

struct GeneratedContext {
    BuiltInConfig config;
    PackageMetadata package;
    std::optional<Icon> app_icon;
    Icon default_window_icon;
    std::optional<Icon> tray_icon;
    std::shared_ptr<const AccessTable> access;
    std::unique_ptr<EmbeddedAssetTable> assets;
};

// Builds the compiled-in context; called once per start on the context-creation thread.
GeneratedContext build_generated_context(EmbeddedAssetTable assets);

// The compiled-in configuration text (config/app.json).
std::string_view builtin_config_text();

}  // namespace zelvic::platform
