#include "base/fileio.hpp"
#include "base/paths.hpp"
#include "depot/depot.hpp"
#include "depot/place.hpp"

namespace kilncraft::depot {

ProbeAnswer LocalBackend::Probe(const std::string& sha, int64_t /*size*/) {
  const auto info = base::Stat(base::path::Join(Root, BlobKey(sha)));
  if (info) return {ProbePresent, false, std::nullopt};  // any entry counts, a directory too
  if (base::IsNotExist(info.error())) return {ProbeMissing, false, std::nullopt};
  return {ProbeMissing, false, info.error()};
}

base::Result<PutOutcome> LocalBackend::Put(const std::string& sha, const std::string& src) {
  // The bytes are hashed while copied: a source that does not match its
  // digest never reaches the tree under that name.
  auto st = placeVerified(sha, base::path::Join(Root, BlobKey(sha)), [&](BlobWriter& w) { return copyFile(src, w); });
  if (!st) return base::Fail(st.error());
  return PutOutcome::Sent;
}

base::Status LocalBackend::Get(const std::string& sha, const std::string& dest, int64_t /*size*/, mode_t mode) {
  const std::string blob = base::path::Join(Root, BlobKey(sha));
  return placeVerified(sha, dest, [&](BlobWriter& w) { return copyFile(blob, w); }, mode);
}

}  // namespace kilncraft::depot
