// The credential-store plugin over libsecret. The store answers over D-Bus and may take a while
// (it can start the keyring daemon), so every operation runs on the blocking pool.
#include "platform/plugins/secret.hpp"

#include "platform/plugins/args.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

namespace zelvic::platform::plugins {
namespace {

// invoke checks and copies the arguments, then in_background moves the blocking libsecret call to
// the pool, where the copied resolver is answered. Bad arguments therefore throw out of invoke,
// while a failure of the store goes through fail and becomes a rejection. store, lookup and clear
// find an entry by this schema and its one attribute "key", so they must agree on both. The schema
// is static, so its address stays valid for calls on any thread.
const SecretSchema* schema() {
    static const SecretSchema value = {
        "music.zelvic.Secret",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &value;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Memory from a lookup goes back through libsecret's own function, which wipes the secret before
// freeing it.
struct SecretFree {
    void operator()(gchar* s) const { secret_password_free(s); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

// Takes ownership of `raw` and frees it once the message has been copied into the exception. A
// null error is allowed and reads "unknown failure".
[[noreturn]] void fail(GError* raw) {
    ErrorPtr error(raw);
    throw std::runtime_error(std::string("Credential store error: ") +
                             (error && error->message ? error->message : "unknown failure"));
}

std::string key_arg(const Args& args) {
    std::string key = args.string("key");
    if (key.empty()) args.fail("key", "invalid value: expected a non-empty string");
    // The limit counts bytes, not characters; a key of exactly 256 bytes still passes.
    if (key.size() > max_secret_key_length) args.fail("key", "invalid value: key too long");
    return key;
}

}  // namespace

namespace secret {

void store(const std::string& key, const std::string& value, const std::string& label) {
    GError* error = nullptr;
    // The attributes are a variadic list of name and value pairs that must end with nullptr.
    // Storing under a key that exists replaces the old entry.
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    value.c_str(), nullptr, &error, "key", key.c_str(), nullptr))
        fail(error);
}

std::optional<std::string> lookup(const std::string& key) {
    GError* error = nullptr;
    SecretPtr found(
        secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr));
    // A null result means either a failure or no such entry, so the error has to be looked at
    // first.
    if (error) fail(error);
    if (!found) return std::nullopt;
    return std::string(found.get());
}

bool clear(const std::string& key) {
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    // FALSE is also what a failure returns; after this check it means that no entry matched.
    if (error) fail(error);
    return removed != FALSE;
}

}  // namespace secret

namespace {

template <class Work>
void in_background(Host& host, const Call& call, Work work) {
    // The task owns copies of the resolver and the work because it may run after invoke has
    // returned. For the same reason exceptions are turned into a rejection here, where invoke's
    // caller can no longer catch them.
    host.runtime().spawn_blocking([resolver = call.resolver, work = std::move(work)] {
        try {
            work(resolver);
        } catch (const std::exception& e) {
            resolver.reject(e.what());
        }
    });
}

bool invoke(Host& host, const std::string& command, Call& call) {
    const Args args(call, command);
    if (command == "set") {
        std::string key = key_arg(args);
        std::string value = args.string("value");
        if (value.size() > max_secret_value_length)
            args.fail("value", "invalid value: secret too long");
        // The default label is built from the key, so this must come before the key is moved into
        // the task below.
        std::string label = args.opt_string("label").value_or("Zelvic: " + key);
        in_background(host, call,
                      [key = std::move(key), value = std::move(value),
                       label = std::move(label)](const Resolver& r) {
                          secret::store(key, value, label);
                          r.resolve(nullptr);
                      });
    } else if (command == "get") {
        // The capture is evaluated before the task is queued, so an invalid key is refused at once
        // and never reaches the pool.
        in_background(host, call, [key = key_arg(args)](const Resolver& r) {
            auto found = secret::lookup(key);
            // A stored empty string is answered as "", which the page can tell from null for no
            // entry.
            r.resolve(found ? json(*found) : json(nullptr));
        });
    } else if (command == "delete") {
        in_background(host, call,
                      [key = key_arg(args)](const Resolver& r) { r.resolve(secret::clear(key)); });
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin make_secret_plugin() {
    return Plugin{"secret", {}, invoke};
}

}  // namespace zelvic::platform::plugins
