// Blobs, trees and recorded pauses for the depot tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "depot/depot.hpp"
#include "kit/kit.hpp"

namespace kilncraft::depot::testing {

struct Blob {
  std::string data;
  std::string sha;
};

inline Blob MakeBlob(const std::string& data) { return {data, base::SHA256Hex(data)}; }

// Writes `b` into the depot tree at `root` (inside `dir`).
inline void WriteBlob(const testkit::TempDir& dir, const std::string& root, const Blob& b) {
  dir.Write(root + "/" + BlobKey(b.sha), b.data);
}

// A sleeper that records each pause.
struct Pauses {
  std::mutex mu;
  std::vector<int64_t> seen;
  Sleeper sleeper() {
    return [this](int64_t ns) {
      std::lock_guard lock(mu);
      seen.push_back(ns);
    };
  }
};

}  // namespace kilncraft::depot::testing
