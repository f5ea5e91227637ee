#include "topdata/wiki/wiki.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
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
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "topdata/core/output_guards.hpp"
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

// Refuses to clean a pages directory that is or holds a place of the
// user's or another output, or that lies inside a tree of the user's or a
// folder another output clears (project::ClearedFolderConflict): removing
// it would take sources with it.
base::Status refuseProtectedWikiOutput(const project::Project& proj, const std::string& pagesDir) {
  const auto conflict = project::ClearedFolderConflict(proj, "topdata.wiki.pages_dir", pagesDir);
  if (!conflict) return {};
  return base::Fail(base::Errorf("clean wiki output: refusing to remove %s: it is or %s %s", pagesDir,
                                 conflict->Holds ? "contains" : "lies inside", conflict->Path));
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

// Where one build reads and writes: the wiki root, the pages directory and
// the state file.
struct wikiOutputs {
  std::string root;
  std::string pagesDir;
  std::string statePath;
};

// The output places of the project; cleaning the pages directory must
// never take the page index and the state with it.
base::Result<wikiOutputs> wikiOutputPlaces(const project::Project& proj, const project::TopDataWikiConfig& settings) {
  wikiOutputs out{proj.TopDataWikiRootDir(), proj.TopDataWikiPagesDir(), proj.TopDataWikiStatePath()};
  if (base::path::Clean(out.pagesDir) == base::path::Clean(out.root)) {
    return base::Fail(
        base::Errorf("topdata.wiki.pages_dir must name a directory inside the wiki root: %q", settings.PagesDir));
  }
  return out;
}

// The skip test: the result of a skipped build when the pages on disk are
// those of `digest`, else nothing.
std::optional<WikiBuildResult> currentWikiPages(const wikiOutputs& out, bool force, const std::string& digest) {
  const wikiState state = loadWikiState(out.statePath).value_or(wikiState{});
  if (!force && !digest.empty() && state.Digest == digest &&
      wikiCachedPagesAreCurrent(out.pagesDir, state.Version, state.Digest, state.Pages)) {
    return WikiBuildResult{out.pagesDir, state.Pages, std::string(kWikiStatusSkipped), digest};
  }
  return std::nullopt;
}

// What a wiki build writes in its pages directory: page files (".html", in
// any case) and the folders they stand in.
bool wikiPageEntry(std::string_view, const base::DirEntry& entry) {
  return entry.is_dir() || (entry.is_regular() && hasLowerExt(entry.name, ".html"));
}
constexpr std::string_view kWikiPageKind = "a wiki page";

// "clean wiki output: refusing to remove DIR: WHY".
base::Error wikiClearRefusal(const std::string& dir, const std::string& why) {
  return base::Errorf("clean wiki output: refusing to remove %s: %s", dir, why);
}

// The directory the pages are rendered into, beside the pages directory:
// put in place only when the whole build succeeded, so that a failed build
// leaves the previous pages, page index and state as they were. Registered:
// a cancelled run removes it too, wherever it stops; removed when the build
// ends unless kept. Both it and the pages directory are held in their
// parent, opened once from the project root on: the exchange and the
// removals go through it, and only what a wiki build writes is removed.
class wikiStaging {
 public:
  explicit wikiStaging(const std::string& pagesDir)
      : pagesDir_(pagesDir),
        dir_(base::path::Join(base::path::Dir(pagesDir), "." + base::path::Base(pagesDir) + ".staging")) {}
  wikiStaging(const wikiStaging&) = delete;
  wikiStaging& operator=(const wikiStaging&) = delete;
  ~wikiStaging() {
    if (!made_ || keep_) return;
    if (auto refusal = held_->Clear(wikiPageEntry, kWikiPageKind); refusal && refusal->empty()) {
      (void)held_->RemoveEmpty();
    }
    base::ForgetTemp(dir_);
  }

  // Refuses a pages directory or a staging directory that holds anything
  // but pages, removes what an earlier run left and creates the staging
  // directory anew.
  base::Status Make(const project::Project& proj) {
    auto held = base::HeldFolder::Open(dir_, proj.Root);
    if (!held) return base::Fail(base::Errorf("create wiki output dir: %w", held.error()));
    auto pages = held->Sibling(base::path::Base(pagesDir_));
    if (!pages) return base::Fail(base::Errorf("clean wiki output: %w", pages.error()));
    // The look at the place went by name: the one held is looked at again
    // when a link on the way leads it elsewhere now.
    if (const std::string where = pages->Where(); where != base::AbsoluteClean(pagesDir_)) {
      if (auto st = refuseProtectedWikiOutput(proj, where); !st) return st;
    }
    auto refusal = pages->Refusal(wikiPageEntry, kWikiPageKind);
    if (!refusal) return base::Fail(base::Errorf("clean wiki output: %w", refusal.error()));
    if (!refusal->empty()) return base::Fail(wikiClearRefusal(pagesDir_, *refusal));
    refusal = held->Clear(wikiPageEntry, kWikiPageKind);
    if (!refusal) return base::Fail(base::Errorf("clean wiki output: %w", refusal.error()));
    if (!refusal->empty()) return base::Fail(wikiClearRefusal(dir_, *refusal));
    if (auto st = held->RemoveEmpty(); !st) return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
    {
      const base::TempCreation creating;
      if (auto st = held->Make(0755); !st) return base::Fail(base::Errorf("create wiki output dir: %w", st.error()));
      base::RegisterTemp(dir_);
    }
    held_ = std::move(*held);
    pages_ = std::move(*pages);
    made_ = true;
    base::HoldForTest(dir_);
    return {};
  }
  // Puts the staged pages in the place of the pages directory (exchanged
  // in their parent); the previous pages, if any, are then what
  // RemovePrevious removes.
  base::Status SwapIn() {
    if (auto st = held_->ExchangeWith(*pages_); !st) return st;
    keep_ = true;
    return {};
  }
  // Removes the previous pages: the pages a build wrote, through the folder
  // held since the look before the build.
  base::Status RemovePrevious() {
    if (!pages_->exists()) return {};
    auto refusal = pages_->Clear(wikiPageEntry, kWikiPageKind);
    if (!refusal) return base::Fail(refusal.error());
    if (!refusal->empty()) {
      return base::Fail(base::Errorf("refusing to remove %s: %s", pages_->path(), *refusal));
    }
    return pages_->RemoveEmpty();
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string pagesDir_;
  std::string dir_;
  std::optional<base::HeldFolder> held_;   // the staging directory
  std::optional<base::HeldFolder> pages_;  // the pages directory
  bool made_ = false;
  bool keep_ = false;
};

// The pages written so far: the page index under construction, the
// output-path register, the title map and the status map.
struct wikiPageSet {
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

  // The page writer: one managed page into `staging`, registered.
  base::Status Write(const wikiContext& ctx, const wikiOutputs& out, const std::string& staging,
                     const std::string& stalePolicy, const std::string& pageID, const std::string& body,
                     const std::string& title, const std::string& status) {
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
    const std::string page = renderNodeBBManagedHTML(pageID, body, ctx.manualSections);
    if (auto st = base::WriteFile(file, page, 0644); !st) return st;
    knownIDs.insert_or_assign(slashRel, extractWikiPageID(page));
    ++foldedPaths[base::ToLower(slashRel)];
    titles[pageID] = title;
    statuses[pageID] = status;
    index.Pages.push_back(newWikiPageIndexEntry(pageID, title, publicWikiPath(&ctx, wikiPageNamespace(pageID), title),
                                                computeManagedHash(page),
                                                wikiIndexOutputPath(out.root, base::path::Join(out.pagesDir, rel)),
                                                stalePolicy));
    return {};
  }
};

// Indexes every page file the page writer did not register (the status
// pages among them) and checks the index.
base::Status indexWikiPages(const wikiContext& ctx, const wikiOutputs& out, const std::string& staging,
                            const std::string& stalePolicy, wikiPageSet& pages) {
  // What the status pages may have written over is read again.
  std::erase_if(pages.knownIDs, [&](const auto& entry) {
    const std::string folded = base::ToLower(entry.first);
    return pages.foldedPaths[folded] > 1 || folded == "meta/wikistatus.html" || folded.starts_with("meta/wikistatus/");
  });
  if (auto st = indexUnregisteredWikiPages(out.root, staging, stalePolicy, &ctx, pages.index, out.pagesDir,
                                           &pages.knownIDs);
      !st) {
    return st;
  }
  return validateWikiPageIndex(pages.index);
}

// Puts the staged pages in place of the pages directory, then saves the
// page index and the state. The previous pages are removed and the context
// is freed while the page index and the state are written; a failure of the
// index and state is told first.
base::Status replaceWikiPages(const project::Project& proj, const wikiOutputs& out, wikiStaging& staging,
                              const wikiPageIndex& index, const std::string& digest, wikiContext& ctx) {
  if (auto st = base::CheckCancelled(); !st) return base::Fail(base::Errorf("replace wiki output: %w", st.error()));
  if (auto st = staging.SwapIn(); !st) return base::Fail(base::Errorf("replace wiki output: %w", st.error()));
  const auto pages = static_cast<int64_t>(index.Pages.size());
  const auto saveIndexAndState = [&]() -> base::Status {
    // The state of the previous pages goes at once; the new one is written
    // last, so its absence tells a deploy that the build did not finish.
    if (auto st = removeFileIfPresent(out.statePath); !st) {
      return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
    }
    if (auto st = saveWikiPageIndex(proj.TopDataWikiPageIndexPath(), index); !st) return st;
    if (auto st = base::MkdirAll(out.root, 0755); !st) {
      return base::Fail(base::Errorf("create wiki root dir: %w", st.error()));
    }
    return saveWikiState(out.statePath, kWikiFormatVersion, digest, pages);
  };
  base::Status saved;
  base::Status removed;
  base::RunPool(3, 3, [&](size_t job) {
    if (job == 0) {
      saved = saveIndexAndState();
    } else if (job == 1) {
      removed = staging.RemovePrevious();
      base::ForgetTemp(staging.Dir());
    } else {
      ctx = wikiContext();
    }
  });
  if (!saved) return saved;
  if (!removed) return base::Fail(base::Errorf("replace wiki output: %w", removed.error()));
  return {};
}

}  // namespace

base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress,
                                        const StepObserver& phases) {
  const stageMarker phase(phases);
  const project::EffectiveConfig eff = proj.EffectiveConfig();
  const project::TopDataWikiConfig& settings = eff.TopData.Wiki;
  auto out = wikiOutputPlaces(proj, settings);
  if (!out) return base::Fail(out.error());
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
  if (auto skipped = currentWikiPages(*out, force, *digest)) return *skipped;
  if (progress) progress("Building native wiki pages...");

  phase("context");
  auto ctx = loadWikiBuildContext(proj, settings);
  if (!ctx) return base::Fail(ctx.error());
  const bool statusPages = settings.StatusPages.value_or(true);
  if (statusPages) {
    if (auto st = validateWikiManagedNamespaces(settings.ManagedNamespaces); !st) return base::Fail(st.error());
  }

  phase("pages");
  if (auto st = refuseProtectedWikiOutput(proj, out->pagesDir); !st) return base::Fail(st.error());
  wikiStaging staging(out->pagesDir);
  if (auto st = staging.Make(proj); !st) return base::Fail(st.error());
  wikiPageSet pages;
  const std::string& stalePolicy = settings.StalePages.Default;
  const wikiPageWriter writer = [&](const std::string& pageID, const std::string& body, const std::string& title,
                                    const std::string& status) {
    return pages.Write(*ctx, *out, staging.Dir(), stalePolicy, pageID, body, title, status);
  };
  if (auto st = generateEntityPages(*ctx, writer); !st) return base::Fail(st.error());
  phase("status pages");
  if (statusPages) {
    if (auto st = generateStatusPages(staging.Dir(), pages.statuses, pages.titles, settings.ManagedNamespaces,
                                      settings.StatusListingScope, ctx->manualSections, &*ctx);
        !st) {
      return base::Fail(st.error());
    }
  }
  phase("indexing");
  if (auto st = indexWikiPages(*ctx, *out, staging.Dir(), stalePolicy, pages); !st) return base::Fail(st.error());
  phase("index and state");
  const auto count = static_cast<int64_t>(pages.index.Pages.size());
  if (auto st = replaceWikiPages(proj, *out, staging, pages.index, *digest, *ctx); !st) return base::Fail(st.error());
  return WikiBuildResult{out->pagesDir, count, std::string(kWikiStatusGenerated), *digest};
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
