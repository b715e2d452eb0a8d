/*
 * Serves random reads of an HTTP body while one background thread downloads it into memory. A read
 * copies out what is at hand, or records the byte it wants and sleeps on data_cv. The thread picks
 * a start, runs one request through libcurl, judges how it ended and picks again until no gap is
 * left, or a failure or stop ends it. Both sides share Core under its mutex, which is released
 * while libcurl runs because the callbacks take it themselves. A reader that jumps far away makes
 * the current request give way to a new one at its offset.
 */
#include "support/curl/range_reader.hpp"

#include "support/curl/content_range.hpp"
#include "support/curl/curl.hpp"
#include "support/text.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvic::support::curl {

// ---- stop signal ----

void StopSignal::stop() {
    // Actions are taken out under the lock and run after it is released, so an action may call
    // back into this object without a deadlock.
    std::map<std::uint64_t, std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        actions.swap(actions_);
    }
    for (auto& [key, action] : actions) action();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// After a stop the action runs at once on the calling thread and 0 is returned in place of a key,
// so a late registration still sees the stop.
std::uint64_t StopSignal::on_stop(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            const std::uint64_t key = ++next_key_;
            actions_.emplace(key, std::move(action));
            return key;
        }
    }
    action();
    return 0;
}

// This does not wait for an action that stop() has already taken out; such an action may still run
// afterwards.
void StopSignal::forget(std::uint64_t key) {
    std::lock_guard lock(mutex_);
    actions_.erase(key);
}

// ---- the reader ----

namespace {

constexpr std::size_t block_size = 256 * 1024;
// A read this little ahead of the transfer waits for it rather than opening a new request.
constexpr std::uint64_t jump_distance = 64 * 1024;
// Requests in a row that bring nothing: past this the server counts as unreachable.
constexpr int max_fruitless_requests = 4;

// While unknown, a request may start anywhere, as with yes. With no, each request starts at byte 0
// and bytes already held are skipped.
enum class Ranges { unknown, yes, no };

}  // namespace

// The state shared by readers and the transfer thread. The transfer thread drives both libcurl
// handles; other threads touch multi just to wake it.
struct RangeReader::Core {
    Core(std::string u, RangeLimits l) : url(std::move(u)), limits(l) {}

    const std::string url;
    const RangeLimits limits;
    Multi multi;
    Easy easy;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable data_cv;  // readers wait here

    // What has arrived: blocks of the body, and the spans of it they hold (start to end,
    // disjoint and never touching).
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    // Maps each span's start to its end, which is exclusive: bytes 0 to 99 are stored as 0 -> 100.
    std::map<std::uint64_t, std::uint64_t> have;
    std::optional<std::uint64_t> total;
    Ranges ranges = Ranges::unknown;
    bool parts_wrong = false;  // a part came from elsewhere than asked: ranges are not trusted
    bool any_response = false;
    std::optional<TransferFailure> failed;
    bool stopping = false;
    bool finished = false;                // the transfer thread is done
    std::optional<std::uint64_t> wanted;  // a reader is waiting for this byte
    std::uint64_t interest = 0;           // where reading goes on; read-ahead starts there
    bool interrupted = false;

    // The request under way.
    bool active = false;
    std::uint64_t asked_from = 0;
    std::uint64_t at = 0;  // offset of the next body byte it brings
    bool restart = false;  // given up for another start
    bool final_headers = false;
    bool ignore_body = false;  // a 416's body is no part of the file
    bool too_big = false;
    bool progress = false;
    bool location_seen = false;
    std::optional<TransferFailure> refused;  // a status that cannot be used
    int fruitless = 0;                       // requests in a row that stored nothing
    bool jumped = false;                     // given up because a reader went elsewhere
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    std::string accept_ranges;
    std::string content_range;
    // libcurl writes its error text here during a transfer, so the buffer has to live as long as
    // the handle uses it.
    char error[CURL_ERROR_SIZE] = {};

