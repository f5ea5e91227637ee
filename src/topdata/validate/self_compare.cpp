// The self-compare of `topdata compare`: the tree rebuilt into a scratch
// directory, its 2DA tables compared with the compiled ones in a normal form
// (line ends, authoring-only columns, row labels and the row order of class
// feat tables ignored) and its TLK files byte for byte. The lockfiles and
// TLK state the rebuild saves are put back.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/fileio.hpp"
#include "base/held_dir.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/project.hpp"
#include "topdata/collect/dataset_discovery.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/core/rows.hpp"
#include "topdata/core/settings.hpp"
#include "topdata/validate/internal/self_compare.hpp"
#include "topdata/validate/internal/tree_checks.hpp"

namespace kilncraft::topdata {

namespace {

// Finds where the compiled outputs really lie, has the trial callback rebuild them and counts what
// differs between the two sets. Compare resolves the folders and hands them to
// compareNativeSelfCheck, which brings both copies of each catalog table to one normal form, then
// checks the file listings for tables the catalog does not name, and last the TLK files. Differing
// content ends up as counts and names in the result, while a failed catalog, listing or scratch
// directory is an error. The set and search steps rely on the listings being sorted.
constexpr std::string_view k2DAHeader = "2DA V2.0";

// The pieces are views into the text, which must outlive them unchanged. There is one piece more
// than there are separators: empty text gives one empty piece, and "a,b," split at the comma gives
// "a", "b" and an empty one.
std::vector<std::string_view> splitOn(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final piece.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool shouldIgnore2DAPlacement(std::string_view outputName) {
  return outputName.starts_with("cls_feat_") && outputName.ends_with(".2da");
}

}  // namespace

std::string normalize2DAForCompare(std::string_view outputName, std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in its cell and can make tables
    // differ.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += bytes[i];
  }
  const std::vector<std::string_view> lines = splitOn(text, '\n');
  if (lines.size() < 3 || !lines[0].starts_with(k2DAHeader)) return std::string(bytes);

  std::vector<size_t> kept;
  std::vector<std::string_view> names;
  const std::vector<std::string_view> columns = splitOn(lines[2], '\t');
  for (size_t p = 0; p < columns.size(); ++p) {
    if (isAuthoringOnlyField(columns[p])) continue;
    kept.push_back(p);
    names.push_back(columns[p]);
  }
  std::vector<std::vector<std::string_view>> rows;
  for (size_t i = 3; i < lines.size(); ++i) {
    // A line end at the close of the file leaves an empty last piece, which must not become a row.
    if (lines[i].empty()) continue;
    const std::vector<std::string_view> fields = splitOn(lines[i], '\t');
    std::vector<std::string_view> cells;
    cells.reserve(kept.size());
    // A row begins with its label and the column line does not, so column p is field p + 1. With
    // columns 0 and 2 kept, a row of label, A, B has three fields: column 0 gives A, and column 2
    // would need field 3, so it gets the null cell.
    for (size_t p : kept) cells.push_back(p + 1 < fields.size() ? fields[p + 1] : kNullCell);
    rows.push_back(std::move(cells));
  }
  // The sort has to precede the labelling below, or equal rows in another order would get
  // different labels. Repeated rows are kept, so their number still counts.
  if (shouldIgnore2DAPlacement(outputName)) {
    // By the cells joined with NUL: compared cell by cell, a shorter cell
    // that is a prefix sorts first, as NUL does.
    std::sort(rows.begin(), rows.end());
  }
  std::string out;
  out.reserve(text.size());
  // The second line is written empty for both sides, so whatever stood there never shows as a
  // difference.
  out.append(lines[0]).append("\n\n");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '\t';
    out.append(names[i]);
  }
  out += '\n';
  for (size_t r = 0; r < rows.size(); ++r) {
    // Labels are counted afresh from 0: rows labelled 0, 5, 6 come out as 0, 1, 2.
    out += std::to_string(r);
    for (std::string_view cell : rows[r]) out.append("\t").append(cell);
    out += '\n';
  }
  return out;
}

