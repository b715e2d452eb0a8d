// Facts about the operating system.
#include "platform/plugins/plugins.hpp"

#include <glib.h>
#include <sys/utsname.h>

namespace zelvic::platform::plugins {
namespace {

// "en_US.UTF-8" as the page expects a language tag: "en-US".
std::string locale_tag() {
    // GLib lists the names by preference and ends with "C", so the first entry that is neither "C"
    // nor "POSIX" is the user's first choice.
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        std::string tag(*name);
        if (tag == "C" || tag == "POSIX") continue;
        // Cuts the codeset and the modifier: "de_DE.UTF-8@euro" becomes "de_DE" here and "de-DE"
        // below. With neither present the search gives npos and the whole name stays.
        tag = tag.substr(0, tag.find_first_of(".@"));
        for (auto& c : tag)
            if (c == '_') c = '-';
        return tag;
    }
    // Reached when the list holds nothing but "C" or "POSIX", as in a session without a language
    // setting.
    return "en-US";
}

bool invoke(Host&, const std::string& command, Call& call) {
    struct utsname names {};
    uname(&names);
    if (command == "platform" || command == "os_type") {
        call.resolver.resolve("linux");
    } else if (command == "family") {
        call.resolver.resolve("unix");
    } else if (command == "arch") {
        call.resolver.resolve(std::string(names.machine));
    } else if (command == "version") {
        call.resolver.resolve(std::string(names.release));
    } else if (command == "exe_extension") {
        call.resolver.resolve("");
    } else if (command == "locale") {
        call.resolver.resolve(locale_tag());
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin make_os_plugin() {
    return Plugin{"os", {}, invoke};
}

}  // namespace zelvic::platform::plugins
