/*
 * Builds the start-up context from JSON text and icon bytes linked into the program.
 * build_generated_context parses the text once and copies the values out, using from_json for each
 * window and parse_semver for the package version. Its own lookups use at(), so a missing key
 * throws and stops the build, whereas window settings fall back to their defaults.
 */
#include "platform/config.hpp"

#include "platform/access.hpp"

#include <glib.h>

#include <cstring>
#include <regex>
#include <stdexcept>

// The arrays are declared without a size. The two JSON texts are measured with strlen, so both
// must end with a zero byte.
extern "C" const unsigned char zelvic_config_app_json[];
extern "C" const unsigned char zelvic_config_access_json[];
extern "C" const unsigned char zelvic_window_icon_rgba[];

namespace zelvic::platform {

std::string_view builtin_config_text() {
    return {reinterpret_cast<const char*>(zelvic_config_app_json),
            std::strlen(reinterpret_cast<const char*>(zelvic_config_app_json))};
}

std::string_view builtin_access_text() {
    return {reinterpret_cast<const char*>(zelvic_config_access_json),
            std::strlen(reinterpret_cast<const char*>(zelvic_config_access_json))};
}

// The whole text must match, and number parts may not have leading zeros: "1.2.3-beta+5" gives 1,
// 2, 3, "beta" and "5", while "01.2.3" is refused. Absent suffixes become empty strings. A number
// too large for int makes stoi throw std::out_of_range rather than std::invalid_argument.
SemVer parse_semver(const std::string& text) {
    static const std::regex re(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-([0-9A-Za-z.-]+))?(?:\+([0-9A-Za-z.-]+))?$)");
    std::smatch m;
    if (!std::regex_match(text, m, re)) throw std::invalid_argument("not a semantic version: " + text);
    return SemVer{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), m[4], m[5]};
}

// A value of the wrong JSON type is treated like a missing key: "width": "1024" is a string, so
// the width stays 800. The helpers call contains first because operator[] on a const object
// requires the key to exist. If j is not an object, every default stays.
WindowSettings WindowSettings::from_json(const nlohmann::json& j) {
    WindowSettings w;
    auto str = [&](const char* k, std::string& out) {
        if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
    };
    auto opt_str = [&](const char* k, std::optional<std::string>& out) {
        if (j.contains(k) && j[k].is_string()) out = j[k].get<std::string>();
    };
    auto num = [&](const char* k, double& out) {
        if (j.contains(k) && j[k].is_number()) out = j[k].get<double>();
    };
    // The optional variants leave the field empty when nothing usable is given, so "not set" stays
    // distinct from a real value such as x = 0.
    auto opt_num = [&](const char* k, std::optional<double>& out) {
        if (j.contains(k) && j[k].is_number()) out = j[k].get<double>();
    };
    auto flag = [&](const char* k, bool& out) {
        if (j.contains(k) && j[k].is_boolean()) out = j[k].get<bool>();
    };
    str("label", w.label);
    str("url", w.url);
    opt_str("title", w.title);
    num("width", w.width);
    num("height", w.height);
    opt_num("minWidth", w.min_width);
    opt_num("minHeight", w.min_height);
    opt_num("maxWidth", w.max_width);
    opt_num("maxHeight", w.max_height);
    opt_num("x", w.x);
    opt_num("y", w.y);
    opt_str("backgroundThrottling", w.background_throttling);
    flag("create", w.create);
    flag("dragDropEnabled", w.drag_drop_enabled);
    flag("resizable", w.resizable);
    flag("maximizable", w.maximizable);
    flag("minimizable", w.minimizable);
    flag("closable", w.closable);
    flag("focus", w.focus);
    flag("focusable", w.focusable);
    flag("visible", w.visible);
    flag("decorations", w.decorations);
    flag("shadow", w.shadow);
    flag("allowLinkPreview", w.allow_link_preview);
    flag("center", w.center);
    flag("fullscreen", w.fullscreen);
    flag("transparent", w.transparent);
    flag("maximized", w.maximized);
    flag("alwaysOnBottom", w.always_on_bottom);
    flag("alwaysOnTop", w.always_on_top);
    flag("visibleOnAllWorkspaces", w.visible_on_all_workspaces);
    flag("contentProtected", w.content_protected);
    flag("skipTaskbar", w.skip_taskbar);
    flag("hiddenTitle", w.hidden_title);
    flag("acceptFirstMouse", w.accept_first_mouse);
    flag("incognito", w.incognito);
    flag("zoomHotkeysEnabled", w.zoom_hotkeys_enabled);
    flag("browserExtensionsEnabled", w.browser_extensions_enabled);
    flag("useHttpsScheme", w.use_https_scheme);
    flag("javascriptDisabled", w.javascript_disabled);
    flag("disableInputAccessoryView", w.disable_input_accessory_view);
    return w;
}

// Takes the asset table by value and moves it into the context, which becomes its owner. Any
// exception from parsing, a missing key or a wrong type goes to the caller, and no partly filled
// context is returned.
GeneratedContext build_generated_context(EmbeddedAssetTable assets) {
    const auto data = nlohmann::json::parse(builtin_config_text());
    GeneratedContext ctx;
    BuiltInConfig& cfg = ctx.config;
    for (const auto& w : data.at("app").at("windows")) cfg.windows.push_back(WindowSettings::from_json(w));
    cfg.security = data.at("app").at("security");
    cfg.dev_url = data.at("build").at("devUrl").get<std::string>();
    // Only checks that the address parses; the configuration keeps the text itself. The error
    // argument is null because the boolean result is enough.
    if (!g_uri_is_valid(cfg.dev_url.c_str(), G_URI_FLAGS_NONE, nullptr))
        throw std::runtime_error("called `Result::unwrap()` on an `Err` value");
    cfg.frontend_dist = data.at("build").at("frontendDist").get<std::string>();
    cfg.bundle_icons = data.at("bundle").at("icon").get<std::vector<std::string>>();
    cfg.license_file = data.at("bundle").at("licenseFile").get<std::string>();
    // Just these two sections are copied, and both must be present. Settings for another plugin
    // need a line of their own here.
    cfg.plugins.emplace("deep-link", data.at("plugins").at("deep-link"));
    cfg.plugins.emplace("updater", data.at("plugins").at("updater"));
    cfg.product_name = data.at("productName").get<std::string>();
    cfg.version = data.at("version").get<std::string>();
    cfg.identifier = data.at("identifier").get<std::string>();

    ctx.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));

    const auto& pkg = data.at("package");
    ctx.package.name = pkg.at("name").get<std::string>();
    ctx.package.version = parse_semver(pkg.at("version").get<std::string>());
    ctx.package.authors = pkg.at("authors").get<std::vector<std::string>>();
    ctx.package.description = pkg.at("description").get<std::string>();
    ctx.package.build_package_name = pkg.at("buildPackageName").get<std::string>();

    ctx.access = AccessTable::builtin();
    // The span covers 128 * 128 * 4 = 65536 bytes, four per pixel, so the linked array must hold
    // at least that many. It points at static data and stays valid for the whole run. app_icon and
    // tray_icon are left empty.
    ctx.default_window_icon = Icon{128, 128, std::span<const std::uint8_t>(zelvic_window_icon_rgba, 128 * 128 * 4)};
    return ctx;
}

}  // namespace zelvic::platform
