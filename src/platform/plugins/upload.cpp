// Downloads for the page: an http or https address into a file where the file scope allows
// writing, with progress on the call's channel. The file appears only once the whole body has
// arrived with a success status; a failed download leaves nothing behind (and an older file as
// it was).
#include "platform/plugins/args.hpp"
#include "platform/plugins/file_io.hpp"
#include "platform/plugins/http_client.hpp"
#include "platform/plugins/plugins.hpp"
#include "platform/scope.hpp"
#include "support/curl/curl.hpp"

#include <chrono>

namespace zelvic::platform::plugins {
namespace {

struct Download {
    std::string url;
    fs::path target;
    http::Headers headers;
    std::optional<Channel> progress;
};

// Shared by the two libcurl callbacks and run_download(). libcurl calls both from inside
// curl_easy_perform(), on the same thread, so no lock is needed. The file and progress pointers
// are borrowed and must stay valid until the transfer ends.
struct Transfer {
    ReplacingFile* file = nullptr;
    std::optional<std::string> write_error;
    const std::optional<Channel>* progress = nullptr;
    std::uint64_t received = 0, reported = 0;
    std::chrono::steady_clock::time_point last_report{};
    long status = 0;
};

// An exception must not pass through libcurl's C code, so its text is kept in write_error.
// Returning 0 for a non-empty piece makes libcurl stop the transfer with a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    try {
        t.file->write({reinterpret_cast<const std::uint8_t*>(data), n});
    } catch (const std::exception& e) {
        t.write_error = e.what();
        return 0;
    }
    t.received += n;
    return n;
}

// Reports the bytes written since the last report, at most every 100 ms; the end of a body of
// known size skips that wait. With 5000 bytes reported and 8000 received it sends progress 3000
// and progressTotal 8000. The total is sent as 0 while the size is unknown.
int on_progress(void* self, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(self);
    const auto clock = std::chrono::steady_clock::now();
    if (!*t.progress || t.received == t.reported) return 0;
    const bool done = total > 0 && now >= total;
    if (!done && clock - t.last_report < std::chrono::milliseconds(100)) return 0;
    (*t.progress)
        ->send({{"progress", t.received - t.reported},
                {"progressTotal", t.received},
                {"total", total > 0 ? static_cast<std::uint64_t>(total) : 0}});
    t.reported = t.received;
    t.last_report = clock;
    return 0;
}

void run_download(const Download& d) {
    // A download that a killed program left half done is started afresh; its part goes now.
    remove_abandoned_replacements(d.target);
    ReplacingFile file(d.target, std::nullopt);
    Transfer t;
    t.file = &file;
    t.progress = &d.progress;
    auto easy = support::curl::make_easy();
    CURL* h = easy.get();
    support::curl::HeaderList headers;
    // libcurl reads "X-Empty;" as a header to send with no value, while "X-Empty:" would take the
    // header out.
    for (const auto& [name, value] : d.headers)
        support::curl::append(headers, value.empty() ? name + ";" : name + ": " + value);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // This runs on a background thread, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // A peer that stops sending ends the download instead of holding it for ever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // libcurl leaves the progress callback uncalled unless this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(h);
    // Checked before the code, because a failed write also ends in a libcurl error, whose text
    // would hide the real cause, such as a full disk.
    if (t.write_error) throw std::runtime_error(*t.write_error);
    if (code != CURLE_OK) {
        long os_errno = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        char* last = nullptr;
        curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &last);
        throw std::runtime_error(
            http::failure_text(code, os_errno, error, last ? last : d.url, true));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    // libcurl by itself counts an answer such as 404 as a finished transfer, so its body may
    // already have been written to the replacement file. Throwing here skips commit().
    if (t.status >= 400)
        throw std::runtime_error("download of " + d.url + " failed with HTTP status " +
                                 std::to_string(t.status));
    file.commit();
}

// Arguments are checked here, before the background job starts, so a bad address, path or header
// is refused without a request being sent. Returning false tells the caller that the command is
// not handled here.
bool invoke(Host& host, const std::string& command, Call& call) {
    if (command != "download") return false;
    const Args args(call, command);
    Download d;
    d.url = args.string("url");
    // Any web address, and nothing but http and https.
    static const GrantScope web{{json::object({{"url", "*://*:*"}})}, {}};
    if (auto refused = http::refusal(d.url, web)) throw std::runtime_error(*refused);
    const auto path = args.string("path");
    std::optional<int> base;
    if (auto b = args.opt_int("baseDir")) base = static_cast<int>(*b);
    auto scope = host.state<FileScope>();
    const fs::path target = scope->target(path, base);
    // The download writes to the path that check() returns, not to the one passed in.
    d.target = scope->check(target, FileScope::Access::write, call.scope_ids, target.native());
    const json& headers = args.raw("headers");
    if (headers.is_object()) {
        for (const auto& [name, value] : headers.items())
            if (value.is_string()) d.headers.emplace_back(name, value.get<std::string>());
    } else if (!headers.is_null()) {
        args.fail("headers", "invalid type: expected an object of strings");
    }
    // Each pair becomes one line in run_download(), so a line break would start another header:
    // the value "a\r\nX-B: 1" would be sent as two. A colon would move the end of the name.
    for (const auto& [name, value] : d.headers)
        if (name.find_first_of(":\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            args.fail("headers", "invalid header " + name);
    if (!args.raw("onProgress").is_null()) {
        try {
            d.progress = channel_from_arg(call, args.raw("onProgress"));
        } catch (const std::invalid_argument& e) {
            args.fail("onProgress", e.what());
        }
    }
    // The job owns d, so the progress pointer in Transfer stays good for the whole transfer. The
    // call is resolved only after commit(), when the file is in place.
    answer_in_background(host, call, [d = std::move(d)](const Resolver& resolver) {
        run_download(d);
        resolver.resolve(nullptr);
    });
    return true;
}

}  // namespace

Plugin make_upload_plugin() {
    return Plugin{"upload", {}, invoke};
}

}  // namespace zelvic::platform::plugins
