/*
 * Turns file paths into ERF resources and puts resources into one canonical order. A loose path is
 * split into a lower-case name and an extension, and the extension must map to a known resource
 * type before the file is read or its size asked. The resource then carries either the bytes
 * themselves or just a source path and size. Sorting compares name, then type, and works on
 * positions before anything is moved.
 */
#include "pipeline/resources.hpp"

#include <algorithm>
#include <numeric>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;

base::Result<std::pair<std::string, std::string>> splitSourceName(std::string_view path) {
  std::string base = base::path::Base(path);
  constexpr std::string_view kSuffix = ".json";
  // The suffix match is case-sensitive, so "foo.utc.JSON" is refused.
  if (!base.ends_with(kSuffix)) return Fail(Errorf("expected .json source file: %s", path));
  std::string_view stem = std::string_view(base).substr(0, base.size() - kSuffix.size());
  // The last dot splits the stem: "Dir/My.Door.UTD.json" has the stem "My.Door.UTD" and gives
  // "my.door" and ".utd".
  size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos) {
    return Fail(Errorf("source file must include target resource extension before .json: %s", path));
  }
  return std::pair{base::ToLower(stem.substr(0, dot)), base::ToLower(stem.substr(dot))};
}

looseName splitLooseName(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  std::string_view base = sep == std::string_view::npos ? path : path.substr(sep + 1);
  size_t dot = base.rfind('.');
  looseName out;
  if (dot == std::string_view::npos) {
    out.Name = base::ToLower(base);
  } else {
    out.Name = base::ToLower(base.substr(0, dot));
    // The extension keeps its case, unlike the one from splitSourceName: "x/Foo.TGA" gives "foo"
    // and ".TGA".
    out.Extension = std::string(base.substr(dot));
  }
  return out;
}

namespace {

base::Result<std::pair<std::string, uint16_t>> looseKey(std::string_view path) {
  looseName n = splitLooseName(path);
  auto type = erf::ResourceTypeForExtension(n.Extension);
  if (!type) return Fail(Errorf("unsupported HAK resource extension %q", n.Extension));
  return std::pair{std::move(n.Name), *type};
}

}  // namespace

base::Result<erf::Resource> rawResource(const std::string& path, const base::HeldTree* tree) {
  auto key = looseKey(path);
  if (!key) return Fail(key.error());
  auto data = base::ReadTreeFile(tree, path);
  if (!data) return Fail(Errorf("read %s: %w", path, data.error()));
  erf::Resource r;
  r.Name = std::move(key->first);
  r.Type = key->second;
  r.Data = erf::Bytes(std::move(*data));
  return r;
}

base::Result<erf::Resource> pathResource(const std::string& path) {
  // The name is checked first: a file of an unsupported kind is refused
  // without being looked at.
  if (auto key = looseKey(path); !key) return Fail(key.error());
  auto info = base::Stat(path);
  if (!info) return Fail(Errorf("stat %s: %w", path, info.error()));
  // The overload derives the key again from the path; the check above only settles which error
  // comes first.
  return pathResource(path, info->size);
}

base::Result<erf::Resource> pathResource(const std::string& path, int64_t size) {
  auto key = looseKey(path);
  if (!key) return Fail(key.error());
  erf::Resource r;
  r.Name = std::move(key->first);
  r.Type = key->second;
  r.SourcePath = path;
  r.Size = size;
  return r;
}

int compareResourceKeys(const erf::Resource& a, const erf::Resource& b) {
  if (int c = std::string_view(a.Name).compare(b.Name); c != 0) return c < 0 ? -1 : 1;
  if (a.Type != b.Type) return a.Type < b.Type ? -1 : 1;
  return 0;
}

ResourceKey resourceKeyOf(const erf::Resource& r) {
  ResourceKey k;
  // A name shorter than the head leaves zeros behind it, so "ab" sorts before "abc"; names that
  // share their first 16 bytes are decided by the full view.
  std::copy_n(r.Name.begin(), std::min(r.Name.size(), k.head.size()), k.head.begin());
  k.name = r.Name;
  k.type = r.Type;
  return k;
}

void sortResources(std::vector<erf::Resource>& resources) {
  // The order is worked out on positions, then each resource is moved once:
  // a sort of the resources themselves moves each of them many times.
  const auto order = resourceOrder(resources.size(), [&](size_t i) -> const erf::Resource& { return resources[i]; });
  std::vector<erf::Resource> sorted;
  sorted.reserve(resources.size());
  for (size_t i : order) sorted.push_back(std::move(resources[i]));
  resources = std::move(sorted);
}

}  // namespace kilncraft::pipeline
