// The records the HAK builder passes between collection, planning, the
// manifest and the archive writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "erf/erf.hpp"
#include "project/config_haks.hpp"

namespace kilncraft::pipeline {

// A progress callback: one line of progress text. An empty function does
// nothing.
using ProgressFunc = std::function<void(std::string_view)>;
// Told the path of every archive a clean-up removed (`writer` empty), and of
// every one it left in place because another output of the build writes
// that file (`writer`: that output's setting, as project::BuildOutput names
// it). An empty function does nothing.
using RemovedFunc = std::function<void(std::string_view path, std::string_view writer)>;

// Told each warning line of a step ("warning: ..."). An empty function
// does nothing.
using WarnFunc = std::function<void(std::string_view line)>;

// A progress callback for a step run without progress whose warnings are
// still said: it hands `warn` the warning lines (base::IsWarningLine) among
// the step's lines and drops the rest. Empty when `warn` is.
ProgressFunc WarningsOnly(const WarnFunc& warn);

// A point in time with nanosecond resolution (the zero value is "none").
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// One asset to pack into a HAK.
struct assetResource {
  // Path relative to the assets directory with "/" separators (the package
  // path of a generated 2DA file).
  std::string Rel;
  // Resref (lower case), type, source path and size.
  erf::Resource Resource;
  // Size of a one-resource archive holding it: payload size plus 192.
  int64_t Size = 0;
  // Creation time, from git or the file's modification time.
  Time CreatedAt{};
  // "lfs:<oid>", "file:<sha256>" or "sha256:<digest>".
  std::string ContentID;
};

// The data of one Git LFS pointer file.
struct lfsAssetInfo {
  std::string OID;         // object id after "oid sha256:"
  int64_t Size = 0;        // content size in bytes
  std::string ObjectPath;  // where the object lies in the local store
};

// One planned HAK archive.
struct hakChunk {
  project::HAKConfig Config;  // the group's configuration
  int Index = 0;              // position within the group (from 1; from 0 for manifest chunks)
  std::string Name;           // chunk name; the archive file name comes from it
  std::vector<assetResource> Assets;  // archive order
  int64_t Size = 0;                   // planned archive size in bytes
};

// The manifest entry of one chunk.
struct BuildManifestHAK {
  std::string Name;
  std::string Group;
  int64_t Priority = 0;
  int64_t MaxBytes = 0;
  int64_t SizeBytes = 0;
  bool Optional = false;
  std::vector<std::string> Assets;
  std::string ContentHash;

  bool operator==(const BuildManifestHAK&) const = default;
};

// The HAK manifest ("haks.json").
struct BuildManifest {
  // The module's HAK list; nullopt is written as null.
  std::optional<std::vector<std::string>> ModuleHAKs;
  std::vector<BuildManifestHAK> HAKs;
};

}  // namespace kilncraft::pipeline
