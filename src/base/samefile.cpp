#include "base/samefile.hpp"

#include <sys/stat.h>

#include "base/text.hpp"

namespace kilncraft::base {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa{};
  struct stat sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status RefuseOutputRead(const std::string& output, std::span<const FileRead> read) {
  // The output is looked at once: a command may read many files.
  struct stat so{};
  if (output.empty() || ::stat(output.c_str(), &so) != 0) return {};
  const auto idOf = [](const struct stat& st) {
    return FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  };
  const FileID out = idOf(so);
  for (const FileRead& r : read) {
    std::optional<FileID> id = r.id;
    if (!id) {
      struct stat sr{};
      if (IsBlank(r.path) || ::stat(r.path.c_str(), &sr) != 0) continue;
      id = idOf(sr);
    }
    if (*id == out) return Fail(Error::New("output " + output + " is the " + std::string(r.role) + " " + r.path));
  }
  return {};
}

}  // namespace kilncraft::base
