#include "topdata/wiki/wiki.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/wiki/internal/build_phases.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/pages.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
#include "topdata/wiki/internal/template.hpp"

namespace kilncraft::topdata {

namespace {

bool hasLowerExt(std::string_view path, std::string_view ext) {
  return base::ToLower(base::path::Ext(path)) == ext;
}

// ".json" files count in the data directories; ".yaml", ".yml" and ".html"
// files too in the wiki source directory (any case).
bool relevantWikiSourceFile(std::string_view path, bool wikiSource) {
  const std::string ext = base::ToLower(base::path::Ext(path));
  if (ext == ".json") return true;
  return wikiSource && (ext == ".yaml" || ext == ".yml" || ext == ".html");
}

// `path` absolute and clean.
std::string absoluteClean(const std::string& path) {
  if (base::path::IsAbs(path)) return base::path::Clean(path);
  std::error_code ec;
  return base::path::Join(std::filesystem::current_path(ec).string(), path);
}

// True when `path` is `dir` or lies below it (clean absolute paths).
bool within(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

// The forms a path is compared in: clean and absolute, and the real path
// when the path exists.
std::vector<std::string> comparableForms(const std::string& path) {
  std::vector<std::string> out{absoluteClean(path)};
  if (auto real = base::RealPath(path); real && *real != out.front()) out.push_back(*real);
  return out;
}

bool anyWithin(const std::vector<std::string>& paths, const std::vector<std::string>& dirs) {
  for (const std::string& p : paths) {
    for (const std::string& d : dirs) {
      if (within(p, d)) return true;
    }
  }
  return false;
}

// Refuses to clean a pages directory that is or holds the project root, the
// topdata source or the wiki source directory, or that lies inside the
// topdata data directory: removing it would take sources with it.
base::Status refuseProtectedWikiOutput(const project::Project& proj, const std::string& pagesDir) {
  const std::vector<std::string> pages = comparableForms(pagesDir);
  for (const std::string& kept : {proj.Root, proj.TopDataSourceDir(), proj.TopDataWikiSourceDir()}) {
    if (base::IsBlank(kept)) continue;
    if (anyWithin(comparableForms(kept), pages)) {
      return base::Fail(
          base::Errorf("clean wiki output: refusing to remove %s: it is or contains %s", pagesDir, kept));
    }
  }
  const std::string dataDir = base::path::Join(proj.TopDataSourceDir(), "data");
  if (anyWithin(pages, comparableForms(dataDir))) {
    return base::Fail(
        base::Errorf("clean wiki output: refusing to remove %s: it is or lies inside %s", pagesDir, dataDir));
  }
  return {};
}

// Removes the file at `path`; a missing one is fine.
base::Status removeFileIfPresent(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return base::Fail(base::Error::Sys("remove", path, errno));
}

// Loads the context and completes it with the wiki settings: manual
// sections, templates, alignment links, tables, data providers,
// visibility, page paths and namespaces. Every input is checked here,
// before the pages directory is touched.
base::Result<wikiContext> loadWikiBuildContext(const project::Project& proj,
                                               const project::TopDataWikiConfig& settings) {
  const std::string sourceDir = proj.TopDataSourceDir();
  auto ctx = loadWikiContext(base::path::Join(sourceDir, "data"), sourceDir);
  if (!ctx) return base::Fail(ctx.error());
  auto sections = loadWikiManualSections(proj);
  if (!sections) return base::Fail(sections.error());
  ctx->manualSections = std::move(*sections);
  ctx->templateDir = proj.TopDataWikiPageTemplatesDir();
  readWikiTemplateFiles(*ctx);
  // Both trimmed already: `settings` is the effective configuration's.
  ctx->alignmentLinkPattern = settings.AlignmentLinks.TargetPattern;
  ctx->alignmentLinkFormat = settings.AlignmentLinks.LinkFormat;
  const std::string wikiSource = proj.TopDataWikiSourceDir();
  ctx->wikiTablesPath = base::path::Join(wikiSource, settings.TablesFile);
  auto tables = loadWikiTableDefinitions(ctx->wikiTablesPath);
  if (!tables) return base::Fail(tables.error());
  ctx->wikiTableDefinitions = std::move(*tables);
  ctx->wikiDataPath = proj.TopDataWikiDataPath();
  auto providers = loadWikiDataProviders(ctx->wikiDataPath);
  if (!providers) return base::Fail(providers.error());
  ctx->wikiDataProviders = std::move(*providers);
  if (auto st = loadWikiVisibility(*ctx, base::path::Join(wikiSource, settings.VisibilityFile)); !st) {
    return base::Fail(st.error());
  }
  if (auto paths = loadWikiPagePathDeclarations(proj.TopDataWikiPagePathsPath()); !paths) {
    return base::Fail(paths.error());
  }
  auto namespaces = loadWikiNamespaceDeclarations(proj);
  if (!namespaces) return base::Fail(namespaces.error());
  ctx->namespaceTitles = wikiNamespaceTitles(*namespaces);
  ctx->namespacePaths = wikiNamespacePaths(*namespaces);
  return ctx;
}

// Reports the phases of one build to the observer, and its end.
class wikiPhases {
 public:
  wikiPhases() : observer_(wikiBuildPhaseObserver()) {}
  ~wikiPhases() {
    if (observer_) observer_("");
  }
  wikiPhases(const wikiPhases&) = delete;
  wikiPhases& operator=(const wikiPhases&) = delete;
  void operator()(std::string_view phase) const {
    if (observer_) observer_(phase);
  }

 private:
  const std::function<void(std::string_view)>& observer_;
};

}  // namespace

std::function<void(std::string_view phase)>& wikiBuildPhaseObserver() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress) {
  const wikiPhases phase;
  const project::EffectiveConfig eff = proj.EffectiveConfig();
  const project::TopDataWikiConfig& settings = eff.TopData.Wiki;
  const std::string wikiRoot = proj.TopDataWikiRootDir();
  const std::string pagesDir = proj.TopDataWikiPagesDir();
  const std::string statePath = proj.TopDataWikiStatePath();
  // Cleaning the pages directory must never take the page index and the
  // state with it.
  if (base::path::Clean(pagesDir) == base::path::Clean(wikiRoot)) {
    return base::Fail(
        base::Errorf("topdata.wiki.pages_dir must name a directory inside the wiki root: %q", settings.PagesDir));
  }

  // The topdata source, the wiki source and the page templates: no page
  // may take in a file from outside the project.
  if (auto st = refuseLinksOutOfProject(
          proj, {proj.TopDataSourceDir(), proj.TopDataWikiSourceDir(), proj.TopDataWikiPageTemplatesDir()});
      !st) {
    return base::Fail(st.error());
  }

  phase("digest");
  auto digest = computeWikiSourceDigest(proj);
  if (!digest) return base::Fail(digest.error());
  const wikiState state = loadWikiState(statePath).value_or(wikiState{});
  if (!force && !digest->empty() && state.Digest == *digest &&
      wikiCachedPagesAreCurrent(pagesDir, state.Version, state.Digest, state.Pages)) {
    return WikiBuildResult{pagesDir, state.Pages, std::string(kWikiStatusSkipped), *digest};
  }
  if (progress) progress("Building native wiki pages...");

  phase("context");
  auto ctx = loadWikiBuildContext(proj, settings);
  if (!ctx) return base::Fail(ctx.error());
  const bool statusPages = settings.StatusPages.value_or(true);
  if (statusPages) {
    if (auto st = validateWikiManagedNamespaces(settings.ManagedNamespaces); !st) return base::Fail(st.error());
  }

  phase("pages");
  if (auto st = refuseProtectedWikiOutput(proj, pagesDir); !st) return base::Fail(st.error());
  // The pages are rendered into a sibling directory and put in place only
  // when the whole build succeeded: a failed build leaves the previous
  // pages, page index and state as they were.
  const std::string staging =
      base::path::Join(base::path::Dir(pagesDir), "." + base::path::Base(pagesDir) + ".staging");
  if (auto st = base::RemoveAll(staging); !st) return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
  if (auto st = base::MkdirAll(staging, 0755); !st) {
    return base::Fail(base::Errorf("create wiki output dir: %w", st.error()));
  }
  // Registered: a cancelled run removes it too, wherever it stops.
  base::RegisterTemp(staging);
  struct stagingGuard {
    const std::string& dir;
    bool keep = false;
    ~stagingGuard() {
      if (!keep) (void)base::RemoveTemp(dir);
    }
  } guard{staging};
  base::HoldForTest(staging);

  wikiPageIndex index;
  std::map<std::string, std::string, std::less<>> outputPaths;  // output path -> page id
  // The page id the markers of each page written hold, so that indexing
  // need not read the page again; the folded paths show pages that one
  // file on a case-folding file system would hold.
  wikiKnownPageIDs knownIDs;
  std::unordered_map<std::string, int> foldedPaths;
  std::unordered_set<std::string> madeDirs;
  wikiStatusMap titles;
  wikiStatusMap statuses;
  const std::string& stalePolicy = settings.StalePages.Default;
  const wikiPageWriter writer = [&](const std::string& pageID, const std::string& body, const std::string& title,
                                    const std::string& status) -> base::Status {
    if (auto st = checkWikiMarkerKey(pageID); !st) return st;
    const std::string rel = wikiPageOutputRelPath(pageID, title);
    const std::string slashRel = base::path::ToSlash(rel);
    if (auto [it, fresh] = outputPaths.try_emplace(slashRel, pageID); !fresh) {
      return base::Fail(
          base::Errorf("duplicate wiki page output path %q for %s and %s", slashRel, it->second, pageID));
    }
    const std::string file = base::path::Join(staging, rel);
    if (std::string dir = base::path::Dir(file); !madeDirs.contains(dir)) {
      if (auto st = base::MkdirAll(dir, 0755); !st) return st;
      madeDirs.insert(std::move(dir));
    }
    const std::string page = renderNodeBBManagedHTML(pageID, body, ctx->manualSections);
    if (auto st = base::WriteFile(file, page, 0644); !st) return st;
    knownIDs.insert_or_assign(slashRel, extractWikiPageID(page));
    ++foldedPaths[base::ToLower(slashRel)];
    titles[pageID] = title;
    statuses[pageID] = status;
    index.Pages.push_back(newWikiPageIndexEntry(pageID, title, publicWikiPath(&*ctx, wikiPageNamespace(pageID), title),
                                                computeManagedHash(page),
                                                wikiIndexOutputPath(wikiRoot, base::path::Join(pagesDir, rel)),
                                                stalePolicy));
    return {};
  };
  if (auto st = generateEntityPages(*ctx, writer); !st) return base::Fail(st.error());
  phase("status pages");
  if (statusPages) {
    if (auto st = generateStatusPages(staging, statuses, titles, settings.ManagedNamespaces,
                                      settings.StatusListingScope, ctx->manualSections, &*ctx);
        !st) {
      return base::Fail(st.error());
    }
  }
  phase("indexing");
  // What the status pages may have written over is read again.
  std::erase_if(knownIDs, [&](const auto& entry) {
    const std::string folded = base::ToLower(entry.first);
    return foldedPaths[folded] > 1 || folded == "meta/wikistatus.html" || folded.starts_with("meta/wikistatus/");
  });
  if (auto st = indexUnregisteredWikiPages(wikiRoot, staging, stalePolicy, &*ctx, index, pagesDir, &knownIDs); !st) {
    return base::Fail(st.error());
  }
  if (auto st = validateWikiPageIndex(index); !st) return base::Fail(st.error());
  phase("index and state");
  if (auto st = base::CheckCancelled(); !st) return base::Fail(base::Errorf("replace wiki output: %w", st.error()));
  auto previous = base::SwapInDir(staging, pagesDir);
  if (!previous) return base::Fail(base::Errorf("replace wiki output: %w", previous.error()));
  guard.keep = true;
  const auto pages = static_cast<int64_t>(index.Pages.size());
  const auto saveIndexAndState = [&]() -> base::Status {
    // The state of the previous pages goes at once; the new one is written
    // last, so its absence tells a deploy that the build did not finish.
    if (auto st = removeFileIfPresent(statePath); !st) {
      return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
    }
    if (auto st = saveWikiPageIndex(proj.TopDataWikiPageIndexPath(), index); !st) return st;
    if (auto st = base::MkdirAll(wikiRoot, 0755); !st) {
      return base::Fail(base::Errorf("create wiki root dir: %w", st.error()));
    }
    return saveWikiState(statePath, kWikiFormatVersion, *digest, pages);
  };
  // The previous pages are removed and the context is freed while the page
  // index and the state are written; a failure of the index and state is
  // told first.
  base::Status saved;
  base::Status removed;
  base::RunPool(3, 3, [&](size_t job) {
    if (job == 0) {
      saved = saveIndexAndState();
    } else if (job == 1) {
      if (!previous->empty()) removed = base::RemoveAll(*previous);
      base::ForgetTemp(staging);
    } else {
      *ctx = wikiContext();
    }
  });
  if (!saved) return base::Fail(saved.error());
  if (!removed) return base::Fail(base::Errorf("replace wiki output: %w", removed.error()));
  return WikiBuildResult{pagesDir, pages, std::string(kWikiStatusGenerated), *digest};
}

base::Result<wikiState> loadWikiState(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto doc = jsonio::Parse(*text);
  if (!doc) return base::Fail(base::Errorf("parse wiki state: %w", doc.error()));
  wikiState out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) {
    return base::Fail(base::Errorf(
        "parse wiki state: %w", jsonio::TypeError(jsonio::KindWord(*doc), "topdata.wikiStateDocument")));
  }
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
  if (version != kWikiFormatVersion || pages <= 0) return false;
  int64_t found = 0;
  auto st = base::Walk(pagesDir, [&](const std::string& path, const base::DirEntry* entry,
                                     const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (!entry->is_dir() && hasLowerExt(path, ".html")) ++found;
    return {};
  });
  return st && found == pages;
}