    // When a reader waiting since `began` gives up: nothing arrived for a connect and a stall
    // time.
    std::chrono::steady_clock::time_point read_deadline(
        std::chrono::steady_clock::time_point began) const {
        // With a 10000 ms connect limit and a 30 s stall limit, a reader gives up 40 s after its
        // start or the last stored byte, whichever is later.
        return std::max(began, last_progress) +
               std::chrono::milliseconds(limits.connect_timeout_ms) +
               std::chrono::seconds(limits.stall_timeout_s);
    }

    // ---- spans (under mutex) ----

    std::uint64_t covered_from(std::uint64_t offset) const {
        // The span before the first one starting past offset is the sole candidate. With 100 ->
        // 200 held, offset 150 gives 50 and offset 200 gives 0, which means missing.
        auto it = have.upper_bound(offset);
        if (it == have.begin()) return 0;
        --it;
        return offset < it->second ? it->second - offset : 0;
    }

    std::optional<std::uint64_t> next_gap(std::uint64_t from) const {
        // One step is enough because spans never touch. With 0 -> 100 and 200 -> 300 held, a
        // search from 50 gives 100; from 250 it gives 300, or nothing if the total is 300.
        std::uint64_t gap = from;
        auto it = have.upper_bound(gap);
        if (it != have.begin()) {
            --it;
            if (gap < it->second) gap = it->second;
        }
        if (total && gap >= *total) return std::nullopt;
        return gap;
    }

    // Joins the new span with those it overlaps or touches, which covered_from and next_gap rely
    // on. With 0 -> 100 and 200 -> 300 held, marking 100 to 200 leaves the single span 0 -> 300.
    void mark(std::uint64_t start, std::uint64_t end) {
        auto it = have.upper_bound(start);
        if (it != have.begin()) {
            auto prev = std::prev(it);
            if (prev->second >= start) {
                start = prev->first;
                end = std::max(end, prev->second);
                it = have.erase(prev);
            }
        }
        while (it != have.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = have.erase(it);
        }
        have.emplace(start, end);
    }

