#pragma once

// Deep links: which launch arguments are links of the program's own schemes, the latest such
// link, and the desktop's registration of the program as those schemes' handler.

#include "platform/host.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvic::platform::deep_link {

inline constexpr const char* new_url_event = "deep-link://new-url";

// The deep-link plugin's state, managed by the host.
class State {
  public:
    // `desktop`: whether the configuration has a desktop section; `schemes` its scheme list.
    State(bool desktop, std::vector<std::string> schemes);

    bool has_desktop() const { return desktop_; }
    const std::vector<std::string>& schemes() const { return schemes_; }

    // The command-line check: an argument list of exactly the program path and one URL of a
    // configured scheme makes that URL, in normal form, the current link and returns it.
    std::optional<std::string> take_link_from(const std::vector<std::string>& argv);
    // The latest recognised link as a list of one URL, or nothing.
    std::optional<std::vector<std::string>> current() const;

  private:
    bool desktop_;
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

// The URL's normal text form when `text` is an absolute URL; nothing otherwise.
std::optional<std::string> parse_url(const std::string& text);

// The check and, when it recognised a link, "deep-link://new-url" with it. Any thread.
void handle_cli_arguments(Host& host, State& state, const std::vector<std::string>& argv);

// How the program is registered with the desktop.
struct Registration {
    std::string identifier;              // names the desktop entry
    std::string product_name;            // its visible name
    std::filesystem::path program;       // what the entry runs
    std::filesystem::path applications;  // the user's applications folder
};

// The desktop entry's file name: "<identifier>-handler.desktop".
std::string desktop_file_id(const std::string& identifier);

// The entry's Exec value: the program, quoted as desktop entries need, and the link argument.
std::string exec_line(const std::filesystem::path& program);

// Writes the hidden entry, refreshes the desktop's application database and makes the entry
// the scheme's default handler. Throws std::runtime_error with the cause.
void register_scheme(const Registration& registration, const std::string& scheme);

// Whether the desktop's default handler of `scheme` is this program's entry.
bool is_registered(const std::string& identifier, const std::string& scheme);

// The registration for this process: its own executable and the user's data folder.
Registration registration_for(const Host& host);

}  // namespace zelvic::platform::deep_link
