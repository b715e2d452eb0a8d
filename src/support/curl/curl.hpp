/*
 * Ties libcurl's easy, multi and header-list handles to unique_ptr owners, so each is freed by its
 * matching call. The make functions run the process-wide set-up first and throw rather than return
 * an empty owner.
 */
#pragma once

// Thin RAII owners for libcurl handles.

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace zelvic::support::curl {

// libcurl's process-wide set-up, done once before the first handle.
inline void global_init() {
    static std::once_flag once;
    // A throw leaves the flag unset, so the next caller tries the set-up again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("cannot initialise libcurl");
    });
}

struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

inline Easy make_easy() {
    global_init();
    Easy easy(curl_easy_init());
    if (!easy) throw std::runtime_error("cannot create an HTTP client");
    return easy;
}

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// Adds one "Name: value" line; the list keeps its own copy.
inline void append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw std::bad_alloc();
    // Appending to a non-empty list returns the same head, so reset without release would free the
    // list just grown.
    list.release();
    list.reset(grown);
}

struct MultiCleanup {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using Multi = std::unique_ptr<CURLM, MultiCleanup>;

inline Multi make_multi() {
    global_init();
    Multi multi(curl_multi_init());
    if (!multi) throw std::runtime_error("cannot create an HTTP client");
    return multi;
}

}  // namespace zelvic::support::curl
