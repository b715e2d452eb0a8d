#include "commands/fs_scan/fs_scan.hpp"

#include "platform/assets.hpp"
#include "support/console.hpp"
#include "support/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelvic::fs_scan {
namespace {

constexpr std::array<std::string_view, 10> audio_extensions = {
    "wv", "mp3", "ogg", "wav", "m4a", "aac", "wma", "ape", "flac", "opus",
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

using FolderId = std::pair<dev_t, ino_t>;

// Whether an entry is a folder, links followed. The listing's own type saves a status query
// for plain files and folders; links and unknown types are asked about, and a failed query
// means "not a folder".
bool is_folder(int dir_fd, const dirent& entry) {
    switch (entry.d_type) {
        case DT_DIR:
            return true;
        case DT_LNK:
        case DT_UNKNOWN: {
            struct stat st {};
            return ::fstatat(dir_fd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        default:
            return false;
    }
}

bool is_link(int dir_fd, const dirent& entry) {
    if (entry.d_type == DT_LNK) return true;
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The resolved absolute path, or nothing when it cannot be resolved.
std::optional<std::string> real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Whether `path` is `folder` or lies below it; both resolved and absolute.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// Where links of a folder's listing may lead: below the listed folder's real location and
// inside the library. Unresolvable places leave nothing a link could lead to.
class LinkBounds {
  public:
    LinkBounds(const std::string& root_path, const std::string& library_root)
        : root_(real_path(root_path)), library_(real_path(library_root)) {}

    bool allows(int dir_fd, const char* name) const {
        if (!root_ || !library_) return false;
        // Resolved from the open folder, so links on the way to it count as they are.
        const auto target =
            real_path("/proc/self/fd/" + std::to_string(dir_fd) + "/" + std::string(name));
        if (!target) return false;
        return !within(*root_, *target) && within(*target, *library_);
    }

  private:
    std::optional<std::string> root_;
    std::optional<std::string> library_;
};

// What join_path puts between a folder and a name.
std::string_view separator_after(std::string_view folder) {
    return !folder.empty() && folder.back() != '/' ? "/" : "";
}

class Walker {
  public:
    Walker(const platform::Channel& channel, ScanSummary& totals, const LinkBounds* bounds)
        : channel_(channel), totals_(totals), bounds_(bounds) {}

    // Folders are opened relative to their parent's open handle, which resolves the same
    // way as the joined path but spares the kernel the walk from the root each time.
    void walk(int parent_fd, const char* name, const std::string& path, int depth) {
        const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        DirHandle dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        const FolderId id{st.st_dev, st.st_ino};
        // A link back to a folder on the way down would never end.
        if (std::find(chain_.begin(), chain_.end(), id) != chain_.end()) return;
        unsigned& walks = walks_[id];
        if (walks >= max_walks_per_folder) {
            ++skipped_;
            return;
        }
        ++walks;

        std::vector<std::string> sub_folders;  // raw names, to open
        std::vector<std::string> file_names;   // text, for the message
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..") continue;
            if (is_folder(fd, *entry)) {
                if (!bounds_ || !is_link(fd, *entry) || bounds_->allows(fd, entry->d_name))
                    sub_folders.emplace_back(entry_name);
            } else if (is_audio_file_name(entry_name))
                file_names.push_back(support::utf8_lossy(entry_name));
        }

        if (!file_names.empty()) {
            totals_.total_folders += 1;
            totals_.total_files += static_cast<std::uint32_t>(file_names.size());
            channel_.send_text(write_scan_folder(path, file_names));
        }

        if (depth >= max_depth) return;
        chain_.push_back(id);
        for (const auto& sub : sub_folders)
            walk(fd, sub.c_str(), join_path(path, support::utf8_lossy(sub)), depth + 1);
        chain_.pop_back();
    }

  private:
    const platform::Channel& channel_;
    ScanSummary& totals_;
    const LinkBounds* bounds_;
    std::vector<FolderId> chain_;  // the folders from the root down to the one being walked
    std::map<FolderId, unsigned> walks_;
    std::uint64_t skipped_ = 0;

  public:
    std::uint64_t skipped() const { return skipped_; }

  private:
};

}  // namespace

bool is_audio_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.size() < 2 || ext.size() > 4) return false;
    // ASCII lower-casing is enough: the only non-ASCII character whose lower case is ASCII
    // is the Kelvin sign (to "k"), which none of the extensions holds.
    std::array<char, 4> lower{};
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lowered(lower.data(), ext.size());
    return std::find(audio_extensions.begin(), audio_extensions.end(), lowered) !=
           audio_extensions.end();
}

std::string folder_title(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return {};
    return std::string(last);
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out.append(folder);
    out.append(separator_after(folder));
    out.append(name);
    return out;
}

std::string write_scan_folder(const std::string& path, const std::vector<std::string>& file_names) {
    // Written straight as text: a scan of a large collection sends megabytes of these, and a
    // value tree built only to be dumped costs more than the walk. Each path is escaped once.
    std::string folder;
    support::append_json_escaped(folder, path);
    std::string title;
    support::append_json_escaped(title, folder_title(path));
    const std::string_view separator = separator_after(path);
    std::size_t names = 0;
    for (const auto& name : file_names) names += name.size();
    std::string out;
    out.reserve(64 + 2 * folder.size() + title.size() +
                file_names.size() * (48 + 2 * folder.size()) + 3 * names);
    out += R"({"id":")";
    out += folder;
    out += R"(","title":")";
    out += title;
    out += R"(","path":")";
    out += folder;
    out += R"(","items":[)";
    std::string name;
    for (std::size_t i = 0; i < file_names.size(); ++i) {
        name.clear();
        support::append_json_escaped(name, file_names[i]);
        if (i > 0) out += ',';
        out += R"({"id":")";
        out += folder;
        out += separator;
        out += name;
        out += R"(","title":")";
        out += name;
        out += R"(","path":")";
        out += folder;
        out += separator;
        out += name;
        out += R"("})";
    }
    out += "]}";
    return out;
}

json write_scan_summary(const ScanSummary& summary) {
    return json{{"total_folders", summary.total_folders}, {"total_files", summary.total_files}};
}

void scan_folder_recursive(const std::string& root_path, const platform::Channel& channel,
                           ScanSummary& totals, const std::optional<std::string>& library_root) {
    // The system call would stop at an embedded NUL and open a different folder.
    if (root_path.find('\0') != std::string::npos) return;
    if (library_root && library_root->find('\0') != std::string::npos) return;
    std::optional<LinkBounds> bounds;
    if (library_root) bounds.emplace(root_path, *library_root);
    Walker walker(channel, totals, bounds ? &*bounds : nullptr);
    walker.walk(AT_FDCWD, root_path.c_str(), root_path, 0);
    // The answer holds only totals: what the bound on links left out is said here.
    if (walker.skipped())
        support::print_error_line("Scan of " + root_path + ": " + std::to_string(walker.skipped()) +
                                  " folder paths not walked, their folder already walked " +
                                  std::to_string(max_walks_per_folder) + " times through links");
}

}  // namespace zelvic::fs_scan
