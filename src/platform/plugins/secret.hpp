#pragma once

// The desktop's credential store (the Secret Service over the session bus) for secrets the page
// must not keep in its own storage, such as the password of an SMB share. Entries are the
// program's own: every lookup is confined to its schema, so the page reaches nothing else.
//
//   "plugin:secret|set"    {key, value, label?} -> null
//   "plugin:secret|get"    {key}                -> the value, or null when none is stored
//   "plugin:secret|delete" {key}                -> whether an entry was removed

#include "platform/host.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace zelvic::platform::plugins {

inline constexpr std::size_t max_secret_key_length = 256;
inline constexpr std::size_t max_secret_value_length = 64 * 1024;

Plugin make_secret_plugin();

// The store's operations as the plugin runs them (blocking; failures throw std::runtime_error
// with "Credential store error: " and the cause).
namespace secret {
void store(const std::string& key, const std::string& value, const std::string& label);
std::optional<std::string> lookup(const std::string& key);
bool clear(const std::string& key);
}  // namespace secret

}  // namespace zelvic::platform::plugins
