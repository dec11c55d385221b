// LoadCurl where libcurl is linked into the program (the Windows build, which
// links every library statically): the table points at the linked functions
// and only the global initialisation is left to do on first use.
#include <string>

#include "http/curl_api.h"

namespace quorvel::http {
namespace {

struct LoadedCurl {
  CurlApi api{};
  base::Status status;
};

LoadedCurl Open() {
  LoadedCurl loaded;
  loaded.api = CurlApi{
      .global_init = &curl_global_init,
      .easy_init = &curl_easy_init,
      .easy_setopt = &curl_easy_setopt,
      .easy_getinfo = &curl_easy_getinfo,
      .easy_cleanup = &curl_easy_cleanup,
      .easy_strerror = &curl_easy_strerror,
      .slist_append = &curl_slist_append,
      .slist_free_all = &curl_slist_free_all,
      .multi_init = &curl_multi_init,
      .multi_setopt = &curl_multi_setopt,
      .multi_add_handle = &curl_multi_add_handle,
      .multi_remove_handle = &curl_multi_remove_handle,
      .multi_perform = &curl_multi_perform,
      .multi_info_read = &curl_multi_info_read,
      .multi_poll = &curl_multi_poll,
      .multi_wakeup = &curl_multi_wakeup,
      .multi_timeout = &curl_multi_timeout,
      .multi_cleanup = &curl_multi_cleanup,
  };
  // Once per process, before any handle exists (this also starts Winsock);
  // the static in LoadCurl makes this run on one thread only.
  if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loaded.status = base::Status::Error("initialising libcurl: " + std::string(curl_easy_strerror(code)));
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