base::Result<std::vector<std::string>> listRelativeFilesByExtension(const std::string& root,
                                                                    std::string_view extension) {
  std::vector<std::string> out;
  // Tested before the walk, which would hand a missing root to the callback as an error.
  if (auto info = base::Stat(root); !info) {
    if (base::IsNotExist(info.error())) return out;
    return base::Fail(info.error());
  }
  auto st = base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                                 const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry->is_dir()) return {};
    if (!extension.empty() && !base::EqualFold(base::path::Ext(path), extension)) return {};
    auto rel = base::path::Rel(root, path);
    if (!rel) return base::Fail(rel.error());
    out.push_back(base::path::ToSlash(*rel));
    return {};
  });
  if (!st) return base::Fail(st.error());
  // symmetricDiffCount and the binary search in compareExactDirFilesByExtension need this order.
  std::sort(out.begin(), out.end());
  return out;
}

int64_t symmetricDiffCount(const std::vector<std::string>& a, const std::vector<std::string>& b,
                           std::vector<std::string>* names) {
  std::vector<std::string> diff;
  // Both inputs must be sorted. For a, b against b, c the result is a and c, so a renamed file
  // counts twice.
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
  const auto n = static_cast<int64_t>(diff.size());
  if (names != nullptr) names->insert(names->end(), diff.begin(), diff.end());
  return n;
}

base::Result<std::pair<int64_t, int64_t>> compareExactDirFilesByExtension(const std::string& current,
                                                                          const std::string& fresh,
                                                                          std::string_view extension,
                                                                          std::vector<std::string>* differing) {
  auto currentFiles = listRelativeFilesByExtension(current, extension);
  if (!currentFiles) return base::Fail(currentFiles.error());
  auto freshFiles = listRelativeFilesByExtension(fresh, extension);
  if (!freshFiles) return base::Fail(freshFiles.error());
  int64_t differences = symmetricDiffCount(*currentFiles, *freshFiles, differing);
  for (const std::string& name : *freshFiles) {
    // Names on one side only were counted above; skipping them here keeps each name to one
    // difference.
    if (!std::binary_search(currentFiles->begin(), currentFiles->end(), name)) continue;
    auto a = base::ReadFile(base::path::Join(current, name));
    auto b = base::ReadFile(base::path::Join(fresh, name));
    // A failed read counts as a difference instead of ending the comparison.
    if (!a || !b || *a != *b) {
      ++differences;
      if (differing != nullptr) differing->push_back(name);
    }
  }
  return std::pair<int64_t, int64_t>{static_cast<int64_t>(freshFiles->size()), differences};
}

