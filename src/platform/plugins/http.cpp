// The HTTP client plugin: the page's fetch, carried out by the host (plugins/http_client.hpp).
// "fetch" registers a request, "fetch_send" answers its head, "fetch_read_body" one piece of
// the body after the other (over the binary path), the two cancels end it.
#include "platform/plugins/args.hpp"
#include "platform/plugins/http_client.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"

#include <glib.h>

#include <cctype>
#include <cstdlib>

namespace zelvic::platform::plugins {
namespace {

// Checks HTTP methods and header names. "X-Id" passes; an empty text, a space or a colon does not.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (!std::isalnum(c) && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) ==
                                    std::string_view::npos)
            return false;
    return true;
}

// Takes a list of pairs or an object; null means no headers. The list form can name the same
// header twice, and both entries are kept in order.
http::Headers header_args(const Args& args) {
    http::Headers headers;
    const json& raw = args.raw("headers");
    auto add = [&](const json& name, const json& value) {
        if (!name.is_string() || !value.is_string())
            args.fail("headers", "invalid type: expected pairs of strings");
        const auto n = name.get<std::string>();
        const auto v = value.get<std::string>();
        if (!is_token(n)) args.fail("headers", "invalid header name: " + n);
        // A line break would end the header early and start another one, and a zero byte would cut
        // the value short where it is handled as a C string.
        if (v.find_first_of("\r\n", 0) != std::string::npos || v.find('\0') != std::string::npos)
            args.fail("headers", "invalid header value for " + n);
        headers.emplace_back(n, v);
    };
    if (raw.is_array()) {
        for (const auto& pair : raw) {
            if (!pair.is_array() || pair.size() != 2)
                args.fail("headers", "invalid type: expected pairs of strings");
            add(pair[0], pair[1]);
        }
    } else if (raw.is_object()) {
        for (const auto& [name, value] : raw.items()) add(json(name), value);
    } else if (!raw.is_null()) {
        args.fail("headers", "invalid type: expected a list of pairs");
    }
    return headers;
}

// Checks the arguments and builds the request without sending it. It moves the body out of the
// call, so it can run only once per call.
http::Request request_args(Host& host, Call& call, const Args& args) {
    http::Request request;
    request.method = args.opt_string("method").value_or("GET");
    // Upper-cased first, so "get" is sent as "GET". The cast through unsigned char is what toupper
    // requires.
    for (auto& c : request.method)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!is_token(request.method)) args.fail("method", "invalid HTTP method");
    request.url = args.string("url");
    // Parsed only as a check and freed at once; the request keeps the text as given. g_uri_parse
    // takes absolute URLs alone, so "/a/b" is refused here.
    GUri* uri = g_uri_parse(request.url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) args.fail("url", "relative URL without a base");
    g_uri_unref(uri);
    request.headers = header_args(args);
    // At most 3,600,000 ms, which is one hour.
    if (auto ms = args.opt_u64("connectTimeout"))
        request.connect_timeout_ms = static_cast<long>(std::min<std::uint64_t>(*ms, 3600000));
    // The limit is applied to the 64-bit value before the cast. Otherwise 4294967296 would be cut
    // to 0 redirections; this way it becomes 1000.
    if (auto max = args.opt_u64("maxRedirections"))
        request.max_redirections = static_cast<unsigned>(std::min<std::uint64_t>(*max, 1000));
    if (call.body) request.body = std::move(*call.body);
    request.scope = collect_scope(*host.context().access, "http", call.scope_ids);
    return request;
}

// A list of pairs and not an object, since a response may repeat a name, as with Set-Cookie, and
// an object would keep one value.
json headers_json(const http::Headers& headers) {
    json list = json::array();
    for (const auto& [name, value] : headers) list.push_back(json::array({name, value}));
    return list;
}

bool invoke(Host& host, const std::string& command, Call& call) {
    auto client = host.state<http::Client>();
    const Args args(call, command);
    // Copied so that the callbacks below hold their own resolver and don't depend on the call
    // still being there.
    Resolver resolver = call.resolver;
    if (command == "fetch") {
        resolver.resolve(client->create(request_args(host, call, args)));
    } else if (command == "fetch_send") {
        const auto rid = args.u64("rid");
        client->send(rid, [resolver, rid](http::HeadResult result) {
            // The failure must be handled first, as std::get below throws if the result holds no
            // head.
            if (auto* failure = std::get_if<http::Failure>(&result))
                return resolver.reject(failure->text);
            const auto& head = std::get<http::Head>(result);
            resolver.resolve({{"status", head.status},
                              {"statusText", head.status_text},
                              {"url", head.url},
                              {"headers", headers_json(head.headers)},
                              {"rid", rid}});
        });
    } else if (command == "fetch_read_body") {
        // One call yields one of three answers: a piece of the body as bytes, a rejection, or null
        // for anything else, which tells the page that the body is finished.
        client->read(args.u64("rid"), [resolver](http::BodyResult result) {
            if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&result))
                return resolver.resolve_bytes(std::move(*bytes));
            if (auto* failure = std::get_if<http::Failure>(&result))
                return resolver.reject(failure->text);
            resolver.resolve(nullptr);
        });
    } else if (command == "fetch_cancel" || command == "fetch_cancel_body") {
        // Both cancel commands do the same: they cancel the request by its rid and resolve without
        // waiting for a result.
        client->cancel(args.u64("rid"));
        resolver.resolve(nullptr);
    } else {
        return false;
    }
    return true;
}

}  // namespace

Plugin make_http_plugin() {
    return Plugin{"http",
                  [](Host& host) {
                      // Setup makes the one client that invoke later fetches from the host. It has
                      // to be shared, because a request created by one call is sent, read and
                      // cancelled by others that know only its rid.
                      http::ClientOptions options;
                      options.ca_file =
                          http::test_trust_anchor(std::getenv("WEBKIT_INSPECTOR_SERVER"),
                                                  std::getenv("ZELVIC_TEST_CA_FILE"));
                      host.manage(std::make_shared<http::Client>(options));
                  },
                  invoke};
}

}  // namespace zelvic::platform::plugins
