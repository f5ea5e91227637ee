/*
 * Gathers the digests that the .yml files of one directory name, with a size for each.
 * ManifestFiles lists the files; ReferencedSHAs decodes each into a manifestFile and folds its
 * assets into one map. The Fields templates tie the record members to their YAML keys for the
 * decoder. The first failure ends the call, so a caller gets the full set or an error.
 */
#include "base/fields.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "depot/depot.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::depot {

namespace {

struct manifestAsset {
  static constexpr std::string_view kTypeName = "depot.manifestAsset";
  std::string Path;
  std::string SHA256;
  int64_t Size = 0;
};

template <class V, base::RecordOf<manifestAsset> R>
void Fields(V& v, R& r) {
  v("path", r.Path);
  v("sha256", r.SHA256);
  v("size", r.Size);
}

struct manifestFile {
  static constexpr std::string_view kTypeName = "depot.manifestFile";
  std::vector<manifestAsset> Assets;
};

template <class V, base::RecordOf<manifestFile> R>
void Fields(V& v, R& r) {
  v("assets", r.Assets);
}

}  // namespace

base::Result<std::vector<std::string>> ManifestFiles(const std::string& dir) {
  auto entries = base::ReadDirSorted(dir);
  if (!entries) return base::Fail(entries.error());
  std::vector<std::string> files;
  for (const auto& e : *entries) {
    // Only the extension .yml counts: a.yaml is passed over, and subdirectories are not entered.
    if (!e.is_dir() && base::path::Ext(e.name) == ".yml") files.push_back(base::path::Join(dir, e.name));
  }
  return files;
}

base::Result<BlobSizes> ReferencedSHAs(const std::string& dir) {
  auto files = ManifestFiles(dir);
  if (!files) return base::Fail(files.error());
  BlobSizes refs;
  for (const std::string& file : *files) {
    const std::string name = base::path::Base(file);
    auto text = base::ReadFile(file);
    if (!text) return base::Fail(text.error());
    auto doc = yamlio::Load(*text);
    if (!doc) return base::Fail(doc.error());
    manifestFile mf;
    // An empty document has no root to decode, so mf keeps no assets and the file adds nothing.
    if (!doc->empty()) {
      if (auto st = yamlio::DecodeRecord(*doc->root, mf, yamlio::Mode::Lenient); !st) return base::Fail(st.error());
    }
    for (const auto& a : mf.Assets) {
      if (!ValidSHA(a.SHA256)) {
        return base::Fail(base::Sprintf("%s: asset %q: invalid sha256 %q", name, a.Path, a.SHA256));
      }
      // Every valid digest counts, whatever its size (an empty asset or one
      // without a size included); the largest size given is kept.
      auto [it, added] = refs.try_emplace(a.SHA256, a.Size);
      // Sizes 0, 5 and 3 for one digest leave 5, in whatever order they come.
      if (!added && a.Size > it->second) it->second = a.Size;
    }
  }
  // A directory without manifests is an error, while manifests that list no assets give an empty
  // map.
  if (files->empty()) return base::Fail(base::Sprintf("no *.yml files found in %s", dir));
  return refs;
}

}  // namespace kilncraft::depot
