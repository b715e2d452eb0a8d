#pragma once

#include <string_view>

namespace zelvic::support {

// Writes `text` and a line feed to standard output (or error) as one whole line, flushed.
// Failures are ignored: a closed terminal must never end the program.
void print_line(std::string_view text);
void print_error_line(std::string_view text);

}  // namespace zelvic::support
