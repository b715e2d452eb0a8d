/*
 * Downloads a remote track into memory with one blocking libcurl transfer. The callbacks share a
 * Transfer on the caller's stack and note there how far the transfer got and why they ended it,
 * since their return values can only tell libcurl to go on or abort. Once the transfer has failed,
 * those notes decide which exception is thrown.
 */
#include "commands/audio_player/track_source.hpp"

#include "support/curl/curl.hpp"

#include <cstring>

namespace zelvic::player {
namespace {

struct Transfer {
    CURL* easy = nullptr;
    std::vector<std::uint8_t> body;
    std::uint64_t max_bytes = 0;
    const std::function<bool()>* superseded = nullptr;
    bool too_big = false;
    bool given_up = false;
    bool in_body =
        false;  // the final response's headers are through; what fails now is the download
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // A blank line closes each response's header block, so this runs once per response. A 302
    // gives 3 and a 100 gives 1, which leave in_body false; a 200 sets it.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
        if (code / 100 != 3 && code / 100 != 1) {
            t->in_body = true;
            curl_off_t length = -1;
            curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // An unknown length is -1 and reserves nothing; one above the limit must not claim
            // memory either.
            if (length > 0 && static_cast<std::uint64_t>(length) <= t->max_bytes)
                t->body.reserve(static_cast<std::size_t>(length));
        }
    }
    return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Counts what really arrives, because a response may announce no length. Exactly max_bytes
    // still passes; returning 0 for a non-empty block makes libcurl abort.
    if (t->body.size() + n > t->max_bytes) {
        t->too_big = true;
        return 0;
    }
    t->body.insert(t->body.end(), reinterpret_cast<std::uint8_t*>(data),
                   reinterpret_cast<std::uint8_t*>(data) + n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // The function itself may be empty, and calling an empty std::function throws, so it is tested
    // before the call.
    if (t->superseded && *t->superseded && (*t->superseded)()) {
        t->given_up = true;
        return 1;
    }
    return 0;
}

std::string size_text(std::uint64_t bytes) {
    // Only exact multiples get the larger unit: 1.5 GiB leaves a remainder here and comes out as
    // "1536 MiB".
    if (bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<Bytes> fetch_track_bytes(const std::string& location, const FetchLimits& limits) {
    if (!is_remote(location)) return std::nullopt;
    support::curl::Easy easy;
    try {
        easy = support::curl::make_easy();
    } catch (const std::exception& e) {
        throw PlayerError(std::string("Network error: ") + e.what());
    }
    Transfer t;
    t.easy = easy.get();
    t.max_bytes = limits.max_bytes;
    t.superseded = &limits.superseded;
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, location.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    // Gives up after stall_timeout_s below one byte per second, so a slow but moving download is
    // not cut off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // libcurl leaves progress calls off by default; without this on_progress would never run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Tested first, so a superseded load is not reported as a network or download error.
        if (t.given_up) throw LoadSuperseded();
        if (t.too_big || rc == CURLE_FILESIZE_EXCEEDED)
            throw PlayerError("Download error: the track is larger than " +
                              size_text(limits.max_bytes));
        const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        throw PlayerError((t.in_body ? "Download error: " : "Network error: ") + why);
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(t.body));
}

}  // namespace zelvic::player
