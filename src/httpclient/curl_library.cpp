/*
 * Binds libcurl at run time: dlopen loads it, dlsym fills a static table of function pointers, and
 * the global initialisation runs before the table is handed out. Curl() keeps the outcome in a
 * function-local static, so concurrent first callers wait for one load, and a failed load is
 * reported again on later calls, not retried.
 */
#include "httpclient/curl_library.hpp"

#include <dlfcn.h>

#include <type_traits>

#include "base/format.hpp"

namespace kilncraft::httpclient::detail {

namespace {

constexpr const char* kCurlSoname = "libcurl.so.4";

base::Result<const CurlLibrary*> openCurl() {
  void* lib = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return base::Fail(base::Errorf("load libcurl: %s", dlerror()));
  // The library stays open for the rest of the run.
  static CurlLibrary api;
  const char* missing = nullptr;
  // Lookups go on after a failure, but the first absent name is the one kept for the message.
  const auto find = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    if (fn == nullptr && missing == nullptr) missing = name;
  };
  find(api.easy_init, "curl_easy_init");
  find(api.easy_cleanup, "curl_easy_cleanup");
  find(api.easy_reset, "curl_easy_reset");
  find(api.easy_setopt, "curl_easy_setopt");
  find(api.easy_getinfo, "curl_easy_getinfo");
  find(api.easy_perform, "curl_easy_perform");
  find(api.easy_strerror, "curl_easy_strerror");
  find(api.slist_append, "curl_slist_append");
  find(api.slist_free_all, "curl_slist_free_all");
  find(api.url, "curl_url");
  find(api.url_set, "curl_url_set");
  find(api.url_get, "curl_url_get");
  find(api.url_cleanup, "curl_url_cleanup");
  find(api.free, "curl_free");
  // Needed just once, here, so it is a local and not a table entry. It is looked up before the
  // check on missing, which keeps the call below from going through a null pointer.
  decltype(&::curl_global_init) globalInit = nullptr;
  find(globalInit, "curl_global_init");
  if (missing != nullptr) return base::Fail(base::Errorf("load libcurl: %s has no %s", kCurlSoname, missing));
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return base::Fail(base::Errorf("load libcurl: global initialisation failed (code %d)", static_cast<int>(code)));
  }
  return &api;
}

}  // namespace

const base::Result<const CurlLibrary*>& Curl() {
  static const base::Result<const CurlLibrary*> loaded = openCurl();
  return loaded;
}

}  // namespace kilncraft::httpclient::detail
