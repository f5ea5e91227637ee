#include "topdata/wiki/wiki.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/cancel.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/held_dir.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "project/topdata_inputs.hpp"
#include "topdata/core/output_guards.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/internal/page_files.hpp"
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
  if (wikiSource) return project::IsWikiSourceInput(path);
  return base::EqualFold(base::path::Ext(path), ".json");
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

// The skip test, through the held wiki root: the result of a skipped build
// when the pages there are those of `digest`, else nothing. A state or a
// pages folder that cannot be read is no skip.
std::optional<WikiBuildResult> currentWikiPages(const base::HeldDir& root, const wikiOutputs& out,
                                                const std::string& digest) {
  if (digest.empty()) return std::nullopt;
  auto text = root.Read(out.statePath);
  if (!text) return std::nullopt;
  const wikiState state = parseWikiState(*text).value_or(wikiState{});
  if (state.Digest != digest || state.Version != kWikiFormatVersion || state.Pages <= 0) return std::nullopt;
  auto pages = root.Sub(out.pagesDir, /*create=*/false);
  if (!pages) return std::nullopt;
  base::UniqueFd fd(::fcntl(pages->fd(), F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  auto count = wikiPageFolder(std::move(fd), pages->path()).PageCount();
  if (!count || *count != state.Pages) return std::nullopt;
  return WikiBuildResult{out.pagesDir, state.Pages, std::string(kWikiStatusSkipped), digest};
}

constexpr std::string_view kPagesSetting = "topdata.wiki.pages_dir";
constexpr std::string_view kStagingOfPages = "the staging folder of topdata.wiki.pages_dir";

// The way on after a refusal to remove `dir`, on its own line.
std::string wikiClearHint(const std::string& dir) {
  return base::Sprintf("hint: move it out of %s, or point %s at a folder of its own", dir, kPagesSetting);
}

// "clean wiki output: refusing to remove DIR (WHOSE): WHY" and the hint.
base::Error wikiClearRefusal(const std::string& dir, std::string_view whose, const std::string& why) {
  return base::Errorf("clean wiki output: refusing to remove %s (%s): %s\n%s", dir, whose, why, wikiClearHint(dir));
}

// The staging folder of the pages directory: beside it, its name with a
// dot before and ".staging" after.
std::string wikiStagingPath(const std::string& pagesDir) {
  return base::path::Join(base::path::Dir(pagesDir), "." + base::path::Base(pagesDir) + ".staging");
}

// The topdata build folder held once (where a link leads, as one written
// outside is) and the wiki root opened through it: every look, read, write
// and removal of a build below the root goes through this hold.
class wikiRootHold {
 public:
  static base::Result<wikiRootHold> Open(const project::Project& proj, const base::HeldDir* paths_build) {
    auto build = project::HoldOutputFolderIn(proj, paths_build, proj.TopDataBuildDir(), /*may_lead_outside=*/true);
    if (!build) return base::Fail(base::Errorf("create wiki root dir: %w", build.error()));
    return wikiRootHold(std::move(*build));
  }

  // The wiki root `root`, held below the build folder; with `create` made
  // when missing, else nothing when it does not exist. Once held, the place
  // is looked at again where it really leads. Errors "create wiki root dir: %w".
  base::Result<const base::HeldDir*> Root(const project::Project& proj, const std::string& root, bool create) {
    if (root_) return &*root_;
    auto held = build_.Sub(root, create);
    if (!held) {
      if (!create && base::IsNotExist(held.error())) return nullptr;
      return base::Fail(base::Errorf("create wiki root dir: %w", held.error()));
    }
    base::HeldFolderHook(held->path());  // once held
    if (const std::string where = held->Where(); where != base::AbsoluteClean(root)) {
      if (const auto user = project::UserTreeHolding(proj, where)) {
        return base::Fail(base::Errorf("create wiki root dir: refusing to write in %s: it now leads to %s, inside %s",
                                       held->path(), where, user->Name));
      }
    }
    root_ = std::move(*held);
    build_ = base::HeldDir();  // all that follows goes through the root
    return &*root_;
  }

 private:
  explicit wikiRootHold(base::HeldDir build) : build_(std::move(build)) {}
  base::HeldDir build_;
  std::optional<base::HeldDir> root_;
};

// What the previous page index lists below the pages directory (by path
// below it), and why it was taken as none when it was cut short.
struct wikiPageListing {
  decltype(wikiListedPages::rels) rels;
  std::string cutShort;
};

// The pages the previous page index lists below the pages directory, read
// once through the held wiki root. Without a page index (a project built
// before the build kept one), with an empty one or one cut short, none is
// listed; another file at its place is refused (wikiPageIndexListing), and
// what is not a regular file too.
base::Result<wikiPageListing> previousWikiListing(const base::HeldDir& root, const project::Project& proj,
                                                  const std::string& pagesDir) {
  wikiPageListing listing;
  const std::string path = proj.TopDataWikiPageIndexPath();
  const std::string hint = wikiRecordPlaceHint("wiki page index");
  if (auto st = refuseIrregularRecord(root, path, hint); !st) {
    return base::Fail(base::Errorf("read wiki page index: %w", st.error()));
  }
  auto text = root.Read(path);
  if (!text) {
    if (base::IsNotExist(text.error())) return listing;
    return base::Fail(base::Errorf("read wiki page index: %w", withRecordHint(text.error(), hint)));
  }
  auto entries = wikiPageIndexListing(*text, path, &listing.cutShort);
  if (!entries) return base::Fail(entries.error());
  const std::string prefix = base::path::ToSlash(wikiIndexOutputPath(proj.TopDataWikiRootDir(), pagesDir)) + "/";
  listing.rels.reserve(entries->size());
  for (wikiIndexedPage& e : *entries) {
    if (e.outputPath.size() <= prefix.size() || !e.outputPath.starts_with(prefix)) continue;
    listing.rels.insert_or_assign(e.outputPath.substr(prefix.size()),
                                  wikiListedPage{std::move(e.pageID), std::move(e.hash)});
  }
  return listing;
}

// The previous page index read on a thread of its own while the build loads
// its context (where the wiki root is there to hold before), else when the
// build asks for it.
class wikiListingAhead {
 public:
  wikiListingAhead() = default;
  wikiListingAhead(const wikiListingAhead&) = delete;
  wikiListingAhead& operator=(const wikiListingAhead&) = delete;
  ~wikiListingAhead() {
    if (reader_.joinable()) reader_.join();
  }

  // Reads previousWikiListing through `root`, which stays held.
  void Start(const base::HeldDir& root, const project::Project& proj, const std::string& pagesDir) {
    try {
      reader_ = base::StartThread([this, &root, &proj, pagesDir] { read_ = previousWikiListing(root, proj, pagesDir); });
    } catch (const std::system_error&) {
      // No thread to be had: read when asked.
    }
  }
  // The listing read ahead, else previousWikiListing now.
  base::Result<wikiPageListing> Take(const base::HeldDir& root, const project::Project& proj,
                                     const std::string& pagesDir) {
    if (!reader_.joinable()) return previousWikiListing(root, proj, pagesDir);
    reader_.join();
    return std::move(*read_);
  }

 private:
  std::thread reader_;
  std::optional<base::Result<wikiPageListing>> read_;
};

// The pages the previous page index lists (`listing`, previousWikiListing),
// and `sections`, by which pages are judged by their marks; an index cut
// short is said in a warning to `progress`.
wikiListedPages previousWikiPages(wikiPageListing listing, const project::Project& proj,
                                  std::vector<wikiManualSection> sections, const ProgressFunc& progress) {
  if (!listing.cutShort.empty() && progress) {
    progress(base::Sprintf("warning: wiki page index %s does not decode (%s); it is taken as no page index",
                           base::ShownName(proj.TopDataWikiPageIndexPath()), listing.cutShort));
  }
  return wikiListedPages{std::move(listing.rels), std::move(sections)};
}

// Removes the staging folder `held` that an earlier run left (stopped, or
// failed in the middle of the replace), when it holds only pages a wiki
// build wrote; anything else is the refusal, and nothing is removed.
base::Status removeLeftoverStaging(base::HeldDir& held, const wikiListedPages& listed) {
  auto refusal = held.Clear(wikiOwnPageEntries(held.fd(), held.path(), listed), kWikiPageKind);
  if (!refusal) return base::Fail(base::Errorf("clean wiki output: %w", refusal.error()));
  if (!refusal->empty()) return base::Fail(wikiClearRefusal(held.path(), kStagingOfPages, *refusal));
  if (auto st = held.RemoveEmpty(); !st) return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
  return {};
}

// The directory the pages are rendered into, beside the pages directory:
// put in place only when the whole build succeeded, so that a failed build
// leaves the previous pages, page index and state as they were. Both it and
// the pages directory are held in their parent, opened through the held
// wiki root: the page writes, the exchange and the removals go through it,
// and only pages a wiki build wrote (wikiPageIsTheBuilds) are removed. Removed
// when the build ends unless put in place; a stop at once removes it too.
class wikiStaging {
 public:
  wikiStaging(const base::HeldDir& root, const std::string& pagesDir)
      : root_(root), pagesDir_(pagesDir), dir_(wikiStagingPath(pagesDir)) {}
  wikiStaging(const wikiStaging&) = delete;
  wikiStaging& operator=(const wikiStaging&) = delete;
  ~wikiStaging() {
    if (reader_.joinable()) reader_.join();
    stop_.reset();
    if (made_ && !swapped_) (void)removeLeftoverStaging(*held_, listed_);
  }

  // The staging folder and the pages directory, held in their parent, and
  // the latter looked at again where it really is; `listed`, what the
  // previous page index lists (previousWikiPages), judges the pages there.
  base::Status Open(const project::Project& proj, wikiListedPages listed) {
    auto parent = root_.Sub(base::path::Dir(pagesDir_), /*create=*/true);
    if (!parent) return base::Fail(base::Errorf("create wiki output dir: %w", parent.error()));
    auto held = parent->Place(base::path::Base(dir_));
    if (!held) return base::Fail(base::Errorf("create wiki output dir: %w", held.error()));
    auto pages = held->Sibling(base::path::Base(pagesDir_));
    if (!pages) return base::Fail(base::Errorf("clean wiki output: %w", pages.error()));
    // The look at the place went by name: the one held is looked at again
    // when a link on the way leads it elsewhere now.
    if (const std::string where = pages->Where(); where != base::AbsoluteClean(pagesDir_)) {
      if (auto st = refuseProtectedWikiOutput(proj, where); !st) return st;
    }
    held_ = std::move(*held);
    pages_ = std::move(*pages);
    // The previous pages, and the staging folder's, are the build's by the
    // page index that lists them, or by their marks.
    listed_ = std::move(listed);
    // One judge of the previous pages, from the look before the build to
    // their removal: each page is read once.
    judge_ = std::make_shared<wikiPageJudge>(pages_->fd(), pages_->path(), listed_);
    previous_ = wikiPageJudge::Entries(judge_);
    return {};
  }
  // Judges the previous pages and refuses a pages directory or a staging
  // directory that holds anything but pages a wiki build wrote, removes
  // what an earlier run left and creates the staging directory anew. With
  // `beside`, where no staging folder was left, the previous pages are read
  // on a thread of their own while the build writes its pages, and Judged
  // says their refusal.
  base::Status Make(bool beside) {
    if (beside && !held_->exists() && !held_->blocked() && pages_->exists()) {
      try {
        reader_ = base::StartThread([this] {
          judge_->ReadAll(std::min(kReadersBeside, base::FileWorkersWithin(kReaderFiles)));
          look();
        });
      } catch (const std::system_error&) {
        beside = false;  // no thread to be had: read at once
      }
    } else {
      beside = false;
    }
    if (!beside) {
      if (pages_->exists()) judge_->ReadAll(base::FileWorkersWithin(kReaderFiles));
      look();
      if (!*looked_) return *looked_;
    }
    auto made = makeStaging();
    // The refusal of the previous pages first, as when they are judged at once.
    if (!made) {
      if (auto st = Judged(); !st) return st;
    }
    return made;
  }
  // The look at the previous pages (Make): the refusal of a pages directory
  // that holds anything but pages a wiki build wrote.
  base::Status Judged() {
    if (reader_.joinable()) reader_.join();
    return *looked_;
  }
  // Puts the staged pages in the place of the pages directory (exchanged
  // in their parent); the previous pages, if any, are then what
  // RemovePrevious removes.
  base::Status SwapIn() {
    files_.reset();  // the pages are written: their folders need not stay open
    const auto lock = base::LockBookkeeping();
    if (auto st = held_->ExchangeWith(*pages_); !st) return st;
    swapped_ = true;
    held_.reset();  // the pages put in place: what follows goes through pages_
    return {};
  }
  // Removes the previous pages: the pages a build wrote, through the folder
  // held since the look before the build.
  base::Status RemovePrevious() {
    if (!pages_->exists()) return {};
    // What changed since the look is read again as the clear meets it.
    judge_->Recheck(base::FileWorkers());
    auto refusal = pages_->Clear(previous_, kWikiPageKind);
    if (!refusal) return base::Fail(refusal.error());
    if (!refusal->empty()) {
      return base::Fail(
          base::Errorf("refusing to remove %s: %s\n%s", pages_->path(), *refusal, wikiClearHint(pages_->path())));
    }
    return pages_->RemoveEmpty();
  }
  // Removes a staging folder an earlier run left (removeLeftoverStaging).
  base::Status RemoveLeftover() { return removeLeftoverStaging(*held_, listed_); }
  wikiPageFolder& Pages() { return *files_; }

 private:
  // The look at the previous pages, once read, into looked_.
  void look() {
    looked_.emplace();
    auto refusal = pages_->Refusal(previous_, kWikiPageKind);
    if (!refusal) {
      *looked_ = base::Fail(base::Errorf("clean wiki output: %w", refusal.error()));
    } else if (!refusal->empty()) {
      *looked_ = base::Fail(wikiClearRefusal(pagesDir_, kPagesSetting, *refusal));
    }
  }
  // Removes what an earlier run left and creates the staging directory anew.
  base::Status makeStaging() {
    if (auto st = removeLeftoverStaging(*held_, listed_); !st) return st;
    if (auto st = held_->Make(0755); !st) return base::Fail(base::Errorf("create wiki output dir: %w", st.error()));
    made_ = true;
    base::UniqueFd fd(::fcntl(held_->fd(), F_DUPFD_CLOEXEC, 0));
    if (fd.get() < 0) return base::Fail(base::Error::Sys("open", dir_, errno));
    files_.emplace(std::move(fd), dir_);
    stop_.emplace([this]() -> base::Status {
      // A stop at once: the staged pages go, or once put in place the
      // previous ones.
      base::HeldDir& left = swapped_ ? *pages_ : *held_;
      auto refusal = left.Clear(wikiOwnPageEntries(left.fd(), left.path(), listed_), kWikiPageKind);
      if (refusal && refusal->empty()) return left.RemoveEmpty();
      return {};
    });
    base::HoldForTest(dir_);
    return {};
  }

  const base::HeldDir& root_;
  std::string pagesDir_;
  std::string dir_;
  std::optional<base::HeldDir> held_;   // the staging directory
  std::optional<base::HeldDir> pages_;  // the pages directory
  // The files a worker reading the previous pages holds open: the page
  // it reads, and its share of the folders on the way.
  static constexpr int kReaderFiles = 2;
  // The workers reading beside the writes: enough to be done before them,
  // few enough to leave the writes their processor.
  static constexpr int kReadersBeside = 3;

  wikiListedPages listed_;                 // what the previous page index lists
  std::shared_ptr<wikiPageJudge> judge_;   // ... and the judge of the pages of pages_
  base::OwnEntry previous_;                // what of pages_ a wiki build wrote (judge_)
  std::thread reader_;                     // judge_ reading the pages ahead
  std::optional<base::Status> looked_;     // Judged's answer
  std::optional<wikiPageFolder> files_;    // the staging directory, for the page writes
  std::optional<base::StopAction> stop_;
  std::atomic<bool> swapped_ = false;
  bool made_ = false;
};

// What an earlier run left below the wiki root, removed by a build that
// reuses the pages on disk too: the temporaries of the page index and the
// state (by their exact names), and a staging folder beside the pages when
// it holds only pages a wiki build wrote. Warnings go to `progress`.
base::Status removeWikiLeftovers(const project::Project& proj, const base::HeldDir& root, const wikiOutputs& out,
                                 const ProgressFunc& progress) {
  if (auto st = removeOwnTemporaries(root, {proj.TopDataWikiPageIndexPath() + ".tmp", out.statePath + ".tmp"},
                                     progress);
      !st) {
    return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
  }
  // Mostly there is no staging folder: looked for first, through the held
  // root.
  auto parent = root.Sub(base::path::Dir(out.pagesDir), /*create=*/false);
  struct stat info;
  if (!parent || ::fstatat(parent->fd(), base::path::Base(wikiStagingPath(out.pagesDir)).c_str(), &info,
                           AT_SYMLINK_NOFOLLOW) != 0) {
    return {};
  }
  auto sections = loadWikiManualSections(proj);
  if (!sections) return base::Fail(sections.error());
  auto listing = previousWikiListing(root, proj, out.pagesDir);
  if (!listing) return base::Fail(base::Errorf("clean wiki output: %w", listing.error()));
  wikiStaging staging(root, out.pagesDir);
  if (auto st = staging.Open(proj, previousWikiPages(std::move(*listing), proj, std::move(*sections), progress)); !st) {
    return st;
  }
  return staging.RemoveLeftover();
}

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
  wikiStatusMap titles;
  wikiStatusMap statuses;

  // The page writer: one managed page into `staging`, registered.
  base::Status Write(const wikiContext& ctx, const wikiOutputs& out, wikiPageQueue& staging,
                     const std::string& stalePolicy, const std::string& pageID, const std::string& body,
                     const std::string& title, const std::string& status) {
    if (auto st = checkWikiMarkerKey(pageID); !st) return st;
    const std::string rel = wikiPageOutputRelPath(pageID, title);
    const std::string slashRel = base::path::ToSlash(rel);
    if (auto [it, fresh] = outputPaths.try_emplace(slashRel, pageID); !fresh) {
      return base::Fail(
          base::Errorf("duplicate wiki page output path %q for %s and %s", slashRel, it->second, pageID));
    }
    std::string page = renderNodeBBManagedHTML(pageID, body, ctx.manualSections);
    knownIDs.insert_or_assign(slashRel, extractWikiPageID(page));
    ++foldedPaths[base::ToLower(slashRel)];
    titles[pageID] = title;
    statuses[pageID] = status;
    index.Pages.push_back(newWikiPageIndexEntry(pageID, title, publicWikiPath(&ctx, wikiPageNamespace(pageID), title),
                                                computeManagedHash(page),
                                                wikiIndexOutputPath(out.root, base::path::Join(out.pagesDir, rel)),
                                                stalePolicy));
    return staging.Push(slashRel, std::move(page));
  }
};

// Indexes every page file the page writer did not register (the status
// pages among them) and checks the index.
base::Status indexWikiPages(const wikiContext& ctx, const wikiOutputs& out, const wikiPageFolder& staging,
                            const std::string& stalePolicy, wikiPageSet& pages) {
  // What the status pages may have written over is read again.
  std::erase_if(pages.knownIDs, [&](const auto& entry) {
    const std::string folded = base::ToLower(entry.first);
    return pages.foldedPaths[folded] > 1 || folded == "meta/wikistatus.html" || folded.starts_with("meta/wikistatus/");
  });
  if (auto st = indexUnregisteredWikiPages(out.root, staging.path(), stalePolicy, &ctx, pages.index, out.pagesDir,
                                           &pages.knownIDs, &staging);
      !st) {
    return st;
  }
  return validateWikiPageIndex(pages.index);
}

// What a build holds open while it reads what it replaces beside its own
// work (the previous page index beside the context, the previous pages
// beside the writes), at the most: the folders it holds, those of the
// writes and a few readers' files.
constexpr int kFilesBesideTheWrites = 16;

// Writes the pages into the staging folder: the entity pages, then the
// status pages (where the settings ask for them), and indexes them into
// `pages`.
base::Status writeWikiPages(const wikiContext& ctx, const project::TopDataWikiConfig& settings,
                            const wikiOutputs& out, wikiStaging& staging, wikiPageSet& pages,
                            const stageMarker& phase) {
  const std::string& stalePolicy = settings.StalePages.Default;
  {
    // Each page written while the next renders.
    wikiPageQueue queue(staging.Pages());
    const wikiPageWriter writer = [&](const std::string& pageID, const std::string& body, const std::string& title,
                                      const std::string& status) {
      return pages.Write(ctx, out, queue, stalePolicy, pageID, body, title, status);
    };
    const auto rendered = generateEntityPages(ctx, writer);
    // A page that could not be written came before what failed after it.
    if (auto st = queue.Flush(); !st) return st;
    if (!rendered) return rendered;
  }
  phase("status pages");
  if (settings.StatusPages.value_or(true)) {
    if (auto st = generateStatusPages(staging.Pages(), pages.statuses, pages.titles, settings.ManagedNamespaces,
                                      settings.StatusListingScope, ctx.manualSections, &ctx);
        !st) {
      return st;
    }
  }
  phase("indexing");
  staging.Pages().LetGoOfWriteFolder();  // the pages are written
  return indexWikiPages(ctx, out, staging.Pages(), stalePolicy, pages);
}

// The page index and the state a build replaces, looked at before anything
// is removed or written: each non-empty file there must be that output
// (its JSON shape) or one cut short (taken as none, with a warning to
// `progress`), and a regular file; a link on the way that leads out of the
// project is refused as the writes would refuse it. The pages the previous
// page index lists (previousWikiPages, with `sections`), read ahead when
// `ahead` was started.
base::Result<wikiListedPages> checkWikiRecords(const base::HeldDir& root, const project::Project& proj,
                                               const wikiOutputs& out, std::vector<wikiManualSection> sections,
                                               const ProgressFunc& progress, wikiListingAhead& ahead) {
  auto listing = ahead.Take(root, proj, out.pagesDir);
  if (!listing) return base::Fail(listing.error());
  wikiListedPages listed = previousWikiPages(std::move(*listing), proj, std::move(sections), progress);
  if (auto st = refuseIrregularRecord(root, out.statePath, wikiRecordPlaceHint("wiki state")); !st) {
    return base::Fail(base::Errorf("write wiki state: %w", st.error()));
  }
  base::AtomicOptions state;
  state.replaces_only = wikiStateReplacesOnly();
  if (auto st = root.Replaceable(out.statePath, state); !st) {
    return base::Fail(wikiRecordFailure("write wiki state", st.error()));
  }
  // Replaceable takes a state cut short as none: said here.
  if (auto text = root.Read(out.statePath); text && !base::IsBlank(*text)) {
    if (auto is = isWikiState(*text); !is && progress) {
      progress(base::Sprintf("warning: wiki state %s does not decode (%s); it is taken as no wiki state",
                             base::ShownName(out.statePath), is.error().text()));
    }
  }
  return listed;
}

// Saves the page index and the state through the held wiki root. The state
// of the previous pages goes at once (only a wiki state is removed); the new
// one is written last, so its absence tells a deploy that the build did not
// finish.
base::Status saveWikiIndexAndState(const base::HeldDir& root, const project::Project& proj, const wikiOutputs& out,
                                   const wikiPageIndex& index, const std::string& digest) {
  base::AtomicOptions state;
  state.replaces_only = wikiStateReplacesOnly();
  if (auto st = root.Replaceable(out.statePath, state); !st) {
    return base::Fail(wikiRecordFailure("clean wiki output", st.error()));
  }
  if (auto st = refuseIrregularRecord(root, out.statePath, wikiRecordPlaceHint("wiki state")); !st) {
    return base::Fail(base::Errorf("clean wiki output: %w", st.error()));
  }
  if (auto removed = root.Remove(out.statePath); !removed) {
    return base::Fail(base::Errorf("clean wiki output: %w", removed.error()));
  }
  if (auto st = saveWikiPageIndex(root, proj.TopDataWikiPageIndexPath(), index); !st) {
    return base::Fail(wikiRecordFailure("write wiki page index", st.error()));
  }
  return saveWikiState(root, out.statePath, kWikiFormatVersion, digest, static_cast<int64_t>(index.Pages.size()));
}

// Puts the staged pages in place of the pages directory, then saves the
// page index and the state. The previous pages are removed and the context
// is freed while the page index and the state are written; a failure of the
// index and state is told first.
base::Status replaceWikiPages(const base::HeldDir& root, const project::Project& proj, const wikiOutputs& out,
                              wikiStaging& staging, const wikiPageIndex& index, const std::string& digest,
                              wikiContext& ctx) {
  if (auto st = base::CheckCancelled(); !st) return base::Fail(base::Errorf("replace wiki output: %w", st.error()));
  if (auto st = staging.SwapIn(); !st) return base::Fail(base::Errorf("replace wiki output: %w", st.error()));
  base::Status saved;
  base::Status removed;
  // Side by side where the open-file limit leaves room (each job holds a
  // few folders and a file), else one after the other.
  base::RunPool(3, std::min(3, base::FileWorkersWithin(8)), [&](size_t job) {
    if (job == 0) {
      ctx = wikiContext();  // first: what it holds open goes before the others open more
    } else if (job == 1) {
      saved = saveWikiIndexAndState(root, proj, out, index, digest);
    } else {
      removed = staging.RemovePrevious();
    }
  });
  if (!saved) return saved;
  if (!removed) return base::Fail(base::Errorf("replace wiki output: %w", removed.error()));
  return {};
}

}  // namespace

