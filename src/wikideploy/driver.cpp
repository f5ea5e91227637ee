// The deploy driver: `wiki deploy` from options to a saved deploy manifest.
#include <set>

#include "base/duration.hpp"
#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "base/samefile.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "project/effective.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "wikideploy/internal/adopt.hpp"
#include "wikideploy/internal/driver.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/plan.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/internal/reset.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::wikideploy {

namespace {

using base::Errorf;
using base::Fail;
namespace path = base::path;

constexpr int64_t kRequestTimeout = 30 * base::kSecond;

// Completes the options on the driver's copy and checks them; the
// namespaces whose pages are collected come back.
base::Result<std::vector<std::string>> resolveOptions(const project::Project& proj, WikiDeployOptions& o) {
  const auto& wiki = proj.EffectiveConfig().TopData.Wiki;
  const bool sourceGiven = !o.SourceDir.empty();
  if (!sourceGiven) o.SourceDir = proj.TopDataWikiPagesDir();
  if (o.PageIndexPath.empty()) {
    o.PageIndexPath = sourceGiven ? path::Join(path::Dir(o.SourceDir), wiki.PageIndexFile)
                                  : proj.TopDataWikiPageIndexPath();
  }
  auto info = base::Stat(o.SourceDir);
  if (!info) return Fail(Errorf("wiki source directory not found: %w", info.error()));
  // A file in its place would yield no pages, and every deployed page
  // would count as stale (and be purged under that policy).
  if (!info->is_dir()) return Fail(Errorf("wiki source %s is not a directory", o.SourceDir));
  if (!sourceGiven) {
    // The build writes its state last: without it the pages directory is
    // what a failed or unfinished build left, and deploying it would take
    // every missing page for stale.
    const std::string state = proj.TopDataWikiStatePath();
    if (auto st = base::Stat(state); !st) {
      if (!base::IsNotExist(st.error())) return Fail(Errorf("check wiki state: %w", st.error()));
      return Fail(Errorf("wiki state %s is missing: the last wiki build did not finish; run \"kilncraft wiki build\" "
                         "before deploying",
                         state));
    }
  }
  if (o.Endpoint.empty()) return Fail("NODEBB_API_ENDPOINT is required");
  if (o.Token.empty()) return Fail("NODEBB_API_TOKEN is required");
  if (!o.Username.empty() || !o.Password.empty() || !o.LegacyDokuWikiOption.empty()) {
    return Fail("DokuWiki deployment options are no longer supported; use NodeBB endpoint, token, and category mappings");
  }
  if (!o.StalePolicy.empty() && o.StalePolicy != "report" && o.StalePolicy != "archive" &&
      o.StalePolicy != "purge") {
    return Fail(Errorf("wiki stale policy %q is not supported", o.StalePolicy));
  }
  o.StalePolicy = normalizedWikiStalePolicy(o.StalePolicy);
  if (o.TitlePrefixMinLength < 1) o.TitlePrefixMinLength = wiki.TitlePrefixMinLength;

  std::vector<std::string> namespaces = o.Namespaces;
  if (namespaces.empty()) {
    auto decls = loadWikiNamespaceDeclarations(proj);
    if (!decls) return Fail(decls.error());
    for (const auto& d : *decls) namespaces.push_back(d.ID);
    if (decls->empty()) namespaces = wiki.ManagedNamespaces;
    auto fromEnv = categoryIDsFromNamespaceEnv(*decls, o.Env);
    if (!fromEnv) return Fail(fromEnv.error());
    if (!fromEnv->empty()) {
      for (const auto& [ns, cid] : o.Categories) (*fromEnv)[ns] = cid;
      o.Categories = std::move(*fromEnv);
    }
  }
  if (o.ManifestPath.empty()) o.ManifestPath = path::Join(path::Dir(o.SourceDir), wiki.DeployManifest);
  o.CollectedNamespaces = namespaces;
  return namespaces;
}

// A manifest the user names is held to the rule of the configured one
// (topdata.wiki.deploy_manifest): it is no place of the user's and no other
// output of the build, and lies in no tree of the user's and no folder a
// build clears.
base::Status refuseManifestPlace(const project::Project& proj, const std::string& manifest) {
  const auto conflict = project::ClearedFolderConflict(proj, "topdata.wiki.deploy_manifest", manifest);
  if (!conflict) return {};
  return Fail(Errorf("write wiki deploy manifest: refusing to write %s: it %s %s, %s", manifest,
                     conflict->Holds ? "is" : "lies inside", project::ShownOutputPath(proj, conflict->Path),
                     conflict->Name));
}

}  // namespace