    // Blocks are allocated on first use, so a skipped stretch costs little more than null
    // pointers. Ten bytes at offset 262140 put 4 in block 0 and 6 in block 1.
    void store(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            const std::uint64_t p = offset + done;
            const auto b = static_cast<std::size_t>(p / block_size);
            const auto in = static_cast<std::size_t>(p % block_size);
            if (blocks.size() <= b) blocks.resize(b + 1);
            if (!blocks[b]) blocks[b].reset(new std::uint8_t[block_size]);
            const std::size_t k = std::min(n - done, block_size - in);
            std::memcpy(blocks[b].get() + in, data + done, k);
            done += k;
        }
        // Marked last: if an allocation throws, no span claims bytes that were not copied.
        mark(offset, offset + n);
    }

    // The caller must have checked that all n bytes are covered, since a block without data is a
    // null pointer here.
    void copy_out(std::uint64_t offset, std::uint8_t* buf, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            const std::uint64_t p = offset + done;
            const auto b = static_cast<std::size_t>(p / block_size);
            const auto in = static_cast<std::size_t>(p % block_size);
            const std::size_t k = std::min(n - done, block_size - in);
            std::memcpy(buf + done, blocks[b].get() + in, k);
            done += k;
        }
    }

    // Where the next request starts, or nothing when nothing needs fetching.
    std::optional<std::uint64_t> pick_start() const {
        if (failed || stopping) return std::nullopt;
        std::optional<std::uint64_t> gap;
        // A waiting reader comes first, unless its byte lies at or past the known end, where no
        // request could bring it.
        if (wanted && covered_from(*wanted) == 0 && !(total && *wanted >= *total)) gap = wanted;
        if (!gap) gap = next_gap(interest);
        // Stretches that were jumped over are fetched last. With a total of 1000, 0 -> 100 and 500
        // -> 1000 held and interest at 500, the search from 500 finds nothing and this one gives
        // 100.
        if (!gap) gap = next_gap(0);
        if (!gap) return std::nullopt;
        // Without byte ranges, the only way to a byte is reading forward from the start.
        return ranges == Ranges::no ? 0 : *gap;
    }

    // A reader needs `offset`, which is not at hand. Under mutex.
    void want(std::uint64_t offset) {
        interest = offset;
        wanted = offset;
        // Between two requests the next start is picked with this in view.
        if (!active) return;
        // With the transfer at 1000000, a read at 1050000 waits, as it is 50000 ahead, while one
        // at 1100000 or at 900000 forces a new request. Testing offset < at first keeps the
        // unsigned subtraction from wrapping.
        if (ranges != Ranges::no && !restart && (offset < at || offset - at > jump_distance)) {
            restart = true;
            jumped = true;
            curl_multi_wakeup(multi.get());
        }
    }

    void stop_now() {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            stopping = true;
        }
        data_cv.notify_all();
        // multi is empty when the set-up in the constructor failed. Otherwise the wake-up ends a
        // poll at once, so the transfer thread sees the flag without waiting out its timeout.
        if (multi) curl_multi_wakeup(multi.get());
    }

    // ---- callbacks (transfer thread) ----

    // No exception may leave a callback: it would unwind through libcurl's C frames.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Core*>(user);
        const std::size_t n = size * count;
        try {
            // Returning a count other than n makes libcurl end the transfer with
            // CURLE_WRITE_ERROR; finish() then reads the flags to learn why.
            return self->header_line(std::string_view(data, n)) ? n : 0;
        } catch (const std::exception& e) {
            self->fail_inside(e.what());
            return 0;
        }
    }

    void fail_inside(const char* what) {
        std::lock_guard lock(mutex);
        // The first reason is kept; finish() turns it into the reader's failure.
        if (!refused) refused = TransferFailure{TransferFailure::Kind::body, what};
    }

    bool header_line(std::string_view line) {
        std::lock_guard lock(mutex);
        if (stopping || restart) return false;
        // Each response in a redirect chain starts with a status line. Clearing here keeps a
        // redirect's headers from being taken for those of the final answer.
        if (support::starts_with_nocase(line, "HTTP/")) {
            accept_ranges.clear();
            content_range.clear();
            location_seen = false;
            return true;
        }
        if (support::trim(line).empty()) return end_of_headers();
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        const std::string name = support::ascii_lower(support::trim(line.substr(0, colon)));
        const std::string_view value = support::trim(line.substr(colon + 1));
        if (name == "accept-ranges")
            accept_ranges = support::ascii_lower(value);
        else if (name == "content-range")
            content_range = std::string(value);
        else if (name == "location")
            location_seen = true;
        return true;
    }

    void learn_total(std::uint64_t length) {
        // The first length learned stands; later answers do not change it.
        if (!total) total = length;
    }

    bool end_of_headers() {
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        // A 3xx without a Location cannot be followed, so it counts as the final answer.
        if (code / 100 == 1 || (code / 100 == 3 && location_seen)) return true;  // not the last
        any_response = true;
        final_headers = true;
        curl_off_t length = -1;
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Once a part came from the wrong place, this outweighs whatever Accept-Ranges says.
        // Without a usable header, the earlier finding stays.
        if (parts_wrong)
            ranges = Ranges::no;
        else if (accept_ranges.find("bytes") != std::string::npos)
            ranges = Ranges::yes;
        else if (accept_ranges == "none")
            ranges = Ranges::no;
        const ContentRange cr = parse_content_range(content_range);
        if (code == 206) {
            // A 206 whose start cannot be read is taken to begin at the offset asked for.
            if (cr.first && *cr.first != asked_from) {
                // Another part than the one asked for: the server does not really take ranges.
                // From the start a part is no use at all; elsewhere the body is read forward.
                if (asked_from == 0) {
                    refused = TransferFailure{TransferFailure::Kind::connection,
                                              "the server answered with another part of the "
                                              "body than the one asked for"};
                } else {
                    parts_wrong = true;
                    ranges = Ranges::no;
                    restart = true;
                }
                return false;
            }
            ranges = Ranges::yes;
            at = asked_from;
            if (cr.total) learn_total(*cr.total);
        } else if (asked_from > 0 && code == 416) {
            // Nothing at or after that offset.
            learn_total(cr.total.value_or(asked_from));
            ignore_body = true;
        } else if (asked_from > 0 && code != 200) {
            // Refused so that an error page's text is not stored as bytes in the middle of the
            // file.
            refused = TransferFailure{TransferFailure::Kind::body,
                                      "the server answered " + std::to_string(code) +
                                          " to a request for a part of the body"};
            return false;
        } else {
            // The whole body from its start: any status, as the first answer is taken as it
            // comes; a 200 to a range request means the server does not do ranges.
            if (asked_from > 0) ranges = Ranges::no;
            // The body now counts from 0 whatever was asked for, and body() passes over the bytes
            // already held.
            at = 0;
            if (length >= 0) learn_total(static_cast<std::uint64_t>(length));
        }
        if (total && *total > limits.max_bytes) {
            too_big = true;
            return false;
        }
        return true;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Core*>(user);
        try {
            return self->body(reinterpret_cast<const std::uint8_t*>(data), size * count);
        } catch (const std::exception& e) {
            self->fail_inside(e.what());
            return 0;
        }
    }

    std::size_t body(const std::uint8_t* data, std::size_t n) {
        bool go_on = true;
        {
            std::lock_guard lock(mutex);
            if (stopping || restart) return 0;
            if (ignore_body) return n;
            // Written with a subtraction so that at + n cannot overflow, and n is tested first so
            // the subtraction cannot either. With a limit of 1000, at 900 and n 200, 900 > 800
            // ends the transfer.
            if (n > limits.max_bytes || at > limits.max_bytes - n) {
                too_big = true;
                return 0;
            }
            std::size_t i = 0;
            while (i < n) {
                const std::uint64_t here = covered_from(at);
                if (here > 0) {
                    if (ranges == Ranges::yes) {
                        // What follows is at hand already: fetch what is not instead.
                        restart = true;
                        go_on = false;
                        break;
                    }
                    const auto skip =
                        static_cast<std::size_t>(std::min<std::uint64_t>(here, n - i));
                    at += skip;
                    i += skip;
                    continue;
                }
                std::size_t k = n - i;
                // Storing stops where the next held span begins. With at 100, n 100 and 150 -> 180
                // held, bytes 100 to 149 are stored, 30 are skipped if ranges are not known to
                // work, and 180 to 199 are stored.
                auto next = have.upper_bound(at);
                if (next != have.end())
                    k = static_cast<std::size_t>(std::min<std::uint64_t>(k, next->first - at));
                store(at, data + i, k);
                at += k;
                i += k;
                progress = true;
                last_progress = std::chrono::steady_clock::now();
            }
        }
        data_cv.notify_all();
        return go_on ? n : 0;
    }

    // ---- the transfer thread ----

    CURLcode perform(std::uint64_t start) {
        CURL* h = easy.get();
        // The reset clears the options of the previous request, so all of them have to be set
        // again below.
        curl_easy_reset(h);
        // Cleared so that finish() cannot report the text of an earlier request.
        error[0] = '\0';
        const std::string range = std::to_string(start) + "-";
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        // Applies to the address itself and, below, to redirects: any other scheme ends the
        // transfer with an error.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
        // Less than 1 byte per second for stall_timeout_s seconds counts as a stall and ends the
        // transfer.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
        // Keeps libcurl from using signals for timeouts, which does not suit a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // Ending a transfer never waits for a name lookup still under way.
        curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Core::on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Core::on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
        // "1000-" asks for everything from byte 1000 on. At 0 no range is sent, so a plain 200
        // there says nothing against range support.
        if (start > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        CURLcode result = CURLE_OK;
        if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            const CURLMcode mc = curl_multi_perform(multi.get(), &running);
            if (mc != CURLM_OK) {
                std::snprintf(error, sizeof error, "%s", curl_multi_strerror(mc));
                result = CURLE_FAILED_INIT;
                break;
            }
            bool done = false;
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    result = msg->data.result;
                    done = true;
                }
            }
            if (done) break;
            {
                std::lock_guard lock(mutex);
                // failed can be set from outside too, when a read times out. The abort code chosen
                // here is one that finish() recognises as giving up for a restart.
                if (stopping || restart || failed) {
                    result = CURLE_ABORTED_BY_CALLBACK;
                    break;
                }
            }
            // Returns on socket activity, on curl_multi_wakeup or after a second, so the flags
            // above are looked at regularly.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
        // Needed on every way out of the loop, since the same handle is reset and added again for
        // the next request.
        curl_multi_remove_handle(multi.get(), h);
        return result;
    }

    // What a request that ended leaves behind. Under mutex.
    void finish(CURLcode rc) {
        if (stopping || failed) return;
        // Checked before rc: when a callback refuses data, rc is a mere write error and would hide
        // the real reason.
        if (too_big) {
            failed = TransferFailure{TransferFailure::Kind::too_large, "too large"};
            return;
        }
        if (refused) {
            failed = refused;
            return;
        }
        // Given up for another start (a request that ended on its own meanwhile counts as is).
        if (restart && (rc == CURLE_ABORTED_BY_CALLBACK || rc == CURLE_WRITE_ERROR)) return;
        if (rc != CURLE_OK) {
            failed = TransferFailure{
                any_response ? TransferFailure::Kind::body : TransferFailure::Kind::connection,
                error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))};
            return;
        }
        if (ignore_body) return;
        if (!total) {
            // No length was announced and the transfer ended well, so where it stopped is the end
            // of the body.
            total = at;
        } else if (at < *total && !progress) {
            failed =
                TransferFailure{TransferFailure::Kind::body, "the server sent no more of the body"};
        }
    }

    void run() {
        // An exception leaving the thread function would terminate the program, so it becomes a
        // failure that readers can see.
        try {
            transfer_all();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            if (!failed) failed = TransferFailure{TransferFailure::Kind::body, e.what()};
        }
        {
            std::lock_guard lock(mutex);
            // Set on failure as well as success, so a reader still waiting finds that no more
            // bytes will come.
            finished = true;
        }
        data_cv.notify_all();
    }

    void transfer_all() {
        std::unique_lock lock(mutex);
        while (!stopping && !failed) {
            // Reading ahead goes on until the whole body is here.
            const auto start = pick_start();
            if (!start) break;
            active = true;
            asked_from = *start;
            at = *start;
            restart = false;
            final_headers = false;
            ignore_body = false;
            too_big = false;
            progress = false;
            jumped = false;
            refused.reset();
            // The callbacks and waiting readers need the mutex, so it is held between requests but
            // not during one.
            lock.unlock();
            const CURLcode rc = perform(*start);
            lock.lock();
            active = false;
            finish(rc);
            // A request abandoned for a jump resets the count even if it stored nothing. Otherwise
            // four empty requests in a row end the transfer.
            fruitless = progress || jumped ? 0 : fruitless + 1;
            if (!failed && !stopping && fruitless >= max_fruitless_requests)
                failed = TransferFailure{TransferFailure::Kind::connection,
                                         "the server sent nothing of what was asked for in " +
                                             std::to_string(fruitless) + " requests"};
            restart = false;
            // Readers are woken after each request because the total or a failure may have been
            // learned without any body data.
            data_cv.notify_all();
        }
    }
};

