#include "base/samefile.hpp"

#include <sys/stat.h>

#include "base/text.hpp"

namespace kilncraft::base {

namespace {

// The file `path` leads to, links followed; none when nothing is there.
std::optional<FileID> fileAt(const std::string& path) {
  struct stat st{};
  if (IsBlank(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  const auto ia = fileAt(a);
  return ia && ia == fileAt(b);
}

Status RefuseOutputRead(const std::string& output, std::span<const FileRead> read) {
  // The output is looked at once: a command may read many files.
  const auto out = fileAt(output);
  if (!out) return {};
  for (const FileRead& r : read) {
    if ((r.id ? r.id : fileAt(r.path)) == out) {
      return Fail(Error::New("output " + output + " is the " + std::string(r.role) + " " + r.path));
    }
  }
  return {};
}

}  // namespace kilncraft::base
