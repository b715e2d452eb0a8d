// The path service: the application's folders as full paths and the usual lexical operations
// on POSIX paths. Nothing here touches the file system.
#include "platform/plugins/path_ops.hpp"

#include "platform/plugins/args.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"

#include <unistd.h>

#include <climits>

namespace zelvic::platform::plugins {

namespace {

// Two kinds of operation live here. path_normalize splits a path, folds it and rebuilds it, and
// path_join and path_resolve end in it; path_dirname, path_basename and path_extname only cut the
// text they get, so "." and ".." stay as they are. invoke maps the page's commands onto them and
// supplies what they cannot know, the application folder and the working directory. This helper
// leaves a lone "/" alone, so trimming never turns the root into an empty path.
std::string_view trim_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Uses the kept components as a stack that ".." pops: "/a/./b/../c/" keeps a, drops b and gives
// "/a/c/".
std::string path_normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = path[0] == '/';
    const bool trailing = path.back() == '/';
    std::vector<std::string> kept;
    for (auto& part : path_components(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A relative path keeps the ".." it cannot fold, so "a/../../b" gives "../b". A kept
            // ".." must not be popped, or "../.." would cancel itself out. At the root a surplus
            // ".." is dropped: "/../a" gives "/a".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(part);
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "/" : "") + kept[i];
    // A relative path that folds away entirely, such as "a/..", still has to name a folder.
    if (out.empty()) out = ".";
    // The root already ends in a slash and must not get a second one.
    if (trailing && out != "/") out += "/";
    return out;
}

std::string path_join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        // Parts may bring slashes of their own; the doubled ones go when the result is normalised.
        // If no part has text, normalising the empty string gives ".".
        joined += joined.empty() ? p : "/" + p;
    }
    return path_normalize(joined);
}

std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
    std::string resolved;
    // Stops at the rightmost absolute part: {"/a", "b", "/c", "d"} builds "d", then "/c/d", and
    // never looks at "b" or "/a".
    for (auto it = parts.rbegin(); it != parts.rend() && (resolved.empty() || resolved[0] != '/');
         ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : *it + "/" + resolved;
    }
    // Still relative, so the working directory goes in front: {"x", ".."} under "/home/u" becomes
    // "/home/u/x/.." and then "/home/u".
    if (resolved.empty() || resolved[0] != '/')
        resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
    std::string out = path_normalize(resolved);
    // path_normalize keeps a trailing slash, but a resolved path has none unless it is the root.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string path_dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = trim_trailing_slashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // Trims again because the cut may leave slashes behind: "a//b" is cut to "a/" and becomes "a".
    return std::string(trim_trailing_slashes(path.substr(0, slash)));
}

std::string path_basename(std::string_view path, std::string_view ext) {
    path = trim_trailing_slashes(path);
    if (path == "/") return "";
    const std::size_t slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // The name must be longer than `ext`, so ".txt" without ".txt" stays ".txt" and not an empty
    // name.
    if (!ext.empty() && name.size() > ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        name.resize(name.size() - ext.size());
    return name;
}

std::string path_extname(std::string_view path) {
    const std::string name = path_basename(path, "");
    const std::size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden file, not an extension: ".bashrc" gives "", while
    // "a.tar.gz" gives ".gz".
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot);
}

namespace {

bool invoke(Host& host, const std::string& command, Call& call) {
    const Args args(call, command);
    json answer;
    if (command == "resolve_directory") {
        const auto directory = args.opt_int("directory");
        if (!directory) args.fail("directory", "missing required key directory");
        auto base = base_directory_path(static_cast<int>(*directory), host.paths());
        if (!base)
            throw std::runtime_error("unknown path: the folder " + std::to_string(*directory) +
                                     " is not set");
        const auto path = args.opt_string("path").value_or("");
        // The folder alone is returned as it is set; with a path the result is normalised. A
        // leading slash in the path does not replace the folder: "/data" and "/x" give "/data/x".
        answer = path.empty() ? base->native() : path_join({base->native(), path});
    } else if (command == "dirname") {
        answer = path_dirname(args.string("path"));
    } else if (command == "basename") {
        answer = path_basename(args.string("path"), args.opt_string("ext").value_or(""));
    } else if (command == "extname") {
        answer = path_extname(args.string("path"));
    } else if (command == "join") {
        answer = path_join(args.strings("paths"));
    } else if (command == "normalize") {
        answer = path_normalize(args.string("path"));
    } else if (command == "resolve") {
        char cwd[PATH_MAX];
        answer = path_resolve(args.strings("paths"), getcwd(cwd, sizeof cwd) ? cwd : "/");
    } else if (command == "is_absolute") {
        const auto path = args.string("path");
        answer = !path.empty() && path[0] == '/';
    } else {
        return false;
    }
    call.resolver.resolve(std::move(answer));
    return true;
}

}  // namespace

Plugin make_path_plugin() {
    return Plugin{"path", {}, invoke};
}

}  // namespace zelvic::platform::plugins
