// libcurl's entry points, opened on first use (see dynlib/dynlib.h): the
// server starts and answers its first messages without loading libcurl and
// the thirty-odd libraries behind it.
#pragma once

#include <curl/curl.h>

#include "base/status.h"

namespace quorvel::http {

// The libcurl functions the clients call, named after them without "curl_".
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout_ms,
                          int* ready);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMcode (*multi_timeout)(CURLM* multi, long* timeout_ms);
  CURLMcode (*multi_cleanup)(CURLM* multi);
};

// libcurl, opened and globally initialised once per process; every later
// call returns the same table at once. Thread-safe.
// Error: "loading libcurl.so.4: <cause>" or "initialising libcurl: <cause>".
base::Result<const CurlApi*> LoadCurl();

}  // namespace quorvel::http
