/*
 * Reads typed values out of a call's JSON arguments. The readers look a key up through find, which
 * treats a missing key, a null value and arguments that are not an object alike, then check the
 * type and report a mismatch through fail as an ArgsError. An Args refers to the call's JSON
 * without copying it, so the call must outlive it.
 */
#include "platform/plugins/args.hpp"

#include "platform/decode.hpp"

namespace zelvic::platform::plugins {
namespace {

std::string kind_of(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        default:
            // Signed, unsigned and floating-point numbers all end here, so 1.5 given to opt_int
            // reads "invalid type: number, expected an integer".
            return "number";
    }
}

}  // namespace

void Args::fail(const char* key, const std::string& cause) const {
    throw ArgsError(invalid_args_text(key, command_, cause));
}

const json* Args::find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& Args::raw(const char* key) const {
    // Static, so that the returned reference stays valid after the call.
    static const json null_value;
    const json* v = find(key);
    return v ? *v : null_value;
}

std::string Args::string(const char* key) const {
    auto v = opt_string(key);
    if (!v) fail(key, "missing required key " + std::string(key));
    return *v;
}

std::optional<std::string> Args::opt_string(const char* key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) fail(key, "invalid type: " + kind_of(*v) + ", expected a string");
    return v->get<std::string>();
}

std::optional<std::int64_t> Args::opt_int(const char* key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Must come before the conversion: 9223372036854775808 is one above INT64_MAX and would turn
    // negative in get. The next check would let it through, as is_number_integer is also true for
    // unsigned values.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        fail(key, "invalid value: integer out of range");
    if (!v->is_number_integer())
        fail(key, "invalid type: " + kind_of(*v) + ", expected an integer");
    return v->get<std::int64_t>();
}

std::optional<std::uint64_t> Args::opt_u64(const char* key) const {
    const json* v = find(key);
    if (!v) return std::nullopt;
    // Without this check -1 would convert to 18446744073709551615. A signed value that is not
    // negative passes and converts unchanged.
    if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() < 0)
        fail(key, "invalid value: a negative integer, expected an unsigned integer");
    if (!v->is_number_unsigned() && !v->is_number_integer())
        fail(key, "invalid type: " + kind_of(*v) + ", expected an unsigned integer");
    return v->get<std::uint64_t>();
}

std::uint64_t Args::u64(const char* key) const {
    auto v = opt_u64(key);
    if (!v) fail(key, "missing required key " + std::string(key));
    return *v;
}

bool Args::flag(const char* key, bool fallback) const {
    const json* v = find(key);
    if (!v) return fallback;
    if (!v->is_boolean()) fail(key, "invalid type: " + kind_of(*v) + ", expected a boolean");
    return v->get<bool>();
}

std::vector<std::string> Args::strings(const char* key) const {
    const json* v = find(key);
    // A missing list and an empty one look the same to the caller.
    if (!v) return {};
    if (!v->is_array()) fail(key, "invalid type: " + kind_of(*v) + ", expected a list of strings");
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One wrong item fails the whole list; nothing is skipped.
        if (!item.is_string()) fail(key, "invalid type: " + kind_of(item) + ", expected a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace zelvic::platform::plugins
