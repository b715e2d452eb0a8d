#pragma once

// One instance per user session: the first launch owns "<identifier>.SingleInstance" on the
// session bus; a later launch calls its "ExecuteCallback" with its arguments and working
// directory and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvic::platform::single_instance {

inline constexpr const char* interface_name = "org.SingleInstance.DBus";
inline constexpr const char* method_name = "ExecuteCallback";
// How long a second launch waits for the running instance to take its arguments.
inline constexpr int handover_timeout_ms = 5000;

struct BusNames {
    std::string bus_name;     // "<identifier>.SingleInstance"
    std::string object_path;  // "/" + bus name, "." to "/" then "-" to "_"
};
BusNames bus_names(const std::string& identifier);

// Runs on the guard's own thread in the first instance, once per accepted hand-over.
using Callback = std::function<void(const std::vector<std::string>& argv, const std::string& cwd)>;

// The first instance's hold on the bus name; released when destroyed.
class Guard {
  public:
    struct Impl;
    explicit Guard(std::unique_ptr<Impl> impl);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    std::unique_ptr<Impl> impl_;
};

struct Acquired {
    enum class Kind {
        first,        // this process owns the name: `guard` holds it
        handed_over,  // another instance took the arguments
        failed,       // another instance owns the name but the call failed or timed out
        inactive,     // no session bus (or it refused us): run as a first instance, unguarded
    };
    Kind kind = Kind::inactive;
    std::unique_ptr<Guard> guard;
    std::string failure;  // for `failed` and `inactive`
};

// Becomes the first instance, or hands `argv` and `cwd` to the one that runs.
Acquired acquire(const std::string& identifier, const std::vector<std::string>& argv,
                 const std::string& cwd, Callback on_second_instance);

// The process's working directory as text; empty when unknown or not valid text.
std::string working_directory_text();

// `text` as valid UTF-8 (invalid bytes replaced), as the bus requires.
std::string valid_text(const std::string& text);

}  // namespace zelvic::platform::single_instance
