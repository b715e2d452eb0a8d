/*
 * Passes the full command line, program name included, to the application and returns its result.
 */
#include "app/run.hpp"

namespace {

int program_entry(int argc, char** argv) {
    zelvic::app::RunOptions options;
    options.args.assign(argv, argv + argc);
    return zelvic::app::run(std::move(options));
}

}  // namespace

int main(int argc, char** argv) { return program_entry(argc, argv); }
