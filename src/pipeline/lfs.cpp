// Git LFS pointer files and the local object store.
#include <algorithm>
#include <optional>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "pipeline/assets.hpp"
#include "pipeline/internal.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {
constexpr std::string_view kPointerVersion = "version https://git-lfs.github.com/spec/v1\n";
// An ERF index gives each payload's length in 32 bits.
constexpr int64_t kMaxObjectSize = 0xFFFFFFFFll;
}  // namespace

bool isSHA256Hex(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string resolveLFSObjectRoot(const std::string& root, bool gitDirSet) {
  std::string dir;
  if (mayBeInGitRepository(root, gitDirSet)) {
    auto out = gitOutput(root, {"rev-parse", "--git-common-dir"});
    if (out) dir = std::string(base::TrimSpace(*out));
  }
  if (dir.empty()) return fp::Join(root, ".git", "lfs", "objects");
  if (!fp::IsAbs(dir)) dir = fp::Join(root, dir);
  return fp::Join(fp::Clean(dir), "lfs", "objects");
}

base::Result<lfsPointer> parseLFSPointerFile(const base::HeldTree* tree, const std::string& path,
                                             const std::string& objectRoot) {
  auto info = tree != nullptr ? tree->Root().Stat(path, /*follow=*/false) : base::Lstat(path);
  if (!info) return Fail(Errorf("stat %s: %w", path, info.error()));
  lfsPointer out;
  out.IsLink = info->type == base::FileType::Symlink;
  // Only small regular files can be pointers (a link, a device or a pipe is
  // never read here).
  if (!info->is_regular() || info->size > kMaxLFSPointerSize) return out;
  auto data = base::ReadTreeFile(tree, path, /*follow_link=*/false);
  if (!data) return Fail(Errorf("read %s: %w", path, data.error()));
  auto parsed = parseLFSPointerText(path, *data, objectRoot);
  if (!parsed) return Fail(parsed.error());
  if (!*parsed) return out;
  out.IsPointer = true;
  out.Info = std::move(**parsed);
  return out;
}

base::Result<std::optional<lfsAssetInfo>> parseLFSPointerText(const std::string& path, std::string_view data,
                                                              const std::string& objectRoot) {
  // Most files are not pointers: only a text that starts with the version
  // line (a "\r\n" counts as a line feed) is looked at further.
  std::string_view version = kPointerVersion.substr(0, kPointerVersion.size() - 1);
  if (!data.starts_with(version)) return std::nullopt;
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
    text.push_back(data[i]);
  }
  if (!text.starts_with(kPointerVersion)) return std::nullopt;

  // A file that starts like a pointer must be a whole one: shipping its text
  // in place of the object would go unnoticed.
  std::string oid;
  std::optional<int64_t> size;
  for (const auto& raw : base::Split(text, "\n")) {
    std::string_view line = base::TrimSpace(raw);
    if (auto rest = base::CutPrefix(line, "oid sha256:")) {
      oid = std::string(base::TrimSpace(*rest));
    } else if (auto rest = base::CutPrefix(line, "size ")) {
      auto n = base::ParseInt(base::TrimSpace(*rest), 10, 64);
      if (!n) return Fail(Errorf("parse LFS pointer size in %s: %w", path, n.error()));
      size = *n;
    }
  }
  const auto invalid = [&path](std::string_view reason) {
    return Fail(Errorf("invalid LFS pointer in %s: %s", path, reason));
  };
  if (oid.empty()) return invalid("missing oid");
  // The object id names a file in the object store: anything but a SHA-256
  // in lower-case hex could reach outside it.
  if (!isSHA256Hex(oid)) return Fail(Errorf("invalid LFS object id in %s: %q", path, oid));
  if (!size) return invalid("missing size");
  if (*size <= 0) return invalid(base::Sprintf("size %d is not positive", *size));
  if (*size > kMaxObjectSize) return invalid(base::Sprintf("size %d exceeds the 4 GiB resource size limit", *size));
  lfsAssetInfo info;
  info.OID = oid;
  info.Size = *size;
  info.ObjectPath = fp::Join(objectRoot, oid.substr(0, 2), oid.substr(2, 2), oid);
  return info;
}

base::Result<std::map<std::string, lfsAssetInfo>> collectLFSAssetInfo(const project::Project& proj) {
  std::map<std::string, lfsAssetInfo> out;
  const std::string store = resolveLFSObjectRoot(proj.Root, proj.Settings.GitDirSet);
  const std::string assetsDir = proj.AssetsDir();
  for (const auto& rel : proj.Inventory.AssetFiles) {
    auto p = parseLFSPointerFile(proj.AssetsTree.get(), fp::Join(assetsDir, rel), store);
    if (!p) return Fail(p.error());
    if (p->IsPointer) out.emplace(base::path::Slashed(rel), std::move(p->Info));
  }
  return out;
}

base::Result<erf::Resource> lfsPathResource(const std::string& file, const std::string& oid, int64_t size,
                                            const std::string& objectPath, bool hydrate) {
  size_t sep = file.find_last_of("/\\");
  std::string_view base = sep == std::string::npos ? std::string_view(file) : std::string_view(file).substr(sep + 1);
  size_t dot = base.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : base.substr(dot);
  auto type = erf::ResourceTypeForExtension(ext);
  if (!type) return Fail(Errorf("unsupported HAK resource extension %q", ext));

  erf::Resource r;
  r.Name = base::ToLower(base.substr(0, dot == std::string_view::npos ? base.size() : dot));
  r.Type = *type;
  r.Size = size;
  if (!hydrate) return r;
  if (objectPath.empty()) return Fail(Errorf("missing downloaded LFS object for %s", file));
  if (auto info = base::Stat(objectPath); !info) {
    return Fail(Errorf("missing downloaded LFS object for %s: %w", file, info.error()));
  }
  r.SourcePath = objectPath;
  // The writer hashes the object while streaming it: a corrupt or truncated
  // download is refused instead of shipped.
  if (isSHA256Hex(oid)) r.ExpectedSHA256 = oid;
  return r;
}

}  // namespace kilncraft::pipeline
