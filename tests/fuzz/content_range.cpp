// sources: src/support/curl/content_range.cpp src/support/text.cpp
// A server's Content-Range is read without overflow, and what is read is what it wrote.
#include "support/curl/content_range.hpp"

#include <cstdlib>
#include <string>

using namespace zelvic::support::curl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    const ContentRange r = parse_content_range(value);
    if (r.first && value.find(std::to_string(*r.first)) == std::string::npos) std::abort();
    if (r.total && value.find(std::to_string(*r.total)) == std::string::npos) std::abort();
    return 0;
}