base::Result<TopDataCompareResult> compareNativeSelfCheck(const project::Project& proj, const std::string& current2DA,
                                                          const std::string& currentTLK, const trialCompileFunc& trial) {
  TopDataCompareResult out{.Mode = "native"};
  const std::string sourceDir = proj.TopDataSourceDir();
  auto catalog = discoverNativeOutputCatalog(base::path::Join(sourceDir, "data"));
  if (!catalog) return base::Fail(catalog.error());
  // Without any output to compare the result keeps its zero counts and no rebuild is run.
  if (catalog->empty()) return out;

  auto dir = base::MkdirTemp("dkh-topdata-native-compare-*");
  if (!dir) return base::Fail(base::Errorf("create native compare temp dir: %w", dir.error()));
  // The rebuilt files are read from this directory until the end of the function, so the guard
  // must live that long.
  const scratchDirGuard scratch(*dir);
  const trialBuild built = trial(proj, *dir, nullptr, nullptr);
  // A failed rebuild is still a successful call: every catalog output counts as mismatched, and
  // the reason goes into RebuildError.
  if (!built.Build) {
    out.NativeMismatch = static_cast<int64_t>(catalog->size());
    out.RebuildError = trialCompileFailure(built.Build.error());
    return out;
  }

  std::vector<std::string> differing2DA;
  for (const auto& [output, dataset] : *catalog) {  // byte order
    auto current = base::ReadFile(base::path::Join(current2DA, output));
    // When the current table cannot be read, its error is passed on and the rebuilt one is not
    // read at all.
    auto fresh = current ? base::ReadFile(base::path::Join(built.Compiled2DADir, output)) : current;
    if (current && fresh && normalize2DAForCompare(output, *current) == normalize2DAForCompare(output, *fresh)) {
      ++out.NativePass;
    } else {
      differing2DA.push_back(output);
    }
  }
  // The build's own record of the tables is no output: an earlier build
  // kept none.
  const auto outputsIn = [](const std::string& dir) -> base::Result<std::vector<std::string>> {
    auto files = listRelativeFilesByExtension(dir, "");
    if (files) std::erase(*files, std::string(kTablesRecordName));
    return files;
  };
  auto currentFiles = outputsIn(current2DA);
  if (!currentFiles) return base::Fail(currentFiles.error());
  auto freshFiles = outputsIn(built.Compiled2DADir);
  if (!freshFiles) return base::Fail(freshFiles.error());
  // Only the names matter here; the count is dropped because a table may already be in the list
  // from the loop above.
  symmetricDiffCount(*currentFiles, *freshFiles, &differing2DA);
  std::vector<std::string> differingTLK;
  auto tlk = compareExactDirFilesByExtension(currentTLK, built.CompiledTLKDir, ".tlk", &differingTLK);
  if (!tlk) return base::Fail(tlk.error());
  out.CheckedTLKFiles = tlk->first;
  // A table on one side only fails its compare and is in one listing only:
  // it is one output that differs, named and counted once.
  std::sort(differing2DA.begin(), differing2DA.end());
  differing2DA.erase(std::unique(differing2DA.begin(), differing2DA.end()), differing2DA.end());
  // Files outside the catalog count too, so passes and mismatches can exceed Checked2DAFiles: with
  // 10 catalog tables, 9 equal, one stale extra file and one differing TLK give 9 passes and 3
  // mismatches.
  out.NativeMismatch = static_cast<int64_t>(differing2DA.size()) + tlk->second;
  // Named as the settings name the folders, not where a link leads them.
  const std::string named2DA = proj.TopDataCompiled2DADir();
  const std::string namedTLK = proj.TopDataCompiledTLKDir();
  for (const std::string& name : differing2DA) out.Differing.push_back(base::path::Join(named2DA, name));
  for (const std::string& name : differingTLK) out.Differing.push_back(base::path::Join(namedTLK, name));
  out.Checked2DAFiles = static_cast<int64_t>(catalog->size());
  return out;
}

base::Result<TopDataCompareResult> Compare(const project::Project& proj, const ProgressFunc&,
                                           const trialCompileFunc& trial) {
  // The outputs are compared where they are: a linked build folder (inside
  // the project, or leading out of it as its setting may) is followed once.
  const auto where = [&](const std::string& dir) -> std::optional<std::string> {
    // Nothing is created here, so a folder that cannot be opened yields no path.
    auto held = base::HeldDir::Open(dir, proj.Root, {.create = false, .may_lead_outside = true});
    if (!held) return std::nullopt;
    return held->Where();
  };
  const auto current2DA = where(proj.TopDataCompiled2DADir());
  if (!current2DA) {
    return base::Fail(
        compiledOutputsMissing(proj, base::Sprintf("topdata build output missing: %s", kRunTopDataBuildFirst)));
  }
  // Unlike the 2DA folder, a TLK folder that cannot be opened does not stop the compare. The
  // configured path is used, and if nothing exists there, each rebuilt TLK file counts as a
  // difference.
  const std::string currentTLK = where(proj.TopDataCompiledTLKDir()).value_or(proj.TopDataCompiledTLKDir());
  return compareNativeSelfCheck(proj, *current2DA, currentTLK, trial);
}

// Counts entries at every depth that are not directories. A missing root is an error here, not
// zero as in listRelativeFilesByExtension.
base::Result<int64_t> countFiles(const std::string& root) {
  int64_t count = 0;
  auto st = base::Walk(root, [&](const std::string&, const base::DirEntry* entry, const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (!entry->is_dir()) ++count;
    return {};
  });
  if (!st) return base::Fail(st.error());
  return count;
}

}  // namespace kilncraft::topdata
