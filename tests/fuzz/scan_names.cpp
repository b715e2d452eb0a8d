// sources: src/commands/fs_scan/scan.cpp src/support/text.cpp
// File and folder names as the file system gives them (any bytes): judged, titled, joined and
// written into a folder message without failing.
#include "commands/fs_scan/fs_scan.hpp"
#include "support/text.hpp"

#include <cstdlib>

using namespace zelvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\0');
    const std::string folder(support::utf8_lossy(input.substr(0, cut)));
    const std::string name(cut == std::string_view::npos ? "" : input.substr(cut + 1));
    (void)fs_scan::is_audio_file_name(name);
    const std::string title = fs_scan::folder_title(folder);
    if (folder.find(title) == std::string::npos) std::abort();
    const std::string joined = fs_scan::join_path(folder, name);
    if (joined.compare(0, folder.size(), folder) != 0) std::abort();
    const std::string item = support::utf8_lossy(name);
    const auto message = platform::json::parse(fs_scan::write_scan_folder(folder, {item}));
    if (message.at("path") != folder || message.at("items").at(0).at("title") != item) std::abort();
    return 0;
}
