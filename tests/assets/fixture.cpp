/*
 * Inspects the work tree and opens it to other users.
 */
#include "assets/fixture.hpp"

#include <sys/stat.h>

#include "base/fileio.hpp"

namespace kilncraft::assets {

bool AssetsTest::Exists(const std::string& rel) const {
  // lstat looks at a link itself, so a dangling one exists too.
  struct stat st;
  return ::lstat(work_(rel).c_str(), &st) == 0;
}

std::string AssetsTest::List(const std::string& rel) const {
  std::string names;
  auto entries = base::ReadDirSorted(work_(rel));
  // The error text replaces the names.
  if (!entries) return entries.error().text();
  for (const auto& e : *entries) names += (names.empty() ? "" : " ") + e.name;
  return names;
}

void AssetsTest::OpenToAll() const { ::chmod(work_.path().c_str(), 0755); }

}  // namespace kilncraft::assets
