// What goes into the top package HAK, how it is written, and the release TLK
// copy beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "base/cancel.hpp"
#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "project/project.hpp"
#include "topdata/core/tlk_writer.hpp"
#include "topdata/package/internal/steps.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

// The extension of a base name from its last "." (dot included), or "".
std::string_view extensionOf(std::string_view base) {
  // The last dot decides: "a.b.tga" gives ".tga". A leading dot counts as well, so the name ".2da"
  // is all extension.
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}


}  // namespace

// Compares just the last ext.size() bytes, ignoring case, so "Spells.2DA" matches ".2da". The size
// test comes first because the unsigned subtraction would wrap for a name shorter than `ext`.
bool hasExtensionFold(std::string_view name, std::string_view ext) {
  return name.size() >= ext.size() && base::EqualFold(name.substr(name.size() - ext.size()), ext);
}

// This folder lies inside the assets folder, so the asset walk below and the source scan of the
// currency check both skip it by this path.
std::string legacyCompiled2DAOutputDir(const project::Project& proj) {
  return fp::Join(proj.TopDataSourceDir(), "assets", "2da");
}

// The source scan of the currency check skips this folder, so pages lying there do not make the
// compiled outputs look old.
std::string legacyWikiOutputRootDir(const project::Project& proj) { return fp::Join(proj.TopDataSourceDir(), ".wiki"); }

// The key by which collectTopPackageResources finds two files claiming one resource. Name and
// extension are lower-cased, so "Foo.TGA" and "foo.tga" share the key "foo.tga". A type without a
// known extension leaves the bare name as key.
std::string topPackageResourceKey(const erf::Resource& r) {
  std::string key = base::ToLower(r.Name);
  if (auto ext = erf::ExtensionForResourceType(r.Type)) {
    std::string_view e = *ext;
    // The key adds its own dot, so one that came with the extension is dropped first; otherwise
    // the key would read "foo..tga".
    if (e.starts_with('.')) e.remove_prefix(1);
    key += "." + base::ToLower(e);
  }
  return key;
}

// Describes the file without reading it: the resource carries SourcePath and a size but no bytes.
// The size comes from `known` when an earlier scan listed this exact path, else from a stat.
base::Result<erf::Resource> topPackageResourceFromPath(const std::string& path, const scannedFileSizes* known) {
  const std::string name = fp::Base(path);
  const std::string_view ext = extensionOf(name);
  auto type = ext.empty() ? std::nullopt : erf::ResourceTypeForExtension(ext);
  if (!type) return Fail(Errorf("unsupported top package HAK resource extension %q", ext));
  erf::Resource r;
  // With no `known` map this is an empty placeholder iterator; the pointer test on the next line
  // must stay first, so that the placeholder is not compared or dereferenced.
  const auto it = known != nullptr ? known->find(path) : scannedFileSizes::const_iterator();
  if (known != nullptr && it != known->end()) {
    r.Size = it->second;
  } else {
    auto info = base::Stat(path);
    if (!info) return Fail(Errorf("stat %s: %w", path, info.error()));
    r.Size = info->size;
  }
  r.Name = base::ToLower(std::string_view(name).substr(0, name.size() - ext.size()));
  r.Type = *type;
  r.SourcePath = path;
  return r;
}

// A palette is written as JSON but packed in binary form, so it is encoded here in memory. The
// resource therefore holds its bytes in Data and its Size is that of the encoded form, not of the
// JSON file.
base::Result<erf::Resource> topPackageITPResourceFromJSON(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) return Fail(Errorf("read %s: %w", path, data.error()));
  auto doc = gff::DocumentFromJSON(*data);
  if (!doc) return Fail(Errorf("parse %s: %w", path, doc.error()));
  if (doc->FileType != "ITP ") return Fail(Errorf("%s: file_type must be ITP", path));
  auto bytes = gff::Encode(*doc);
  if (!bytes) return Fail(Errorf("compile %s: %w", path, bytes.error()));
  const std::string name = fp::Base(path);
  erf::Resource r;
  // The suffix is cut off by length alone, so the caller must have made sure that the path ends
  // with it; collectTopPackageResources tests that before it calls.
  r.Name = base::ToLower(std::string_view(name).substr(0, name.size() - project::kTopPackageITPJSONSuffix.size()));
  r.Type = *erf::ResourceTypeForExtension("itp");
  r.Size = static_cast<int64_t>(bytes->size());
  r.Data = erf::Bytes(std::move(*bytes));
  return r;
}

