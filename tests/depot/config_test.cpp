/*
 * Checks how depot settings are read from environment variables and how blob keys and URLs are
 * built from them. The first test loads a Config from an in-memory environment map, so the real
 * process environment plays no part; it pins the defaults, then runs a table of overrides. The
 * second test starts from DefaultConfig, changes single fields and compares the exact strings that
 * come back. Malformed settings are expected to yield the default rather than an error.
 */
#include <gtest/gtest.h>

#include "base/duration.hpp"
#include "depot/depot.hpp"

namespace kilncraft::depot {
namespace {

using base::kSecond;

TEST(LoadConfig, DefaultsAndVariables) {
  const Config d = LoadConfig(base::MapEnv({}));
  EXPECT_EQ(d.CDNBase, DefaultConfig().CDNBase);
  EXPECT_EQ(d.CDNBase.rfind("https://", 0), 0u);
  // cdnURL puts its own slash after the base and strips none, so a default ending in one would
  // double it.
  EXPECT_NE(d.CDNBase.back(), '/');
  EXPECT_EQ(d.StorageHost, "");
  EXPECT_EQ(d.StorageZone, "dkh-assets-depot");
  EXPECT_EQ(d.ReadKey, "");
  EXPECT_EQ(d.WriteKey, "");
  EXPECT_EQ(d.ProbeJobs, 16);
  EXPECT_EQ(d.Jobs, 16);
  EXPECT_EQ(d.ConnectTimeout, 10 * kSecond);
  EXPECT_EQ(d.ProbeMaxTime, 30 * kSecond);
  EXPECT_EQ(d.ConfirmRetries, 3);
  EXPECT_EQ(d.ConfirmMax, 200);
  // The shift is done in 64 bits because 4 << 30 is 4294967296, too large for a 32-bit int.
  EXPECT_EQ(d.MaxBlobSize, int64_t{4} << 30);

  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(const Config&)> check;
  };
  // Durations are plain seconds, fractions allowed, and the place of an m matters: 1m30 is 60 + 30
  // = 90 seconds, while a trailing one means thousandths, so 500m is half a second. Counts must be
  // whole decimal integers: a sign is accepted, but a leading space, hex or an overflowing value
  // gives the default. Zero is kept for durations and confirm counts, yet a blob size of zero or
  // below becomes kMaxBlobSize.
  const Case cases[] = {
      {{{"DEPOT_PROBE_MAX_TIME", "45"}}, [](const Config& c) { EXPECT_EQ(c.ProbeMaxTime, 45 * kSecond); }},
      {{{"DEPOT_PROBE_MAX_TIME", "45s"}}, [](const Config& c) { EXPECT_EQ(c.ProbeMaxTime, 30 * kSecond); }},
      {{{"DEPOT_PROBE_MAX_TIME", "1m30"}}, [](const Config& c) { EXPECT_EQ(c.ProbeMaxTime, 90 * kSecond); }},
      {{{"DEPOT_PROBE_MAX_TIME", "500m"}}, [](const Config& c) { EXPECT_EQ(c.ProbeMaxTime, kSecond / 2); }},
      {{{"DEPOT_PROBE_MAX_TIME", "0"}}, [](const Config& c) { EXPECT_EQ(c.ProbeMaxTime, 0); }},
      {{{"DEPOT_CONNECT_TIMEOUT", "2.5"}}, [](const Config& c) { EXPECT_EQ(c.ConnectTimeout, 2500 * base::kMillisecond); }},
      {{{"DEPOT_CONNECT_TIMEOUT", "x"}}, [](const Config& c) { EXPECT_EQ(c.ConnectTimeout, 10 * kSecond); }},
      {{{"DEPOT_PROBE_JOBS", " 8"}}, [](const Config& c) { EXPECT_EQ(c.ProbeJobs, 16); }},
      {{{"DEPOT_PROBE_JOBS", "abc"}}, [](const Config& c) { EXPECT_EQ(c.ProbeJobs, 16); }},
      {{{"DEPOT_PROBE_JOBS", "0x10"}}, [](const Config& c) { EXPECT_EQ(c.ProbeJobs, 16); }},
      {{{"DEPOT_PROBE_JOBS", "-3"}}, [](const Config& c) { EXPECT_EQ(c.ProbeJobs, -3); }},
      {{{"DEPOT_PROBE_JOBS", "+8"}}, [](const Config& c) { EXPECT_EQ(c.ProbeJobs, 8); }},
      {{{"DEPOT_JOBS", "99999999999999999999"}}, [](const Config& c) { EXPECT_EQ(c.Jobs, 16); }},
      {{{"DEPOT_CONFIRM_RETRIES", "0"}, {"DEPOT_CONFIRM_MAX", "0"}},
       [](const Config& c) {
         EXPECT_EQ(c.ConfirmRetries, 0);
         EXPECT_EQ(c.ConfirmMax, 0);
       }},
      {{{"DEPOT_MAX_BLOB_SIZE", "4096"}}, [](const Config& c) { EXPECT_EQ(c.MaxBlobSize, 4096); }},
      {{{"DEPOT_MAX_BLOB_SIZE", "0"}}, [](const Config& c) { EXPECT_EQ(c.MaxBlobSize, kMaxBlobSize); }},
      {{{"DEPOT_MAX_BLOB_SIZE", "-1"}}, [](const Config& c) { EXPECT_EQ(c.MaxBlobSize, kMaxBlobSize); }},
      {{{"BUNNY_STORAGE_PASSWORD", "w"}},
       [](const Config& c) {
         // The write password also serves for reading when no read password is set.
         EXPECT_EQ(c.WriteKey, "w");
         EXPECT_EQ(c.ReadKey, "w");
       }},
      {{{"BUNNY_STORAGE_PASSWORD", "w"}, {"BUNNY_STORAGE_READ_PASSWORD", "r"}},
       [](const Config& c) {
         EXPECT_EQ(c.WriteKey, "w");
         EXPECT_EQ(c.ReadKey, "r");
       }},
      {{{"BUNNY_STORAGE_READ_PASSWORD", "r"}},
       [](const Config& c) {
         // The fallback is one-way: a read password never grants a write key.
         EXPECT_EQ(c.WriteKey, "");
         EXPECT_EQ(c.ReadKey, "r");
       }},
      {{{"DEPOT_CDN_BASE", "http://a"}, {"BUNNY_CDN_BASE", "http://b"}},
       [](const Config& c) { EXPECT_EQ(c.CDNBase, "http://a"); }},
      {{{"DEPOT_CDN_BASE", ""}, {"BUNNY_CDN_BASE", "http://b"}},
       [](const Config& c) { EXPECT_EQ(c.CDNBase, "http://b"); }},
      {{{"BUNNY_STORAGE_ZONE", ""}, {"BUNNY_STORAGE_HOST", " h "}},
       [](const Config& c) {
         EXPECT_EQ(c.StorageZone, "dkh-assets-depot");
         EXPECT_EQ(c.StorageHost, " h ");  // used unchanged
       }},
  };
  for (const auto& c : cases) {
    // Labels a failure with the first variable in key order, which requires every case to set at
    // least one.
    SCOPED_TRACE(c.env.begin()->first + "=" + c.env.begin()->second);
    c.check(LoadConfig(base::MapEnv(c.env)));
  }
}

TEST(BlobLayout, DigestsKeysAndAddresses) {
  const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(ValidSHA(sha));
  EXPECT_TRUE(ValidSHA(kEmptySHA));
  // In order: an uppercase digit, 63 characters, 65 characters, a leading space at the right
  // length, a non-hex letter, and nothing.
  for (const std::string& bad : {std::string("BA7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
                                sha.substr(1), sha + "0", " " + sha.substr(1), sha.substr(0, 63) + "g", std::string()}) {
    EXPECT_FALSE(ValidSHA(bad)) << bad;
  }
  EXPECT_EQ(BlobKey(sha), "sha256/ba/78/" + sha);
  // 7 for the prefix, 3 + 3 for the two directory levels, 64 for the digest.
  EXPECT_EQ(BlobKey(sha).size(), 77u);
  EXPECT_EQ(BlobKey("abc"), "");

  Config c = DefaultConfig();
  c.StorageZone = "zone";
  for (const std::string host : {"h", "h/", "https://h"}) {
    c.StorageHost = host;
    EXPECT_EQ(keyURL(c, "k/x"), "https://h/zone/k/x") << host;
  }
  // An explicit http scheme is kept; https is added only to a bare host.
  c.StorageHost = "http://127.0.0.1:8080";
  EXPECT_EQ(keyURL(c, "k"), "http://127.0.0.1:8080/zone/k");
  // Just one trailing slash is removed, so the second survives next to the joining slash.
  c.StorageHost = "h//";
  EXPECT_EQ(keyURL(c, "k"), "https://h//zone/k");
  c.CDNBase = "https://cdn.example/";
  EXPECT_EQ(cdnURL(c, sha), "https://cdn.example//sha256/ba/78/" + sha);
}

}  // namespace
}  // namespace kilncraft::depot
