/*
 * Builds the depot's settings from defaults and environment variables, and holds the rules for
 * digests and blob keys. Loading starts from a copy of the defaults and replaces a field only when
 * its variable yields a usable value, except the storage host and the access keys, which come
 * straight from the environment.
 */
#include "base/duration.hpp"
#include "base/strconv.hpp"
#include "depot/depot.hpp"

#ifndef KILNCRAFT_DEPOT_CDN_BASE
#error "KILNCRAFT_DEPOT_CDN_BASE (the depot's CDN pull zone address) is set by the build"
#endif

namespace kilncraft::depot {

const Config& DefaultConfig() {
  static const Config c{
      .CDNBase = KILNCRAFT_DEPOT_CDN_BASE,
      .StorageHost = "",
      .StorageZone = "dkh-assets-depot",
      .ReadKey = "",
      .WriteKey = "",
      .ProbeJobs = 16,
      .Jobs = 16,
      .ConnectTimeout = 10 * base::kSecond,
      .ProbeMaxTime = 30 * base::kSecond,
      .ConfirmRetries = 3,
      .ConfirmMax = 200,
      .MaxBlobSize = kMaxBlobSize,
  };
  return c;
}

namespace {

// A decimal integer with an optional sign replaces `field`; anything else keeps it.
void integerRule(const std::string& value, int64_t& field) {
  if (value.empty()) return;
  int64_t v = 0;
  if (base::ScanInt(value, 10, 64, v) == base::NumFault::None) field = v;
}

// The value with "s" appended, read as a time span, replaces `field`: "45"
// is 45 s, "1m30" 90 s, "500m" half a second, while "45s" ("45ss") keeps it.
void secondsRule(const std::string& value, int64_t& field) {
  if (value.empty()) return;
  if (auto d = base::ParseDuration(value + "s")) field = *d;
}

}  // namespace

Config LoadConfig(const base::EnvLookup& env) {
  const auto get = [&env](std::string_view name) { return env(name).value_or(""); };
  Config c = DefaultConfig();
  // DEPOT_CDN_BASE wins; BUNNY_CDN_BASE is looked at only when the first is unset or empty.
  if (auto v = get("DEPOT_CDN_BASE"); !v.empty()) {
    c.CDNBase = v;
  } else if (auto b = get("BUNNY_CDN_BASE"); !b.empty()) {
    c.CDNBase = b;
  }
  c.StorageHost = get("BUNNY_STORAGE_HOST");
  if (auto v = get("BUNNY_STORAGE_ZONE"); !v.empty()) c.StorageZone = v;
  c.WriteKey = get("BUNNY_STORAGE_PASSWORD");
  // Without a read key of its own, the write key serves for reading too, so this must follow the
  // WriteKey assignment.
  if (auto v = get("BUNNY_STORAGE_READ_PASSWORD"); !v.empty()) {
    c.ReadKey = v;
  } else {
    c.ReadKey = c.WriteKey;
  }
  integerRule(get("DEPOT_PROBE_JOBS"), c.ProbeJobs);
  integerRule(get("DEPOT_JOBS"), c.Jobs);
  secondsRule(get("DEPOT_CONNECT_TIMEOUT"), c.ConnectTimeout);
  secondsRule(get("DEPOT_PROBE_MAX_TIME"), c.ProbeMaxTime);
  integerRule(get("DEPOT_CONFIRM_RETRIES"), c.ConfirmRetries);
  integerRule(get("DEPOT_CONFIRM_MAX"), c.ConfirmMax);
  integerRule(get("DEPOT_MAX_BLOB_SIZE"), c.MaxBlobSize);
  // integerRule lets zero and negative numbers through, so the limit is put back to kMaxBlobSize
  // here and is positive on return.
  if (c.MaxBlobSize <= 0) c.MaxBlobSize = kMaxBlobSize;
  return c;
}

bool ValidSHA(std::string_view sha) {
  if (sha.size() != 64) return false;
  for (char ch : sha) {
    // Upper-case digits are refused, which leaves one accepted spelling, and so one key, for each
    // digest.
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

std::string BlobKey(std::string_view sha) {
  // The length check keeps both directory parts two characters long; the digits are not checked,
  // so "abcd" gives "sha256/ab/cd/abcd".
  if (sha.size() < 4) return "";
  std::string key = "sha256/";
  key.append(sha.substr(0, 2)).append("/").append(sha.substr(2, 2)).append("/").append(sha);
  return key;
}

}  // namespace kilncraft::depot