base::Result<topPackageResources> collectTopPackageResources(const project::Project& proj,
                                                             const base::HeldDir& tables,
                                                             const scannedFileSizes* known) {
  struct recorded {
    erf::Resource resource;
    std::string path;
  };
  // Tables go in first and assets after them, both under their resource key. Being ordered, the
  // map also fixes the order of the resources in the package, whatever order the walk found them
  // in.
  std::map<std::string, recorded> byKey;
  const std::string compiled2DADir = tables.path();
  // The tables are read through the folder held, as the compile wrote them:
  // their bytes go into the package and into its digest.
  base::Sha256 packed;
  auto entries = base::ReadDirSortedIn(tables.fd(), compiled2DADir);
  if (!entries) return Fail(Errorf("read compiled 2da output dir: %w", entries.error()));
  for (const auto& e : *entries) {
    if (e.is_dir() || !hasExtensionFold(e.name, ".2da")) continue;
    const std::string path = fp::Join(compiled2DADir, e.name);
    auto bytes = tables.Read(path);
    if (!bytes) return Fail(Errorf("read %s: %w", path, bytes.error()));
    // Each table adds its file name, a zero byte and the hex digest of its contents, in the sorted
    // order of the listing. The zero byte marks where the name ends. A renamed table thus changes
    // the digest as a changed one does.
    packed.Update(e.name);
    packed.Update(std::string_view("\0", 1));
    // The digest must be taken before the bytes are moved into the resource below.
    packed.Update(base::SHA256Hex(*bytes));
    erf::Resource r;
    // The 4 is the length of ".2da", which the test at the top of the loop has confirmed:
    // "spells.2da" becomes "spells".
    r.Name = base::ToLower(std::string_view(e.name).substr(0, e.name.size() - 4));
    r.Type = *erf::ResourceTypeForExtension("2da");
    r.Size = static_cast<int64_t>(bytes->size());
    r.Data = erf::Bytes(std::move(*bytes));
    std::string key = topPackageResourceKey(r);
    byKey.insert_or_assign(std::move(key), recorded{std::move(r), path});
  }

  topPackageResources out;
  const std::string assetRoot = fp::Join(proj.TopDataSourceDir(), "assets");
  auto rootInfo = base::Stat(assetRoot);
  bool walk = true;
  // A missing assets folder is no error, nor is something other than a folder at that path: the
  // package then holds the tables alone. Other stat failures stop the collection.
  if (!rootInfo) {
    if (!base::IsNotExist(rootInfo.error())) return Fail(Errorf("stat topdata assets dir: %w", rootInfo.error()));
    walk = false;
  } else if (!rootInfo->is_dir()) {
    walk = false;
  }
  if (walk) {
    // The compiled tables may lie below the assets folder. They are already in the map, so walking
    // over them again would report each packed table as colliding with itself.
    const std::string skipCompiled = fp::Clean(compiled2DADir);
    const std::string skipLegacy = fp::Clean(legacyCompiled2DAOutputDir(proj));
    // The package is published: no asset may lead out of the project.
    const base::ProjectLinkCheck links(proj.Root);
    auto st = base::Walk(assetRoot, [&](const std::string& path, const base::DirEntry* entry,
                                        const base::Error* err) -> base::Status {
      if (err != nullptr) return Fail(*err);
      if (entry->is_symlink()) {
        if (auto st = links.Check(path); !st) return st;
      }
      if (entry->is_dir()) {
        const std::string clean = fp::Clean(path);
        if (clean == skipCompiled || clean == skipLegacy) return Fail(base::SkipDir());
        return {};
      }
      auto rel = fp::Rel(assetRoot, path);
      if (!rel) return Fail(rel.error());
      if (!project::TopPackageReadsAsset(*rel)) return {};
      const bool palette = base::ToLower(*rel).ends_with(project::kTopPackageITPJSONSuffix);
      auto r = palette ? topPackageITPResourceFromJSON(path) : topPackageResourceFromPath(path, known);
      if (!r) return Fail(r.error());
      std::string key = topPackageResourceKey(*r);
      // Folders play no part in the key, so two files of the same name in different asset folders
      // collide, as does an asset with a compiled table. The error names both paths.
      if (auto it = byKey.find(key); it != byKey.end()) {
        return Fail(Errorf("topdata asset %s collides with %s for top package resource %s", path, it->second.path, key));
      }
      byKey.emplace(std::move(key), recorded{std::move(*r), path});
      // Counts the walked assets only; compiled tables are in Resources but not in this number.
      ++out.Assets;
      return {};
    });
    if (!st) return Fail(st.error());
  }
  out.Resources.reserve(byKey.size());
  for (auto& [key, rec] : byKey) out.Resources.push_back(std::move(rec.resource));
  out.Tables = packed.HexSum();
  return out;
}

