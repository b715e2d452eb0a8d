/*
 * Converts the JSON arguments of a call into typed values and words the failures. A decode_
 * function goes through decode_arg, which fetches the member with arg_member and passes it to a
 * read_ function. The readers know neither the call nor the key and throw just the cause; fail_arg
 * then adds both and throws ArgError.
 */
#include "platform/decode.hpp"

#include <cmath>
#include <limits>

namespace zelvic::platform {

std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // The dump adds quotes and escapes. Bytes that are not UTF-8 are replaced, since the
            // default handler would throw while an error text is being built.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// For the number 5 where a string is wanted, this gives "invalid type: integer `5`, expected a
// string".
std::string type_mismatch(const json& value, std::string_view expected) {
    return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

// The returned reference points into call.args, so it must not outlive the call. The bytes payload
// is checked first to give that case its own message. A key holding null counts as present and is
// left for the reader to judge. Execution cannot continue past fail_arg, which always throws.
const json& arg_member(const Call& call, const char* key) {
    if (call.body)
        fail_arg(call, key,
                 "command " + call.name + " expected a value for key " + key +
                     " but the IPC call used a bytes payload");
    if (!call.args.is_object() || !call.args.contains(key))
        fail_arg(call, key, "command " + call.name + " missing required key " + key);
    return call.args.at(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view cause) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += cause;
    return text;
}

void fail_arg(const Call& call, const char* key, const std::string& cause) {
    throw ArgError(invalid_args_text(key, call.name, cause));
}

std::string read_string(const json& v) {
    if (!v.is_string()) throw std::invalid_argument(type_mismatch(v, "a string"));
    return v.get<std::string>();
}

// Integers are accepted as well, so 3 reads as 3.0.
double read_f64(const json& v) {
    if (!v.is_number()) throw std::invalid_argument(type_mismatch(v, "f64"));
    return v.get<double>();
}

float read_f32(const json& v) {
    if (!v.is_number()) throw std::invalid_argument(type_mismatch(v, "f32"));
    return static_cast<float>(v.get<double>());
}

// JSON built from a signed integer in code is stored as signed even when it is not negative, so
// both forms are accepted. -1 is reported as an invalid value, while 3.0 is an invalid type
// because it is stored as floating point.
std::uint64_t read_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
        throw std::invalid_argument("invalid value: " + describe_json(v) + ", expected u64");
    }
    throw std::invalid_argument(type_mismatch(v, "u64"));
}

bool read_bool(const json& v) {
    if (!v.is_boolean()) throw std::invalid_argument(type_mismatch(v, "a boolean"));
    return v.get<bool>();
}

std::string decode_string(const Call& c, const char* k) {
    return decode_arg(c, k, read_string);
}
double decode_f64(const Call& c, const char* k) {
    return decode_arg(c, k, read_f64);
}
float decode_f32(const Call& c, const char* k) {
    return decode_arg(c, k, read_f32);
}
std::uint64_t decode_u64(const Call& c, const char* k) {
    return decode_arg(c, k, read_u64);
}
bool decode_bool(const Call& c, const char* k) {
    return decode_arg(c, k, read_bool);
}

// The lambda supplies the call, which channel_from_arg needs besides the value to build the
// Channel.
Channel decode_channel(const Call& c, const char* k) {
    return decode_arg(c, k, [&](const json& v) { return channel_from_arg(c, v); });
}

}  // namespace zelvic::platform
