// libcurl, opened the first time a request needs it. libcurl and the
// libraries it brings (TLS, Kerberos, LDAP, SSH...) take longer to load
// than most commands take to run, and only the publishing commands send
// requests: the program is not linked against it, and the functions below
// are looked up in "libcurl.so.4" on first use.
#pragma once

#include <curl/curl.h>

#include "base/errors.hpp"

namespace kilncraft::httpclient::detail {

struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_free) free;
};

// The library, opened and globally initialised once; later calls return
// the first call's outcome ("load libcurl: <reason>" when it failed).
const base::Result<const CurlLibrary*>& Curl();

}  // namespace kilncraft::httpclient::detail