// The content callback moves `resources` into the archive, so it can produce the archive only once
// per call.
base::Status writeHAK(const base::HeldDir& build, const std::string& path, std::vector<erf::Resource> resources) {
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    const erf::Archive archive = erf::New("HAK ", std::move(resources));
    erf::FdSink sink(fd, tmp);
    return erf::Write(sink, archive);
  };
  base::AtomicOptions options{.mode = 0666, .tmp_suffix = ".tmp"};
  // An ERF file opens with four characters of type and four of version, so "HAK V1.0" is the head
  // that the archive written above has.
  options.replaces_only = base::ReplacesOnlyHead("top package HAK", "HAK V1.0");
  auto r = build.WriteAtomic(path, content, options);
  if (r) return {};
  // A refusal is looked for before the step is examined, so that its message can name the setting
  // that moves the output elsewhere.
  if (auto refused = base::RefusalWithPlaceHint(r.error().error, "topdata build writes its top package HAK",
                                                "the build folder", "topdata.package_hak")) {
    return Fail(*refused);
  }
  switch (r.error().step) {
    case base::AtomicStep::RemoveStale:
    case base::AtomicStep::Create: return Fail(Errorf("create top package hak: %w", r.error().error));
    default: return Fail(Errorf("write top package hak: %w", r.error().error));
  }
}

// Opens the file first and examines the open descriptor afterwards, so the file that was checked
// is the one the caller reads, even if the name is given to another file meanwhile.
base::Result<base::UniqueFd> openCompiledTLK(const base::HeldDir& dir, std::string_view name) {
  // The directory may hold other TLK files (a renamed output's old file,
  // the TLK source itself): only the configured name is the compile's.
  const std::string path = fp::Join(dir.path(), name);
  const std::string file(name);
  // O_NOFOLLOW makes a symbolic link at the name fail. O_NONBLOCK keeps the open from waiting for
  // a writer when the name is a FIFO, which the regular-file test below then refuses.
  base::UniqueFd fd(::openat(dir.fd(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) return Fail(Errorf("compiled tlk output: %w", base::Error::Sys("open", path, errno)));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Fail(Errorf("compiled tlk output: %w", base::Error::Sys("stat", path, errno)));
  if (S_ISDIR(st.st_mode)) return Fail(Errorf("compiled tlk output %s is a directory", path));
  if (!S_ISREG(st.st_mode)) return Fail(Errorf("compiled tlk output %s is not a regular file", path));
  return fd;
}

namespace {

// True when the name `dst` below the held folder leads to the file open as
// `fd` (a link at the name is followed: a release TLK linked to the
// compiled one is that file).
bool leadsTo(const base::HeldDir& held, const std::string& dst, int fd) {
  auto folder = held.FolderOf(dst, /*create=*/false);
  if (!folder) return false;
  struct stat a;
  struct stat b;
  // Device and inode together identify a file. A failed stat, as when nothing exists at `dst` yet,
  // answers false and leads to an ordinary copy.
  return ::fstatat(folder->first.fd(), folder->second.c_str(), &a, 0) == 0 && ::fstat(fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

// Returns the hex digest of the bytes read from `src`, taken in the same pass that writes them.
// Reading starts at the descriptor's current offset, so `src` must stand at the start of the file;
// it stays open and belongs to the caller.
base::Result<std::string> copyFile(const base::HeldDir& held, const std::string& dst, int src,
                                   const std::string& shown) {
  base::Sha256 digest;
  // The destination already is the source file, so nothing is written and only the digest is
  // worked out.
  if (leadsTo(held, dst, src)) {
    if (auto st = base::Sha256UpdateFd(digest, src, shown); !st) return Fail(st.error());
    return digest.HexSum();
  }
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    std::string buf(1 << 20, '\0');
    for (;;) {
      const ssize_t n = ::read(src, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Errorf("read %s: %s", shown, base::ErrnoText(errno)));
      }
      if (n == 0) return {};
      digest.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
      // A write may take fewer bytes than offered: with n = 1000 and a first write of 600, `off`
      // becomes 600 and the next write offers the remaining 400.
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::write(fd, buf.data() + off, static_cast<size_t>(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return Fail(Errorf("write %s: %s", tmp, base::ErrnoText(errno)));
        }
        off += w;
      }
      // Checked once per buffer of at most 1 MiB, so a long copy can be stopped midway; the error
      // fails the write instead of ending it as a complete file.
      if (auto st = base::CheckCancelled(); !st) return Fail(Errorf("copy %s: %w", shown, st.error()));
    }
  };
  const base::AtomicOptions options = tlkFileOptions("release TLK");
  auto r = held.WriteAtomic(dst, content, options);
  if (r) return digest.HexSum();
  if (auto refused = base::RefusalWithPlaceHint(r.error().error, "topdata build writes its release TLK",
                                                "the build folder", "topdata.package_tlk")) {
    return Fail(*refused);
  }
  switch (r.error().step) {
    case base::AtomicStep::RemoveStale:
    case base::AtomicStep::Create: return Fail(Errorf("create %s: %w", dst, r.error().error));
    default: return Fail(Errorf("copy %s to %s: %w", shown, dst, r.error().error));
  }
}

// Ties both halves of a package into one value, so a change in the tables or in the TLK changes
// it. The argument order matters, as swapped digests give another result.
std::string packedDigest(std::string_view tables, std::string_view tlk) {
  return base::SHA256Hex(std::string(tables) + "\n" + std::string(tlk));
}

}  // namespace kilncraft::topdata
