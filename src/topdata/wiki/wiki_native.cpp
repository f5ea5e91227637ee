/*
 * Answers whether wiki pages already on disk can be reused. The state reader turns the JSON state
 * file into a version, a digest and a page count; the page check compares that version and count
 * with the build's format version and the pages directory; the source scan finds the newest input
 * file by modification time. The functions share no state, so the caller passes the values from
 * one to the next and compares digests itself. Building pages only returns an error here.
 */
#include "topdata/wiki/wiki_native.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"

namespace kilncraft::topdata {

namespace {

// Only the path is lower-cased, so ext must be given in lower case with its dot: "Page.HTML"
// matches ".html".
bool hasExtensionFold(std::string_view path, std::string_view ext) {
  return base::ToLower(base::path::Ext(path)) == ext;
}

}  // namespace

base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress) {
  (void)proj;
  (void)force;
  (void)progress;
  return base::Fail("wiki page generation is not available in this build");
}

base::Result<wikiState> loadWikiState(const std::string& path) {
  auto text = base::ReadFile(path);
  // Returned without added text, so the caller can still tell a missing file from other failures.
  if (!text) return base::Fail(text.error());
  auto doc = jsonio::Parse(*text);
  if (!doc) return base::Fail(base::Errorf("parse wiki state: %w", doc.error()));
  wikiState out;
  // A JSON null counts as an empty state. Its page count of 0 makes wikiCachedPagesAreCurrent
  // return false.
  if (doc->is_null()) return out;
  if (!doc->is_object()) {
    return base::Fail(base::Errorf(
        "parse wiki state: %w", jsonio::TypeError(jsonio::KindWord(*doc), "topdata.wikiStateDocument")));
  }
  // An absent key leaves the field at its default; a key of the wrong type is an error.
  if (const auto* v = jsonio::Member(*doc, "version")) {
    if (auto st = jsonio::GetString(*v, out.Version, "wikiStateDocument.version"); !st) {
      return base::Fail(base::Errorf("parse wiki state: %w", st.error()));
    }
  }
  if (const auto* v = jsonio::Member(*doc, "digest")) {
    if (auto st = jsonio::GetString(*v, out.Digest, "wikiStateDocument.digest"); !st) {
      return base::Fail(base::Errorf("parse wiki state: %w", st.error()));
    }
  }
  if (const auto* v = jsonio::Member(*doc, "pages")) {
    if (auto st = jsonio::GetInt(*v, out.Pages, "wikiStateDocument.pages"); !st) {
      return base::Fail(base::Errorf("parse wiki state: %w", st.error()));
    }
  }
  return out;
}

bool wikiCachedPagesAreCurrent(const std::string& pagesDir, std::string_view version, std::string_view digest,
                               int64_t pages) {
  (void)digest;  // the caller compares digests itself
  // Settles the cheap cases before the directory is walked.
  if (version != kWikiFormatVersion || pages <= 0) return false;
  int64_t found = 0;
  auto st = base::Walk(pagesDir, [&](const std::string& path, const base::DirEntry* entry,
                                     const base::Error* err) -> base::Status {
    // Ends the walk, and the failed status makes the final result false, so an unreadable
    // directory counts as out of date.
    if (err != nullptr) return base::Fail(*err);
    // A directory whose name ends in .html is not a page and is not counted.
    if (!entry->is_dir() && hasExtensionFold(path, ".html")) ++found;
    return {};
  });
  // The count must match exactly: with 412 recorded, finding 411 or 413 files gives false.
  return st && found == pages;
}

base::Result<wikiSourceTime> newestRelevantWikiSource(const project::Project& proj) {
  const std::string dataDir = base::path::Join(proj.TopDataSourceDir(), "data");
  // The order matters for ties, since the scan keeps the first of several files with equal times.
  constexpr std::array<std::string_view, 6> kDatasets{"feat", "skills", "spells", "baseitems", "classes", "racialtypes"};
  std::vector<std::string> roots;
  for (std::string_view d : kDatasets) roots.push_back(base::path::Join(dataDir, d));
  roots.push_back(proj.TopDataWikiSourceDir());

  wikiSourceTime newest;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    // Looked up before the walk so that a missing directory is skipped, while any other failure
    // stops the scan.
    if (auto info = base::Lstat(root); !info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    auto st = base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                                   const base::Error* err) -> base::Status {
      if (err != nullptr) return base::Fail(*err);
      if (entry->is_dir() || !hasExtensionFold(path, ".json")) return {};
      auto info = base::Lstat(path);
      if (!info) return base::Fail(info.error());
      // Strictly greater, so times 5, 9, 9 keep the first 9. The start value 0 means that no file
      // has been found.
      if (info->mtime_ns > newest.MTimeNS) newest = wikiSourceTime{info->mtime_ns, path};
      return {};
    });
    if (!st) return base::Fail(st.error());
  }
  return newest;
}

}  // namespace kilncraft::topdata
