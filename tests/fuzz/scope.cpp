// sources: src/platform/scope.cpp
// Scope patterns and the paths and addresses they are matched against: a cleaned path never
// keeps a ".." or a relative part, and matching never fails on any input.
#include "platform/scope.hpp"

#include <cstdlib>

using namespace zelvic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto cut = input.find('\n');
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view subject = cut == std::string_view::npos ? input : input.substr(cut + 1);
    if (const auto clean = platform::clean_absolute(subject)) {
        if (!clean->is_absolute()) std::abort();
        for (const auto& part : *clean)
            if (part == ".." || part == ".") std::abort();
        (void)platform::path_pattern_matches(pattern, *clean);
        if (!platform::path_pattern_matches(clean->string(), *clean) &&
            clean->string().find_first_of("*?[\\") == std::string::npos)
            std::abort();
    }
    (void)platform::url_pattern_matches(pattern, subject);
    (void)platform::path_components(subject);
    return 0;
}
