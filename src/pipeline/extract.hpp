// `module extract`: writes the resources of built archives back into the
// source and asset trees, merging GFF JSON sources by the configured rules,
// removing stale files and consuming the archives when told to.
//
//   auto [res, err] = pipeline::Extract(proj, {"demo.mod", "*.hak"}, warn);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/filelock.hpp"
#include "base/held_dir.hpp"
#include "gff/types.hpp"
#include "project/config_extract.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::pipeline {

// Told one line for the user (a warning, or a note on a skipped resource;
// no line feed). An empty function drops them.
using WarnFunc = std::function<void(std::string_view line)>;

// What Extract did.
struct ExtractResult {
  std::string ModuleArchive;                 // the first .mod read, in processing order
  std::vector<std::string> HAKArchives;      // the .hak archives read, in processing order
  std::vector<std::string> DeletedArchives;  // consumed after success, in processing order
  int64_t Written = 0;                       // files created
  int64_t Overwritten = 0;                   // existing files replaced by other content
  int64_t Removed = 0;                       // stale files removed
  int64_t Skipped = 0;  // ignored, custom palettes, nameless entries, generated tables, up to date
  int64_t LossyTexts = 0;                    // resref fields that were not UTF-8
  int64_t OutsideInventory = 0;              // asset files whose extension inventory.asset_extensions lacks
};

// How Extract shares the build directory with other runs.
struct ExtractOptions {
  // The build directory's lock when the caller holds it already; without it
  // the run takes the lock itself before it looks at the build directory,
  // waiting up to LockWait for another run to let go ("another build is
  // running in DIR" after that).
  const base::FileLock* BuildLock = nullptr;
  std::chrono::milliseconds LockWait = base::kBuildLockWait;
  // For tests: called after every resource was written and the stale files
  // removed, before the first archive is consumed.
  std::function<void()> BeforeConsume;
};

// Extracts the build-relative archives that `patterns` match (none: the
// configured extract.archives). Stops at once on a bad pattern or archive
// selection. The whole run holds the build directory's lock (ExtractOptions).
// An archive a stopped run left aside while consuming it is put back before
// the archives are matched, when a consumption of these patterns (or of
// extract.archives) could have left it; any other file of such a name is
// named in a warning and kept.
// Every archive is then read and every target planned, and the
// HAK manifest read and the generated 2DA groups' tables told, before the
// first write: anything refused then (an archive that cannot be read, a
// group whose tables cannot be told, a name that is no safe file name or not
// UTF-8, a second resource aimed at a file the run already took, two or
// more files of a tree holding one resource, a target that cannot be made,
// is a link, a directory or no regular file, or lies behind a file or a
// link leading out of its tree, a manifest that cannot be read) fails the
// run with nothing written, and a last line says so. Failures while writing
// are collected, and then nothing is cleaned up or consumed. The result
// always tells what was done; the error joins every collected failure, one
// per line. A module's GFF resources and scripts become sources, every other
// resource, and every resource of a HAK archive, an asset of its own bytes.
// Each goes to the file its tree holds for it (by lower-case name and type,
// in any folder and letter case, as the inventory lists it), else (a HAK's)
// to the asset the HAK manifest records for it, else to the usual place of
// its type; so each resource has one file after a run. A HAK's table that
// a generated 2DA group makes (at the path the HAK manifest records, or
// without a record by its file name, unless an asset of the assets tree
// holds it) is a build output: it is skipped, with a line naming the group.
// Warned about: an entry without a name (skipped: no game can load it),
// each extension of extracted assets that inventory.asset_extensions lacks,
// a clean-up that keeps the assets because only some HAK archives were
// extracted and no HAK manifest tells their assets apart, and an archive to
// consume that is kept: one holding a resource that no source now holds (of
// an ignored extension, or without a name), or one that is no longer the
// file the run read. The files of another configured tree nested in a
// source or assets tree (the topdata source, ...) are none of the module's:
// no resource goes to one of them, and none is removed.
std::pair<ExtractResult, base::Status> Extract(const project::Project& proj, const std::vector<std::string>& patterns,
                                               const WarnFunc& warn = {}, const ExtractOptions& opts = {});

// The labels of the resref fields of `doc` (at any depth, in document order)
// whose bytes are not valid UTF-8: the JSON form stores them with U+FFFD in
// place of each bad byte, so their text is lost there. (Strings and localized
// string entries keep such bytes as Windows-1252.)
std::vector<std::string> nonUTF8TextFields(const gff::Document& doc);

// The warning for one such field: `warning: ARCHIVE: NAME.EXT: field "LABEL"
// holds text that is not UTF-8 (stored with U+FFFD)`.
std::string lossyTextWarning(std::string_view archive, std::string_view name, std::string_view ext,
                             std::string_view label);

// ---- merge rules for extracted GFF JSON (extract_merge.cpp)

// Applies the first configured rule whose target matches `target` (a path
// under the source directory) to the extracted document, against the source
// now at `target`: preserved root fields, keyed list merges, set Int fields.
// `rules` are the effective extract.merge.gff_json rules. With `root`, the
// source folder held, that source is read through it (a link at its name is
// not followed); without, by its path.
base::Status mergeExtractedGFFJSON(const project::Project& proj,
                                   const std::vector<project::ExtractGFFJSONMergeRule>& rules,
                                   const std::string& target, gff::Document& doc,
                                   const base::HeldDir* root = nullptr);

// True for an area source (name ending ".are.json", any case) whose two
// versions decode and differ in nothing but their root Version fields.
bool areaGFFJSONEqualIgnoringRootVersion(std::string_view target, std::string_view existing,
                                         std::string_view updated);

// Merges the keyed list `rule.Field` of the extracted root with the existing
// root's list: the existing order of surviving keys, new keys appended in
// archive order, every element's content from the archive.
base::Status mergeGFFListByKey(gff::Struct& extracted, const gff::Struct& existing,
                               const project::ExtractListMergeRule& rule);

// Sets an existing Int root field to `value` ("field %q is %s, not Int" for
// another type; a missing field is left alone).
base::Status setGFFIntField(gff::Struct& root, std::string_view label, int32_t value);

}  // namespace kilncraft::pipeline
