// The record of the top package files the package step wrote, kept beside
// them in the build directory: which file each one was (device and inode)
// and its size. A file at a package path that the record does not describe
// was put there by someone else (another step, a user, an older layout's
// HAK of the same name; every writer here replaces a file by a rename) and
// is not the package, however new it is. The time stamps are left out: a
// package whose times were changed is still the file written.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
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

}  // namespace

std::string topPackageRecordPath(const project::Project& proj) {
  return fp::Join(proj.BuildDir(), kTopPackageRecordName);
}

base::Status recordTopPackage(const project::Project& proj, const std::string& hakPath, const std::string& tlkPath) {
  auto hak = base::Stat(hakPath);
  if (!hak) return Fail(Errorf("stat top package hak %s: %w", hakPath, hak.error()));
  auto tlk = base::Stat(tlkPath);
  if (!tlk) return Fail(Errorf("stat top package tlk %s: %w", tlkPath, tlk.error()));
  const nlohmann::ordered_json doc{{"hak", recordedFile(hakPath, *hak)}, {"tlk", recordedFile(tlkPath, *tlk)}};
  auto text = jsonio::Encode(doc, 2, true);
  if (!text) return Fail(Errorf("write top package record: %w", text.error()));
  if (auto st = base::WriteFileAtomic(topPackageRecordPath(proj), *text); !st) {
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