base::Result<std::map<std::string, int64_t>> categoryIDsFromNamespaceEnv(
    const std::vector<wikiNamespaceDeclaration>& decls, const base::EnvLookup& env) {
  std::map<std::string, int64_t> out;
  if (!env) return out;
  for (const auto& d : decls) {
    if (d.CategoryEnv.empty()) continue;
    const std::string value(base::TrimSpace(env(d.CategoryEnv).value_or("")));
    if (value.empty()) continue;
    auto cid = base::ParseInt(value);
    if (!cid || *cid <= 0) {
      return Fail(Errorf("topdata wiki namespace %q env %s has invalid cid %q", d.ID, d.CategoryEnv, value));
    }
    out[d.ID] = *cid;
  }
  return out;
}

std::vector<wikiDeployPlan> orderNodeBBDeployPlans(std::vector<wikiDeployPlan> plans) {
  std::stable_partition(plans.begin(), plans.end(), [](const wikiDeployPlan& p) { return p.Action == "purge"; });
  return plans;
}

namespace {

// Runs the ordered actions of one deploy (executeNodeBBDeployPlans).
class executor {
 public:
  executor(std::map<std::string, wikiDeployManifestPage>& entries, const nodeBBClient& client,
           const executeOptions& options, WikiDeployResult& result)
      : entries_(entries), client_(client), options_(options), result_(result) {}

  base::Status run(const std::vector<wikiDeployPlan>& plans) {
    for (size_t i = 0; i < plans.size(); ++i) {
      const wikiDeployPlan& p = plans[i];
      if (reportedPosition(i + 1, plans.size())) {
        report(base::Sprintf("Executing NodeBB wiki action %d/%d: %s %s", i + 1, plans.size(), p.Action,
                             p.Page.PageID));
      }
      base::Status st;
      if (p.Action == "create") {
        st = wrote(p.Page.PageID, create(p));
      } else if (p.Action == "rename") {
        st = rename(p);
      } else if (p.Action == "update") {
        st = wrote(p.Page.PageID, update(p));
      } else if (p.Action == "archive") {
        st = wrote(p.Page.PageID, archive(p));
      } else if (p.Action == "purge") {
        st = purge(p);
        // Once the purges are done, or one failed: the manifest forgets the
        // purged topics before anything is created (a run that stops later
        // leaves no mapping to a topic that is gone), and nothing is
        // created beside topics that could not be removed.
        if (!st) {
          if (auto saved = savePurged(); !saved) return saved;
        } else if (i + 1 == plans.size() || plans[i + 1].Action != "purge") {
          st = purgesDone();
        }
      }
      if (!st) return st;
    }
    return {};
  }

 private:

  void report(const std::string& line) const {
    if (options_.progress) options_.progress(line);
  }

  // Notes a page whose post this run wrote; a post written but not read
  // back is recorded (with the pages written before it) before its
  // failure ends the run, so that no rerun makes its topic again. So is a
  // post the forum stored in markup of its own: the pair of hashes that
  // tells the next run so is kept whatever happens later in this one.
  base::Status wrote(const std::string& id, base::Status st) {
    const bool ownForm = ownForms_.size() > handedOn_;
    for (; handedOn_ < ownForms_.size(); ++handedOn_) {
      const storedOwnForm& f = ownForms_[handedOn_];
      if (!f.Known && options_.ownForms != nullptr) {
        options_.ownForms->push_back(f);
        continue;
      }
      report(base::Sprintf("warning: wiki page %q: NodeBB post %d stores the page in markup of its own (the text "
                           "as sent); the deploy manifest records that form",
                           f.PageID, f.PID));
    }
    if (!st && !st.error().Is(errReadBack())) return st;
    written_.insert(id);
    if ((!st || ownForm) && options_.written) {
      if (auto saved = options_.written(written_); !saved) return saved;
    }
    return st;
  }

