/*
 * Fills a table of libcurl functions from the shared library on the first LoadCurl call, then
 * initialises libcurl through that same table. Table and outcome are kept together in one static,
 * so later calls only check the stored status. A failed first attempt is therefore final: each
 * later call returns the same error without trying again.
 */
#include "http/curl_api.h"

#include <string>

#include "dynlib/dynlib.h"

namespace quorvel::http {
namespace {

struct LoadedCurl {
  CurlApi api{};
  base::Status status;
};

LoadedCurl Open() {
  LoadedCurl loaded;
  CurlApi& a = loaded.api;
  loaded.status = dynlib::Load(
      "libcurl.so.4",
      {QUORVEL_DYNLIB_ENTRY(curl_global_init, a.global_init),
       QUORVEL_DYNLIB_ENTRY(curl_easy_init, a.easy_init),
       QUORVEL_DYNLIB_ENTRY(curl_easy_setopt, a.easy_setopt),
       QUORVEL_DYNLIB_ENTRY(curl_easy_getinfo, a.easy_getinfo),
       QUORVEL_DYNLIB_ENTRY(curl_easy_cleanup, a.easy_cleanup),
       QUORVEL_DYNLIB_ENTRY(curl_easy_strerror, a.easy_strerror),
       QUORVEL_DYNLIB_ENTRY(curl_slist_append, a.slist_append),
       QUORVEL_DYNLIB_ENTRY(curl_slist_free_all, a.slist_free_all),
       QUORVEL_DYNLIB_ENTRY(curl_multi_init, a.multi_init),
       QUORVEL_DYNLIB_ENTRY(curl_multi_setopt, a.multi_setopt),
       QUORVEL_DYNLIB_ENTRY(curl_multi_add_handle, a.multi_add_handle),
       QUORVEL_DYNLIB_ENTRY(curl_multi_remove_handle, a.multi_remove_handle),
       QUORVEL_DYNLIB_ENTRY(curl_multi_perform, a.multi_perform),
       QUORVEL_DYNLIB_ENTRY(curl_multi_info_read, a.multi_info_read),
       QUORVEL_DYNLIB_ENTRY(curl_multi_poll, a.multi_poll),
       QUORVEL_DYNLIB_ENTRY(curl_multi_wakeup, a.multi_wakeup),
       QUORVEL_DYNLIB_ENTRY(curl_multi_timeout, a.multi_timeout),
       QUORVEL_DYNLIB_ENTRY(curl_multi_cleanup, a.multi_cleanup)});
  // The table starts zeroed, so going on after a failed load could call through a null pointer.
  if (!loaded.status.ok()) return loaded;
  // Once per process, before any handle exists; the static in LoadCurl makes
  // this run on one thread only.
  if (CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loaded.status = base::Status::Error("initialising libcurl: " + std::string(a.easy_strerror(code)));
  }
  return loaded;
}

}  // namespace

base::Result<const CurlApi*> LoadCurl() {
  // Threads that arrive during the first call wait here until Open returns, so none sees a
  // half-filled table.
  static const LoadedCurl loaded = Open();
  if (!loaded.status.ok()) return loaded.status;
  // Points into the static, so callers share it and must not free it.
  return &loaded.api;
}

}  // namespace quorvel::http