base::Result<wikiSourceTime> newestRelevantWikiSource(const project::Project& proj) {
  const std::string dataDir = base::path::Join(proj.TopDataSourceDir(), "data");
  constexpr std::array<std::string_view, 6> kDatasets{"feat", "skills", "spells", "baseitems", "classes", "racialtypes"};
  std::vector<std::string> roots;
  for (std::string_view d : kDatasets) roots.push_back(base::path::Join(dataDir, d));
  roots.push_back(proj.TopDataWikiSourceDir());

  const std::string& wikiSource = roots.back();
  wikiSourceTime newest;
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    // Templates, tables, providers, namespaces and visibility are wiki
    // sources too: a compile must not take pages built before they changed.
    const bool wikiFiles = &root == &wikiSource;
    if (auto info = base::Lstat(root); !info) {
      if (base::IsNotExist(info.error())) continue;
      return base::Fail(info.error());
    }
    auto st = base::Walk(root, [&](const std::string& path, const base::DirEntry* entry,
                                   const base::Error* err) -> base::Status {
      if (err != nullptr) return base::Fail(*err);
      if (entry->is_dir() || !relevantWikiSourceFile(path, wikiFiles)) return {};
      auto info = base::Lstat(path);
      if (!info) return base::Fail(info.error());
      if (info->mtime_ns > newest.MTimeNS) newest = wikiSourceTime{info->mtime_ns, path};
      return {};
    });
    if (!st) return base::Fail(st.error());
  }
  return newest;
}

}  // namespace kilncraft::topdata