RangeReader::RangeReader(std::string url, RangeLimits limits, std::shared_ptr<StopSignal> stop)
    : core_(std::make_shared<Core>(std::move(url), limits)), signal_(std::move(stop)) {
    try {
        core_->multi = make_multi();
        core_->easy = make_easy();
    } catch (const std::exception& e) {
        // With no libcurl handles there is no thread; the reader starts out failed and finished,
        // so reads return -1 at once.
        core_->failed = TransferFailure{TransferFailure::Kind::connection, e.what()};
        core_->finished = true;
        return;
    }
    // The raw pointer holds because the destructor joins the thread before core_ is released.
    core_->thread = std::thread([core = core_.get()] { core->run(); });
    if (signal_) {
        // A weak_ptr, because an action already taken out by stop() may run after the reader is
        // gone; it then finds no Core and does nothing.
        signal_key_ = signal_->on_stop([weak = std::weak_ptr<Core>(core_)] {
            if (auto core = weak.lock()) core->stop_now();
        });
    }
}

RangeReader::~RangeReader() {
    if (signal_) signal_->forget(signal_key_);
    // Stopping before the join matters: otherwise the join would wait for the rest of the body to
    // be read ahead.
    core_->stop_now();
    if (core_->thread.joinable()) core_->thread.join();
}

