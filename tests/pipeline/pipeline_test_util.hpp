// Shared helpers of the pipeline tests: scratch projects, synthetic assets
// and archive resources, file times, plus the kit's scratch directories, git
// and environment guards.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "pipeline/records.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline::testing {

using testkit::EnvGuard;
using testkit::Git;
using testkit::GitInit;
using testkit::Slurp;
using testkit::TempDir;

// An asset with only what planning looks at.
inline assetResource Asset(const std::string& rel, int64_t payload, int64_t createdSec = 0,
                           std::string contentID = "") {
  assetResource a;
  a.Rel = rel;
  std::string base = rel.substr(rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/') + 1);
  size_t dot = base.rfind('.');
  a.Resource.Name = base.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
  a.Resource.Type = ext == "mdl" ? 2002 : ext == "tga" ? 3 : ext == "2da" ? 2017 : 2002;
  a.Resource.Size = payload;
  a.Size = payload + 192;
  a.CreatedAt = Time(std::chrono::seconds(createdSec));
  a.ContentID = contentID.empty() ? "file:" + std::string(64, '0') : contentID;
  return a;
}

inline project::HAKConfig Group(const std::string& name, int64_t priority, int64_t maxBytes, bool split,
                                std::vector<std::string> include = {"**"}, bool optional = false) {
  project::HAKConfig c;
  c.Name = name;
  c.Priority = priority;
  c.MaxBytes = maxBytes;
  c.Split = split;
  c.Optional = optional;
  c.Include = std::move(include);
  return c;
}

// Resource type numbers of the archive resources the tests build.
inline constexpr uint16_t kTGA = 3, kNSS = 2009, kARE = 2012, kUTI = 2025, kUTC = 2027, kDLG = 2029;

// An archive resource holding `data`.
inline erf::Resource Res(std::string name, uint16_t type, std::string data) {
  return erf::Resource{.Name = std::move(name), .Type = type, .Data = erf::Bytes(std::move(data))};
}

// The binary GFF of a document of `type` ("UTI ") whose root (struct type
// 0xFFFFFFFF) holds `fields`.
inline std::string EncodedGFF(const std::string& type, std::vector<gff::Field> fields) {
  gff::Document d;
  d.FileType = type;
  d.FileVersion = "V3.2";
  d.Root.Type = 0xFFFFFFFF;
  d.Root.Fields = std::move(fields);
  auto b = gff::Encode(d);
  EXPECT_TRUE(b.has_value());
  return b ? *b : "";
}

// Sets a file's access and modification times to `sec` whole seconds.
inline void SetMtime(const std::string& path, int64_t sec) {
  struct timespec ts[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// A project on disk: modbench.yaml plus files, loaded and scanned. Its
// settings read `env` (none set unless given), never the process's own.
class ScratchProject {
 public:
  explicit ScratchProject(const std::string& yaml) { dir_.Write("modbench.yaml", yaml); }
  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& rel) const { return dir_(rel); }
  std::string Write(const std::string& rel, const std::string& data) const { return dir_.Write(rel, data); }
  project::Project Load(const base::EnvLookup& env = base::MapEnv({})) const {
    auto p = project::Load(dir_.path(), env);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().text());
    if (!p) return {};
    auto st = p->Scan();
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
    return *p;
  }

 private:
  TempDir dir_;
};

// The minimal configuration: sources in src (one module.ifo), assets in
// assets, HAK groups as given (YAML flow text, or none).
inline std::string ProjectYAML(const std::string& haks, const std::string& extra = "") {
  std::string y = "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\n";
  if (!haks.empty()) y += "haks: " + haks + "\n";
  return y + extra;
}

}  // namespace kilncraft::pipeline::testing
