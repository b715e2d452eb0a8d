#pragma once

// Lexical operations on POSIX paths, as the page's path service offers them.

#include <string>
#include <string_view>
#include <vector>

namespace zelvic::platform::plugins {

// "." and empty components dropped, ".." folded (never above the root); a trailing slash kept.
std::string path_normalize(std::string_view path);
// The parts joined with "/" and normalised; empty parts are skipped.
std::string path_join(const std::vector<std::string>& parts);
// From the right, parts are prepended until the path is absolute (then `cwd`); normalised.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The folder part: "." for a bare name, "/" for a top-level entry.
std::string path_dirname(std::string_view path);
// The last component, without `ext` when it ends with it (and is more than it).
std::string path_basename(std::string_view path, std::string_view ext);
// From the last "." of the last component (not a leading one); "" when there is none.
std::string path_extname(std::string_view path);

}  // namespace zelvic::platform::plugins