  base::Status create(const wikiDeployPlan& p) {
    const std::string& id = p.Page.PageID;
    // A create whose answer was lost may have made the topic: the page is
    // looked up (and taken) before the create is sent again.
    bool recoveryFailed = false;
    const nodeBBClient::ResendCheck lookup = [&]() -> base::Result<bool> {
      auto found = recoverCreateCollision(entries_, client_, options_.editNote, p, options_.force, &ownForms_);
      if (!found) {
        recoveryFailed = true;
        return Fail(found.error());
      }
      return !*found;
    };
    auto created = client_.createTopic(p.Entry.CID, p.Page.Title, p.Content, options_.editNote, lookup);
    if (created && !*created) return {};
    if (created) {
      wikiDeployManifestPage& e = entries_[id];
      e.TID = (*created)->TID;
      e.PID = (*created)->PID;
      return recordRemoteHash(entries_, id, e.TID, e.PID, client_, p.Content, {}, {}, &ownForms_);
    }
    if (recoveryFailed) {
      return Fail(Errorf("deploy wiki page %q: look for NodeBB topic after a lost create answer: %w", id,
                         created.error()));
    }
    if (isNodeBBWikiPageCollision(created.error())) {
      auto recovered = recoverCreateCollision(entries_, client_, options_.editNote, p, options_.force, &ownForms_);
      if (!recovered) {
        return Fail(Errorf("deploy wiki page %q: recover existing NodeBB page after create collision: %w", id,
                           recovered.error()));
      }
      if (*recovered) {
        --result_.Created;
        ++result_.Updated;
        return {};
      }
    }
    return Fail(Errorf("deploy wiki page %q: create NodeBB topic %q in category %d: %w", id, p.Page.Title,
                       p.Entry.CID, created.error()));
  }

  base::Status rename(const wikiDeployPlan& p) {
    if (auto st = client_.renameWikiPage(p.Entry.TID, p.Entry.CID, p.Title); !st) {
      return Fail(Errorf("deploy wiki page %q: rename NodeBB topic %d to %q: %w", p.Page.PageID, p.Entry.TID, p.Title,
                         st.error()));
    }
    return {};
  }

  base::Status update(const wikiDeployPlan& p) {
    const std::string& id = p.Page.PageID;
    std::string answered;
    if (auto st = client_.updatePost(p.Entry.TID, p.Entry.PID, p.Content, options_.editNote, &answered); !st) {
      return Fail(Errorf("deploy wiki page %q: update NodeBB post %d: %w", id, p.Entry.PID, st.error()));
    }
    return recordRemoteHash(entries_, id, p.Entry.TID, p.Entry.PID, client_, p.Content, p.ReadHash, answered,
                            &ownForms_);
  }

  base::Status archive(const wikiDeployPlan& p) {
    const std::string& id = p.Page.PageID;
    // A live page of this run took the topic over (collision recovery).
    if (!entries_.contains(id)) return {};
    // The post is checked to be the topic's before it is written.
    auto post = client_.getPost(p.Entry.PID);
    if (!post) return Fail(Errorf("deploy wiki page %q: read NodeBB post %d: %w", id, p.Entry.PID, post.error()));
    if (p.Entry.TID != 0 && post->TID != 0 && post->TID != p.Entry.TID) {
      return Fail(Errorf("deploy wiki page %q: NodeBB post %d belongs to topic %d, not to topic %d", id, p.Entry.PID,
                         post->TID, p.Entry.TID));
    }
    // The rules of every write: a post that could not be read back after
    // it is not written, nor one that carries no marker of this page.
    if (!readablePost(*post)) {
      return Fail(Errorf("deploy wiki page %q: %w", id, unreadablePostError(*post, p.Entry.PID)));
    }
    if (!comparablePost(*post)) return Fail(Errorf("deploy wiki page %q: %w", id, unjudgedPostError(p.Entry.PID)));
    if (const std::string holds = extractWikiPageID(post->Content); holds != id) {
      return Fail(Errorf("deploy wiki page %q: NodeBB post %d holds %s; refusing to archive it", id, p.Entry.PID,
                         holds.empty() ? std::string("no page marker of this deployer")
                                       : base::Sprintf("wiki page %q", holds)));
    }
    std::string answered;
    if (auto st = client_.updatePost(p.Entry.TID, p.Entry.PID, p.Content, options_.editNote, &answered); !st) {
      return Fail(Errorf("deploy wiki page %q: archive NodeBB post %d: %w", id, p.Entry.PID, st.error()));
    }
    return recordRemoteHash(entries_, id, p.Entry.TID, p.Entry.PID, client_, p.Content,
                            computeManagedHash(post->Content), answered, &ownForms_);
  }

