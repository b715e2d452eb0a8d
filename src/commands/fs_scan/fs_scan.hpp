#pragma once

#include "platform/command_table.hpp"
#include "platform/call.hpp"
#include "platform/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvic::fs_scan {

using platform::json;

// The reply of one scan. Both counters wrap at 32 bits.
struct ScanSummary {
    std::uint32_t total_folders = 0;
    std::uint32_t total_files = 0;
};

// Folders nested deeper than this below the root are not entered.
inline constexpr int max_depth = 64;
// A real folder reached through several links is walked under each path, but at most this
// many times per scan, so that links fanning out (every folder linking to all its siblings,
// two links per level) cannot make the walk exponential.
inline constexpr unsigned max_walks_per_folder = 16;

// Judged by the name alone: the part after the last dot (not a leading one), any case.
bool is_audio_file_name(std::string_view name);

// The last component of a path; empty for "/", "." or a path ending in "..".
std::string folder_title(std::string_view path);

// `folder` + "/" + `name`, without doubling a trailing slash.
std::string join_path(std::string_view folder, std::string_view name);

// {"id","title","path","items":[{"id","title","path"}...]} for a folder and the names of its
// audio files (both already valid UTF-8), as compact JSON text.
std::string write_scan_folder(const std::string& path, const std::vector<std::string>& file_names);
json write_scan_summary(const ScanSummary& summary);

// Walks `root_path` depth-first, folders before their sub-folders, sending one message per
// folder that directly holds audio files and adding to `totals`. Folders that cannot be
// listed are passed over in silence; a failure to write or send a message throws.
//
// With `library_root` (the listing of one folder of a library), a symbolic link is not
// followed when it leads to the root, to a folder above it, or out of the library root: such a
// walk yields the folder's own files and those of its real sub-folders, never the library
// again under the folder's name.
void scan_folder_recursive(const std::string& root_path, const platform::Channel& channel,
                           ScanSummary& totals,
                           const std::optional<std::string>& library_root = std::nullopt);

// Runs the whole walk on the blocking pool and answers `resolver` with the summary, or with
// the failure's text (also when the job is dropped without running).
void run_scan_blocking(platform::Runtime& runtime, std::string root_path, platform::Channel channel,
                       platform::Resolver resolver,
                       std::optional<std::string> library_root = std::nullopt);

// "scan_filesystem" {rootPath, onEvent, libraryRoot (optional)}.
void register_commands(platform::CommandTable& table);

}  // namespace zelvic::fs_scan
