// Archives, artifacts and an independent zstd reader for the nwsync tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/digest.hpp"
#include "base/env.hpp"
#include "base/paths.hpp"
#include "erf/erf.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::nwsync::testing {

struct Res {
  std::string name;
  std::string ext;
  std::string data;
};

// A HAK (or another ERF type) holding `resources` in this order, from our
// own ERF writer.
inline std::string MakeArchive(const std::vector<Res>& resources, std::string_view type = "HAK") {
  erf::Archive a;
  a.FileType = std::string(type) + std::string(4 - type.size(), ' ');
  a.Version = "V1.0";
  for (const auto& r : resources) {
    erf::Resource res;
    res.Name = r.name;
    res.Type = *erf::ResourceTypeForExtension(r.ext);
    res.Data = erf::Bytes(r.data);
    a.Resources.push_back(std::move(res));
  }
  erf::StringSink sink;
  auto st = erf::Write(sink, a);
  EXPECT_TRUE(st) << st.error().text();
  return sink.out;
}

// An artifact file in `dir` and its depot key (`prefix`/<sha256><ext>).
struct Artifact {
  std::string path;
  std::string sha;
  std::string key;
};

inline Artifact WriteArtifact(const testkit::TempDir& dir, const std::string& file, const std::string& bytes,
                              const std::string& prefix = "hak") {
  Artifact a;
  a.path = dir.Write(file, bytes);
  a.sha = base::SHA256Hex(bytes);
  a.key = prefix + "/" + a.sha + base::path::Ext(file);
  return a;
}

// The program `name` found on PATH.
inline std::string OnPath(const std::string& name) {
  const std::string path = base::Getenv("PATH").value_or("/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = base::path::Join(dir.empty() ? "." : dir, name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  ADD_FAILURE() << name << " is not on PATH (scripts/setup.sh installs it)";
  return name;
}

// The payload of an NSYC blob's frame as the zstd program decodes it.
inline testkit::Outcome ZstdDecode(const std::string& blob) {
  testkit::TempDir dir;
  const std::string frame = dir.Write("frame.zst", blob.substr(24));
  return testkit::Run({OnPath("zstd"), "-d", "-c", "-q", frame});
}

// Bytes that zstd cannot shrink, from a fixed seed.
inline std::string Noise(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace kilncraft::nwsync::testing