  base::Status purge(const wikiDeployPlan& p) {
    auto st = client_.purgeWikiPage(p.Entry.TID);
    if (st) {
      purged_.insert(p.Entry.TID);
      if (p.Reset) ++purgedIn_[p.Entry.CID];
      return {};
    }
    if (!p.Reset || !isNodeBBWikiPageUndeletable(st.error())) {
      return Fail(Errorf("deploy wiki page %q: purge NodeBB topic %d: %w", p.Page.PageID, p.Entry.TID, st.error()));
    }
    ++result_.NamespaceResetSkipped;
    --result_.NamespaceReset;
    --result_.Purged;
    --result_.Stale;
    if (p.Unrecognized) --result_.NamespaceResetUnrecognized;
    ++refusedIn_[p.Entry.CID];
    report(base::Sprintf("NodeBB refused to delete wiki topic %d during managed namespace reset; skipping it",
                         p.Entry.TID));
    return {};
  }

  base::Status savePurged() {
    if (!options_.purged) return {};
    return options_.purged(purged_);
  }

  base::Status purgesDone() {
    if (auto st = savePurged(); !st) return st;
    // A category in which NodeBB refused every reset purge stops the run.
    for (const auto& [cid, n] : refusedIn_) {
      if (purgedIn_.contains(cid)) continue;
      return Fail(Errorf("NodeBB refused every managed namespace reset deletion in category %d (%d topic(s)); check "
                         "that the deploy token has wiki purge privileges there",
                         cid, n));
    }
    return {};
  }

  std::map<std::string, wikiDeployManifestPage>& entries_;
  const nodeBBClient& client_;
  const executeOptions& options_;
  WikiDeployResult& result_;
  std::set<int64_t> purged_;
  std::set<std::string> written_;  // pages whose posts this run wrote
  // The writes the forum stored in markup of its own, and how many of
  // them were handed on.
  std::vector<storedOwnForm> ownForms_;
  size_t handedOn_ = 0;
  std::map<int64_t, int64_t> refusedIn_, purgedIn_;  // reset purges per category
};

}  // namespace

base::Status executeNodeBBDeployPlans(const std::vector<wikiDeployPlan>& plans,
                                      std::map<std::string, wikiDeployManifestPage>& entries,
                                      const nodeBBClient& client, const executeOptions& options,
                                      WikiDeployResult& result) {
  return executor(entries, client, options, result).run(plans);
}

