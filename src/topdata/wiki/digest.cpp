// The wiki source digest: one SHA-256 over every wiki input file, so that a
// build can tell whether the stored pages are still current.
#include <algorithm>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/project.hpp"
#include "project/topdata_inputs.hpp"
#include "topdata/wiki/internal/outputs.hpp"

namespace kilncraft::topdata {

namespace {

// The input files below `root`. A walk error (a missing root included) ends
// the walk of this root; what was found before stays.
void collectWikiDigestInputs(const std::string& root, std::vector<std::string>& out) {
  (void)base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                             const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (!entry->is_dir() && project::IsWikiSourceInput(path)) out.push_back(path);
    return {};
  });
}

// The name an input is hashed under: its path below the topdata source with
// "/" separators, or its base name when it lies elsewhere.
std::string wikiDigestName(const std::string& sourceDir, const std::string& path) {
  auto rel = base::path::Rel(sourceDir, path);
  if (!rel || rel->starts_with("..")) return base::path::Base(path);
  return base::path::ToSlash(*rel);
}

}  // namespace

base::Result<std::string> computeWikiSourceDigest(const project::Project& proj) {
  const std::string sourceDir = proj.TopDataSourceDir();
  const std::string dataDir = base::path::Join(sourceDir, "data");

  // A file reached through two roots is listed, and hashed, twice.
  std::vector<std::string> files;
  for (std::string_view d : project::kWikiDatasetFolders) collectWikiDigestInputs(base::path::Join(dataDir, d), files);
  collectWikiDigestInputs(proj.TopDataWikiSourceDir(), files);
  if (files.empty()) return std::string();
  std::sort(files.begin(), files.end());

  base::Sha256 h;
  h.Update(kWikiFormatVersion);
  for (const std::string& path : files) {
    if (auto info = base::Stat(path); !info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    auto fd = base::OpenRegularFile(path);
    if (!fd) {
      if (base::IsNotExist(fd.error())) continue;  // gone since the lookup
      return base::Fail(base::Errorf("read wiki digest input %s: %w", path, fd.error()));
    }
    h.Update(wikiDigestName(sourceDir, path));
    if (auto st = base::Sha256UpdateFd(h, fd->get(), path); !st) {
      return base::Fail(base::Errorf("read wiki digest input %s: %w", path, st.error()));
    }
  }
  return h.HexSum();
}

}  // namespace kilncraft::topdata
