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
  using dynlib::Entry;
  loaded.status = dynlib::Load(
      "libcurl.so.4",
      {Entry("curl_global_init", a.global_init), Entry("curl_easy_init", a.easy_init),
       Entry("curl_easy_setopt", a.easy_setopt), Entry("curl_easy_getinfo", a.easy_getinfo),
       Entry("curl_easy_cleanup", a.easy_cleanup), Entry("curl_easy_strerror", a.easy_strerror),
       Entry("curl_slist_append", a.slist_append), Entry("curl_slist_free_all", a.slist_free_all),
       Entry("curl_multi_init", a.multi_init), Entry("curl_multi_setopt", a.multi_setopt),
       Entry("curl_multi_add_handle", a.multi_add_handle),
       Entry("curl_multi_remove_handle", a.multi_remove_handle),
       Entry("curl_multi_perform", a.multi_perform), Entry("curl_multi_info_read", a.multi_info_read),
       Entry("curl_multi_poll", a.multi_poll), Entry("curl_multi_wakeup", a.multi_wakeup),
       Entry("curl_multi_timeout", a.multi_timeout), Entry("curl_multi_cleanup", a.multi_cleanup)});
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
  static const LoadedCurl loaded = Open();
  if (!loaded.status.ok()) return loaded.status;
  return &loaded.api;
}

}  // namespace quorvel::http
