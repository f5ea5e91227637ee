#include "pipeline/internal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/paths.hpp"

namespace kilncraft::pipeline::detail {

base::Result<base::FileInfo> statBelow(const base::HeldDir& dir, const std::string& path, bool follow) {
  const char* op = follow ? "stat" : "lstat";
  const std::string clean = base::path::Clean(path);
  const auto rel = dir.RelOf(clean);
  if (!rel) return base::Fail(base::Error::Sys(op, clean, ENOENT));
  struct stat st {};
  if (::fstatat(dir.fd(), rel->c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return base::Fail(base::Error::Sys(op, clean, errno));
  }
  base::FileInfo info;
  info.type = S_ISDIR(st.st_mode)   ? base::FileType::Directory
              : S_ISLNK(st.st_mode) ? base::FileType::Symlink
              : S_ISREG(st.st_mode) ? base::FileType::Regular
                                    : base::FileType::Other;
  info.perm = st.st_mode & 07777;
  info.size = st.st_size;
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.id = base::FileID{st.st_dev, st.st_ino};
  return info;
}

int64_t addSizes(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return INT64_MAX;
  return sum;
}

}  // namespace kilncraft::pipeline::detail