namespace {

// The failure of a run in which the forum stored pages in markup of its
// own for the first time: each page named, with the first place where its
// managed region differs.
base::Error ownFormsError(const std::vector<storedOwnForm>& forms) {
  constexpr size_t kShown = 10;
  std::vector<std::string> ids;
  std::string details;
  for (const storedOwnForm& f : forms) {
    ids.push_back(f.PageID);
    if (ids.size() > kShown) continue;
    std::string detail = f.Detail;
    for (size_t at = detail.find('\n'); at != std::string::npos; at = detail.find('\n', at + 3)) {
      detail.replace(at, 1, "\n  ");
    }
    details += base::Sprintf("\n  %s: %s", f.PageID, detail);
  }
  return Errorf("NodeBB stored %d wiki page(s) in markup of its own (%s): the text is as sent, the markup is not; the "
                "deploy manifest records the forum's form of each, and a rerun sends nothing for them while they are "
                "unchanged%s\n"
                "hint: look at these pages on the forum; where they show as they should, nothing is to be done",
                forms.size(), summarizeDriftedPages(ids), details);
}

// Runs the planned actions and saves the manifest; a run that stops early
// leaves the manifest of the pages it purged and wrote.
base::Status executeAndSave(const project::Project& proj, const ProgressFunc& progress,
                            const WikiDeployOptions& options, const std::string& manifestFile, bool manifestTyped,
                            const std::map<std::string, wikiDeployManifestPage>& loaded, plannedNodeBBDeploy& plan,
                            const nodeBBClient& client, WikiDeployResult& result) {
  const auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  std::string editNote = proj.EffectiveConfig().TopData.Wiki.DeployEditSummary;
  if (!options.Version.empty()) editNote = base::Sprintf("%s (%s)", editNote, options.Version);
  const std::vector<wikiDeployPlan> actions = orderNodeBBDeployPlans(std::move(plan.Actions));
  report(base::Sprintf("Executing NodeBB wiki actions: total %d, create %d, update %d, rename %d, archive %d, purge %d",
                       actions.size(), result.Created, result.Updated, result.Renamed, result.Archived,
                       result.Purged));
  auto& entries = plan.Manifest.Pages;
  const mode_t mode = manifestTyped ? base::kNewOutputMode : 0644;
  std::vector<storedOwnForm> ownForms;  // pages the forum stored in markup of its own, first seen so
  // What a run that stops before its end leaves in the manifest: the
  // manifest as loaded (until the purges are over, a reset's own
  // namespaces forgotten), less the mappings of the purged topics, with the
  // entries of the pages written.
  std::set<int64_t> purgedTopics;
  bool purgesOver = false;
  const auto savePartial = [&](const std::set<std::string>& written) {
    std::map<std::string, wikiDeployManifestPage> kept =
        options.ResetManagedNamespaces && !purgesOver ? entriesOutsideReset(loaded, options) : loaded;
    std::erase_if(kept, [&](const auto& e) { return purgedTopics.contains(e.second.TID); });
    for (const std::string& id : written) {
      if (const auto it = entries.find(id); it != entries.end()) {
        kept[id] = it->second;
      } else {
        kept.erase(id);
      }
    }
    return saveDeployManifest(manifestFile, kept, mode);
  };
  const executeOptions run{
      .editNote = editNote,
      .force = options.Force,
      .progress = progress,
      .purged = [&](const std::set<int64_t>& purged) {
        purgedTopics = purged;
        purgesOver = true;
        return savePartial({});
      },
      .written = savePartial,
      .ownForms = &ownForms,
  };
  // A reset forgets its namespaces' mappings before its first purge: a run
  // stopped among the purges (killed, interrupted, timed out) leaves no
  // mapping to a topic that may be gone, and the next run creates every
  // page that is missing.
  if (std::any_of(actions.begin(), actions.end(), [](const wikiDeployPlan& a) { return a.Reset; })) {
    if (auto st = savePartial({}); !st) return st;
  }
  if (auto st = executeNodeBBDeployPlans(actions, entries, client, run, result); !st) return st;
  if (auto st = saveDeployManifest(manifestFile, entries, mode); !st) return st;
  if (!ownForms.empty()) return Fail(ownFormsError(ownForms));
  return {};
}

base::Result<WikiDeployResult> deployWiki(const project::Project& proj, const ProgressFunc& progress,
                                          WikiDeployOptions& options, httpclient::Sleeper sleeper) {
  const auto report = [&](const std::string& line) {
    if (progress) progress(line);
  };
  const bool manifestTyped = !options.ManifestPath.empty();
  auto namespaces = resolveOptions(proj, options);
  if (!namespaces) return Fail(namespaces.error());

  // A manifest the user named is read and replaced where a link there
  // leads; the default one, in the build tree, is read through a link and
  // replaces it. A directory, device or pipe is refused (in the words
  // reading it would use) before anything is read.
  base::Result<std::string> manifestFile = options.ManifestPath;
  if (manifestTyped) {
    manifestFile = base::ResolveOutputFile(options.ManifestPath);
  } else if (auto st = base::CheckPlacedOutput(options.ManifestPath, base::PlacedIn::Build, ""); !st) {
    manifestFile = base::Fail(st.error());
  }
  if (!manifestFile) {
    return Fail(Errorf("read wiki deploy manifest %s: %w", options.ManifestPath, manifestFile.error()));
  }
  // The manifest is read and rewritten by design; no other file the deploy
  // reads is it: the configuration files here, the pages once listed.
  std::vector<base::FileRead> read{{"project configuration", proj.ConfigSource.Path},
                                   {"wiki page index", std::string(base::TrimSpace(options.PageIndexPath))}};
  if (options.Namespaces.empty()) read.push_back({"wiki namespaces file", wikiNamespacesPath(proj)});
  if (auto st = base::RefuseOutputRead(options.ManifestPath, read); !st) {
    return Fail(Errorf("write wiki deploy manifest: %w", st.error()));
  }

  report(base::Sprintf("Collecting local wiki pages from %s", options.SourceDir));
  // The manifest is read while the pages are: neither depends on the other.
  // A failure to collect the pages is still the one reported first.
  base::Result<std::map<std::string, wikiDeployPage>> pages;
  base::Result<loadedDeployManifest> loaded;
  std::vector<base::FileRead> pageFiles;
  base::RunPool(2, 2, [&](size_t job) {
    if (job == 0) {
      pages = collectLocalPages(options.SourceDir, options.PageIndexPath, *namespaces, &pageFiles);
    } else {
      loaded = loadDeployManifest(*manifestFile, manifestTyped);
    }
  });
  if (!pages) return Fail(pages.error());
  if (auto st = base::RefuseOutputRead(options.ManifestPath, pageFiles); !st) {
    return Fail(Errorf("write wiki deploy manifest: %w", st.error()));
  }
  if (manifestTyped) {
    if (auto st = refuseManifestPlace(proj, options.ManifestPath); !st) return Fail(st.error());
  }
  report(base::Sprintf("Loaded %d local wiki page(s)", pages->size()));
  if (!loaded) return Fail(loaded.error());
  for (const std::string& warning : loaded->Warnings) report(warning);
  report(base::Sprintf("Loaded wiki deploy manifest %s with %d page mapping(s)", options.ManifestPath,
                       loaded->Manifest.Pages.size()));

  nodeBBClient client(options.Endpoint, options.Token, kRequestTimeout, std::move(sleeper));
  if (options.MaxResponseBytes > 0) client.setResponseLimit(options.MaxResponseBytes);
  report(base::Sprintf("Planning NodeBB wiki deploy for %d local page(s)", pages->size()));
  WikiDeployResult result;
  auto plan = planNodeBBDeploy(*pages, loaded->Manifest.Pages, client, progress, options, result);
  if (!plan) return Fail(plan.error());
  result.LocalPages = static_cast<int64_t>(pages->size());
  result.ManifestPath = options.ManifestPath;
  report(base::Sprintf("NodeBB wiki plan: create %d, update %d, rename %d, skip %d, stale %d, archive %d, purge %d, "
                       "drift %d",
                       result.Created, result.Updated, result.Renamed, result.Skipped, result.Stale, result.Archived,
                       result.Purged, result.Drifted));
  if (options.DryRun) return result;
  if (result.Drifted > 0 && !options.Force) {
    return Fail(Errorf("remote managed wiki content drifted on %d page(s) (%s); rerun with --force to overwrite",
                       result.Drifted, summarizeDriftedPages(result.DriftedPages)));
  }

  if (auto st = executeAndSave(proj, progress, options, *manifestFile, manifestTyped, loaded->Manifest.Pages, *plan,
                               client, result);
      !st) {
    return Fail(st.error());
  }
  return result;
}

}  // namespace

base::Result<WikiDeployResult> DeployWikiWithOptions(const project::Project& proj, const ProgressFunc& progress,
                                                     WikiDeployOptions options, httpclient::Sleeper sleeper) {
  // Lines and failures may quote the endpoint (its password) and NodeBB's
  // answers (which may echo the token): both are shown masked.
  const ProgressFunc masked = [&](std::string_view line) {
    if (progress) progress(base::MaskSecrets(line, {options.Token}));
  };
  auto result = deployWiki(proj, masked, options, std::move(sleeper));
  if (!result) return Fail(base::MaskError(result.error(), {options.Token}));
  return result;
}

}  // namespace kilncraft::wikideploy