// Returns the bytes copied, 0 at the end, or -1 on failure, stop or interruption. It may return
// less than size: with 0 -> 100 held, 50 bytes at offset 90 give 10.
long RangeReader::read(std::uint64_t offset, std::uint8_t* buf, std::size_t size) {
    Core& c = *core_;
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(c.mutex);
    for (;;) {
        // Looked at before the failure flags, so bytes at hand can be read even after the transfer
        // failed or was stopped.
        const std::uint64_t here = c.covered_from(offset);
        if (here > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(here, size));
            c.copy_out(offset, buf, n);
            c.interest = offset + n;
            // Another reader may have set wanted since, so it is cleared only when this read
            // covered that byte.
            if (c.wanted && *c.wanted >= offset && *c.wanted < offset + n) c.wanted.reset();
            return static_cast<long>(n);
        }
        if (c.total && offset >= *c.total) return 0;
        if (c.failed || c.stopping || c.interrupted) return -1;
        if (c.finished) return 0;
        // Repeated on each pass, as another reader may have replaced wanted during the wait.
        c.want(offset);
        // A server that keeps answering without bringing anything ends here, not never.
        c.data_cv.wait_until(lock, c.read_deadline(began));
        // The deadline is worked out anew because bytes stored meanwhile push it back. Once it has
        // passed, the whole reader fails, not just this read, and the next pass returns -1.
        if (std::chrono::steady_clock::now() >= c.read_deadline(began) &&
            c.covered_from(offset) == 0 && !c.failed && !c.stopping) {
            c.failed = TransferFailure{TransferFailure::Kind::connection,
                                       "timed out waiting for the server"};
            if (c.multi) curl_multi_wakeup(c.multi.get());
        }
    }
}

void RangeReader::interrupt(bool on) {
    {
        std::lock_guard lock(core_->mutex);
        // Waiting and later reads of missing bytes return -1 while this is on. The transfer goes
        // on, and failure() reports nothing for it.
        core_->interrupted = on;
    }
    core_->data_cv.notify_all();
}

std::optional<std::uint64_t> RangeReader::size() const {
    std::lock_guard lock(core_->mutex);
    return core_->total;
}

std::optional<TransferFailure> RangeReader::failure() const {
    std::lock_guard lock(core_->mutex);
    // A real failure outranks a stop, so stopping afterwards does not hide what went wrong.
    if (core_->failed) return core_->failed;
    if (core_->stopping) return TransferFailure{TransferFailure::Kind::stopped, "stopped"};
    return std::nullopt;
}

void RangeReader::stop() {
    core_->stop_now();
}

}  // namespace zelvic::support::curl
