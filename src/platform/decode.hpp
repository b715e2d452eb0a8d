#pragma once

#include "platform/call.hpp"
#include "platform/host.hpp"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace zelvic::platform {

// The router's text for an argument that did not decode, for every command and plugin:
// "invalid args `key` for command `name`: cause".
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause);

// A call argument that did not decode; its text is the call's whole failure text.
struct ArgError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The JSON reader's description of a value, as mismatch causes quote it.
std::string describe_json(const json& value);
// "invalid type: <description>, expected <expected>"
std::string type_mismatch(const json& value, std::string_view expected);

// Reads one key of a call with `read`, which throws std::invalid_argument (or json errors)
// with the cause; every failure becomes the router's invalid-args text.
const json& arg_member(const Call& call, const char* key);
[[noreturn]] void fail_arg(const Call& call, const char* key, const std::string& cause);

template <class Read>
auto decode_arg(const Call& call, const char* key, Read read) -> decltype(read(json())) {
    const json& value = arg_member(call, key);
    try {
        return read(value);
    } catch (const ArgError&) {
        throw;
    } catch (const std::exception& e) {
        fail_arg(call, key, e.what());
    }
}

std::string decode_string(const Call& call, const char* key);
double decode_f64(const Call& call, const char* key);
float decode_f32(const Call& call, const char* key);
std::uint64_t decode_u64(const Call& call, const char* key);
bool decode_bool(const Call& call, const char* key);
Channel decode_channel(const Call& call, const char* key);

// Value readers, usable for members of nested objects; they throw std::invalid_argument.
std::string read_string(const json& value);
double read_f64(const json& value);
float read_f32(const json& value);
std::uint64_t read_u64(const json& value);
bool read_bool(const json& value);

}  // namespace zelvic::platform
