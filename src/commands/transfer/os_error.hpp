#pragma once

#include <cstring>
#include <string>

namespace zelvic::transfer {

// The system's text for an errno value, as failure texts quote it: "Address already in use (os
// error 98)".
inline std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace zelvic::transfer