base::Result<WikiBuildResult> buildWiki(const project::Project& proj, bool force, const ProgressFunc& progress,
                                        const StepObserver& phases, const base::HeldDir* build) {
  const stageMarker phase(phases);
  const project::EffectiveConfig eff = proj.EffectiveConfig();
  const project::TopDataWikiConfig& settings = eff.TopData.Wiki;
  auto out = wikiOutputPlaces(proj, settings);
  if (!out) return base::Fail(out.error());
  // The topdata source, the wiki source and the page templates: no page
  // may take in a file from outside the project, nor a file that is none.
  if (auto st = proj.RequireReadable(proj.TopDataReadPlaces()); !st) return base::Fail(st.error());

  // The place rules by the settings; once held, they are asked again where
  // the held folders really are.
  if (auto st = refuseProtectedWikiOutput(proj, out->pagesDir); !st) return base::Fail(st.error());

  phase("digest");
  auto digest = computeWikiSourceDigest(proj);
  if (!digest) return base::Fail(digest.error());
  // The topdata build folder is held once; the skip test, the writes and
  // the removals below the wiki root all go through it.
  auto hold = wikiRootHold::Open(proj, build);
  if (!hold) return base::Fail(hold.error());
  if (!force) {
    auto root = hold->Root(proj, out->root, /*create=*/false);
    if (!root) return base::Fail(root.error());
    if (*root != nullptr) {
      if (auto skipped = currentWikiPages(**root, *out, *digest)) {
        if (auto st = removeWikiLeftovers(proj, **root, *out, progress); !st) return base::Fail(st.error());
        return *skipped;
      }
    }
  }
  if (progress) progress("Building native wiki pages...");

  // The previous page index is read while the context loads, where the wiki
  // root is there (what fails to hold it is said when the pages are) and
  // the open-file limit leaves room for both.
  wikiListingAhead listingAhead;
  const bool beside = base::FileWorkersWithin(kFilesBesideTheWrites) > 1;
  if (beside) {
    if (auto early = hold->Root(proj, out->root, /*create=*/false); early && *early != nullptr) {
      listingAhead.Start(**early, proj, out->pagesDir);
    }
  }
  phase("context");
  auto ctx = loadWikiBuildContext(proj, settings);
  if (!ctx) return base::Fail(ctx.error());
  const bool statusPages = settings.StatusPages.value_or(true);
  if (statusPages) {
    if (auto st = validateWikiManagedNamespaces(settings.ManagedNamespaces); !st) return base::Fail(st.error());
  }

  phase("pages");
  // Every write and removal below goes through the wiki root held here.
  auto held = hold->Root(proj, out->root, /*create=*/true);
  if (!held) return base::Fail(held.error());
  const base::HeldDir& root = **held;
  auto listed = checkWikiRecords(root, proj, *out, ctx->manualSections, progress, listingAhead);
  if (!listed) return base::Fail(listed.error());
  wikiStaging staging(root, out->pagesDir);
  if (auto st = staging.Open(proj, std::move(*listed)); !st) return base::Fail(st.error());
  // The previous pages are read beside the writes where the open-file
  // limit leaves room for both.
  if (auto st = staging.Make(beside); !st) return base::Fail(st.error());
  wikiPageSet pages;
  const auto written = writeWikiPages(*ctx, settings, *out, staging, pages, phase);
  // Their refusal first, as when they are judged before the writes.
  if (auto st = staging.Judged(); !st) return base::Fail(st.error());
  if (!written) return base::Fail(written.error());
  phase("index and state");
  const auto count = static_cast<int64_t>(pages.index.Pages.size());
  if (auto st = replaceWikiPages(root, proj, *out, staging, pages.index, *digest, *ctx); !st) {
    return base::Fail(st.error());
  }
  return WikiBuildResult{out->pagesDir, count, std::string(kWikiStatusGenerated), *digest};
}

base::Result<wikiState> loadWikiState(const std::string& path) {
  // Never through a link at its name, never waiting on what is no file.
  base::FileInfo info;
  auto fd = base::OpenRegularFile(path, &info, /*follow_link=*/false);
  if (!fd) return base::Fail(fd.error());
  auto text = base::ReadRest(fd->get(), path, info.size);
  if (!text) return base::Fail(text.error());
  return parseWikiState(*text);
}

base::Result<wikiState> parseWikiState(std::string_view text) {
  auto doc = jsonio::Parse(text);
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
  std::vector<std::string> roots;
  for (std::string_view d : project::kWikiDatasetFolders) roots.push_back(base::path::Join(dataDir, d));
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
