// The record of the top package files the package step wrote, kept beside
// them in the build directory: which file each one was (device and inode)
// and its size. A file at a package path that the record does not describe
// was put there by someone else (another step, a user, an older layout's
// HAK of the same name; every writer here replaces a file by a rename) and
// is not the package, however new it is. The time stamps are left out: a
// package whose times were changed is still the file written.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "jsonio/jsonio.hpp"
#include "project/project.hpp"
#include "topdata/package/internal/steps.hpp"

namespace kilncraft::topdata {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

namespace {

constexpr std::string_view kTopPackageRecordName = ".kilncraft-top-package.json";

nlohmann::ordered_json recordedFile(const std::string& path, const base::FileInfo& info) {
  return nlohmann::ordered_json{{"file", fp::Base(path)},
                                {"size", info.size},
                                {"dev", info.id.dev},
                                {"ino", info.id.ino}};
}

bool describes(const nlohmann::json& doc, std::string_view key, const std::string& path, const base::FileInfo& info) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return false;
  const nlohmann::json& e = *it;
  const auto is = [&e](const char* field, const auto& want) {
    const auto f = e.find(field);
    if (f == e.end()) return false;
    if constexpr (std::is_same_v<std::decay_t<decltype(want)>, std::string>) {
      return f->is_string() && f->template get<std::string>() == want;
    } else {
      return f->is_number_integer() && f->template get<std::decay_t<decltype(want)>>() == want;
    }
  };
  return is("file", fp::Base(path)) && is("size", info.size) &&
         is("dev", info.id.dev) && is("ino", info.id.ino);
}

// The file `path` below the held folder `in` as it is there now (a link at
// its name is not followed): its size and which file it is.
base::Result<base::FileInfo> statIn(const base::HeldDir& in, const std::string& path) {
  auto folder = in.FolderOf(path, /*create=*/false);
  if (!folder) return Fail(folder.error());
  struct stat st;
  if (::fstatat(folder->first.fd(), folder->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(base::Error::Sys("stat", fp::Clean(path), errno));
  }
  base::FileInfo info;
  info.type = S_ISREG(st.st_mode) ? base::FileType::Regular : base::FileType::Other;
  info.size = st.st_size;
  info.id.dev = st.st_dev;
  info.id.ino = st.st_ino;
  return info;
}

}  // namespace

std::string topPackageRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), kTopPackageRecordName);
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
  if (!doc->is_object() || doc->size() != 2 || !file("hak") || !file("tlk")) {
    return Fail("not a record of the top package files");
  }
  return {};
}

base::Status recordTopPackage(const project::Project& proj, const base::HeldDir& build, const std::string& hakPath,
                              const std::string& tlkPath) {
  auto hak = statIn(build, hakPath);
  if (!hak) return Fail(Errorf("stat top package hak %s: %w", hakPath, hak.error()));
  auto tlk = statIn(build, tlkPath);
  if (!tlk) return Fail(Errorf("stat top package tlk %s: %w", tlkPath, tlk.error()));
  const nlohmann::ordered_json doc{{"hak", recordedFile(hakPath, *hak)}, {"tlk", recordedFile(tlkPath, *tlk)}};
  auto text = jsonio::Encode(doc, 2, true);
  if (!text) return Fail(Errorf("write top package record: %w", text.error()));
  base::AtomicOptions options;
  options.replaces_only = base::ReplacesOnlyText("top package record", decodesAsTopPackageRecord);
  if (auto st = build.WriteAtomic(topPackageRecordPath(proj), *text, options); !st) {
    return Fail(Errorf("write top package record: %w", st.error()));
  }
  return {};
}

bool topPackageRecorded(const project::Project& proj, const std::string& hakPath, const base::FileInfo& hak,
                        const std::string& tlkPath, const base::FileInfo& tlk) {
  // No record, or one that cannot be read: nothing here is known to be the
  // package, and writing it anew costs only the packaging.
  auto text = base::ReadFile(topPackageRecordPath(proj));
  if (!text) return false;
  auto doc = jsonio::Parse(*text);
  if (!doc || !doc->is_object()) return false;
  return describes(*doc, "hak", hakPath, hak) && describes(*doc, "tlk", tlkPath, tlk);
}

}  // namespace kilncraft::topdata
