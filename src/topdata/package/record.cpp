// The record of the top package files the package step wrote, kept beside
// them in the build directory: which file each one was (device and inode),
// its size and the digest of its bytes, and the digest of what it packed of
// the compile (the tables and the TLK). A file at a package path that the
// record does not describe was put there by someone else (another step, a
// user, an older layout's HAK of the same name; every writer here replaces
// a file by a rename) and is not the package, however new it is; a package
// that does not hold what the compiled outputs now hold is not current. The
// time stamps are left out: a package whose times were changed is still the
// file written.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "jsonio/jsonio.hpp"
#include "project/project.hpp"
#include "project/outputs.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/package/internal/steps.hpp"
#include "topdata/package/package.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

constexpr std::string_view kTopPackageRecordName = ".kilncraft-top-package.json";

nlohmann::ordered_json recordedFile(const packageFile& f) {
  return nlohmann::ordered_json{{"file", fp::Base(f.Path)},
                                {"size", f.Info.size},
                                {"dev", f.Info.id.dev},
                                {"ino", f.Info.id.ino},
                                {"sha256", f.SHA256}};
}

bool describes(const nlohmann::json& doc, std::string_view key, const packageFile& f) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return false;
  const nlohmann::json& e = *it;
  const auto is = [&e](const char* field, const auto& want) {
    const auto v = e.find(field);
    if (v == e.end()) return false;
    if constexpr (std::is_same_v<std::decay_t<decltype(want)>, std::string>) {
      return v->is_string() && v->template get<std::string>() == want;
    } else {
      return v->is_number_integer() && v->template get<std::decay_t<decltype(want)>>() == want;
    }
  };
  return is("file", fp::Base(f.Path)) && is("size", f.Info.size) && is("dev", f.Info.id.dev) &&
         is("ino", f.Info.id.ino) && is("sha256", f.SHA256);
}

}  // namespace

std::string topPackageRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), kTopPackageRecordName);
}

std::string topPackageRecordPlaceHint() {
  return "hint: the topdata build keeps its record of the top package files at that name; move what stands there "
         "out of the build folder";
}

base::Result<packageFile> packageFileIn(const base::HeldDir& in, const std::string& path, bool digest) {
  auto folder = in.FolderOf(path, /*create=*/false);
  if (!folder) return Fail(folder.error());
  const int at = folder->first.fd();
  const char* name = folder->second.c_str();
  struct stat st;
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(base::Error::Sys("stat", fp::Clean(path), errno));
  packageFile out{.Path = path, .Info = {}, .SHA256 = {}};
  out.Info.type = S_ISREG(st.st_mode) ? base::FileType::Regular : base::FileType::Other;
  out.Info.size = st.st_size;
  out.Info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  out.Info.id.dev = st.st_dev;
  out.Info.id.ino = st.st_ino;
  if (!S_ISREG(st.st_mode) || !digest) return out;
  base::UniqueFd fd(::openat(at, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  struct stat opened;
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0) return Fail(base::Error::Sys("open", fp::Clean(path), errno));
  // Replaced between the look and the open: what is read is that file.
  out.Info.size = opened.st_size;
  out.Info.id.dev = opened.st_dev;
  out.Info.id.ino = opened.st_ino;
  auto sum = base::SHA256FdHex(fd.get(), fp::Clean(path));
  if (!sum) return Fail(sum.error());
  out.SHA256 = std::move(*sum);
  return out;
}

base::Status decodesAsTopPackageRecord(std::string_view text) {
  auto doc = jsonio::Parse(text);
  if (!doc) return Fail(doc.error());
  const auto file = [&](const char* key) {
    const auto it = doc->find(key);
    if (it == doc->end() || !it->is_object()) return false;
    const auto has = [&](const char* field, bool text) {
      const auto f = it->find(field);
      return f != it->end() && (text ? f->is_string() : f->is_number_integer());
    };
    return has("file", true) && has("size", false) && has("dev", false) && has("ino", false);
  };
  if (!doc->is_object() || !file("hak") || !file("tlk")) return Fail("not a record of the top package files");
  // An earlier build's record kept no digests: it decodes, and describes
  // no package.
  const auto packed = doc->find("packed");
  if (doc->size() != (packed == doc->end() ? 2u : 3u) || (packed != doc->end() && !packed->is_string())) {
    return Fail("not a record of the top package files");
  }
  return {};
}

base::Status recordTopPackage(const project::Project& proj, const base::HeldDir& build, const packageFile& hak,
                              const packageFile& tlk, std::string_view packed) {
  const nlohmann::ordered_json doc{{"hak", recordedFile(hak)}, {"tlk", recordedFile(tlk)}, {"packed", packed}};
  auto text = jsonio::Encode(doc, 2, true);
  if (!text) return Fail(Errorf("write top package record: %w", text.error()));
  // The file at the record's name is the build's own, whatever it holds.
  if (auto st = build.WriteAtomic(topPackageRecordPath(proj), *text, base::AtomicOptions{}); !st) {
    return Fail(Errorf("write top package record: %w", withRecordHint(st.error(), topPackageRecordPlaceHint())));
  }
  return {};
}

base::Result<bool> topPackageRecorded(const project::Project& proj, const base::HeldDir& build,
                                      const packageFile& hak, const packageFile& tlk, std::string_view packed,
                                      const ProgressFunc& warn) {
  // No record: nothing here is known to be the package, and writing it
  // anew costs only the packaging. One that does not decode is said.
  const std::string path = topPackageRecordPath(proj);
  auto text = build.Read(path);
  if (!text) {
    if (base::IsNotExist(text.error())) return false;
    return Fail(Errorf("read top package record: %w", withRecordHint(text.error(), topPackageRecordPlaceHint())));
  }
  if (auto st = decodesAsTopPackageRecord(*text); !st) {
    if (!text->empty()) {
      warn(base::Sprintf("warning: top package record %s does not decode (%s); the package is rebuilt",
                         base::ShownName(path), st.error().text()));
    }
    return false;
  }
  auto doc = jsonio::Parse(*text);
  if (!doc) return false;
  const auto p = doc->find("packed");
  return describes(*doc, "hak", hak) && describes(*doc, "tlk", tlk) && p != doc->end() && p->is_string() &&
         p->get<std::string>() == packed;
}

base::Status CheckTopDataRecordPlaces(const project::Project& proj) {
  if (!proj.HasTopData()) return {};
  // A folder that cannot be held is the builds' own refusal, said by the
  // layout checks; one not made yet holds no record.
  auto build = project::HoldOutputFolderIn(proj, nullptr, proj.BuildDir(), /*may_lead_outside=*/true,
                                           /*create=*/false);
  if (!build) return {};
  if (auto st = refuseIrregularRecord(*build, topPackageRecordPath(proj), topPackageRecordPlaceHint()); !st) {
    return Fail(Errorf("read top package record: %w", st.error()));
  }
  auto topdataBuild = project::HoldOutputFolderIn(proj, &*build, proj.TopDataBuildDir(), /*may_lead_outside=*/true,
                                                  /*create=*/false);
  if (!topdataBuild) return {};
  if (auto tables = project::HoldOutputFolderIn(proj, &*topdataBuild, proj.TopDataCompiled2DADir(), false,
                                                /*create=*/false)) {
    const std::string record = fp::Join(tables->path(), kTablesRecordName);
    if (auto st = refuseIrregularRecord(*tables, record, tablesRecordPlaceHint()); !st) {
      return Fail(Errorf("read compiled tables record: %w", st.error()));
    }
  }
  return checkWikiRecordPlaces(*topdataBuild, proj);
}

}  // namespace kilncraft::topdata
