// Placing a blob's bytes at their destination through a ".tmp-<digits>"
// file beside it, hashed on the way: only bytes that hash to the digest
// asked for are renamed into place, and nothing is left behind otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "depot/depot.hpp"

namespace kilncraft::depot {

// Receives the bytes of one placement.
class BlobWriter {
 public:
  BlobWriter(int fd, std::string tmp) : fd_(fd), tmp_(std::move(tmp)) {}
  // Hashes and writes `data`.
  base::Status Write(std::string_view data);
  // Drops everything written so far (another source starts over).
  base::Status Reset();
  // The SHA-256 of what was written; nothing more is written after it
  // until a Reset.
  const std::string& HexSum() {
    if (sum_.empty()) sum_ = hash_.HexSum();
    return sum_;
  }

 private:
  int fd_;
  std::string tmp_;
  base::Sha256 hash_;
  std::string sum_;
};

// Wrapped by every "hash mismatch: expected %s, got %s": bytes that are not
// the blob they stand for, a fault of the source and no failure to reach it.
const base::Error& ErrHashMismatch();
// "hash mismatch: expected <sha>, got <got>", wrapping ErrHashMismatch().
base::Error hashMismatch(std::string_view sha, std::string_view got);

// Creates the directory of `dest` (0755), fills a temporary file through
// `fill`, and renames it to `dest` when its bytes hash to `sha`; else
// hashMismatch. A new file gets `mode` less the umask, a replaced one keeps
// its permission bits. Failures are returned as they are; the temporary
// file is removed on every failure.
base::Status placeVerified(const std::string& sha, const std::string& dest,
                           const std::function<base::Status(BlobWriter&)>& fill, mode_t mode = kBlobFileMode);

// Copies the regular file `src` into `w`; errors "open SRC: ..." / "read SRC: ...".
base::Status copyFile(const std::string& src, BlobWriter& w);

}  // namespace kilncraft::depot
