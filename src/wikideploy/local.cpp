// The deployer's two sides at rest: the pages the wiki build wrote, and the
// deploy manifest with what the last deploy left on NodeBB.
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "wikideploy/internal/keep.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/nodebb_client.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"

namespace kilncraft::wikideploy {

namespace {

// The page index is read in document order (small objects as lists of
// members build fast); the manifest, one object of many thousand members,
// as a keyed tree.
using ordered = nlohmann::ordered_json;
using json = nlohmann::json;
using base::Errorf;
using base::Fail;
namespace path = base::path;

// One optional text member of a page index entry.
base::Status indexText(const ordered& entry, std::string_view key, std::string_view field, std::string& out) {
  const ordered* v = jsonio::Member(entry, key);
  if (v == nullptr) return {};
  return jsonio::GetString(*v, out, field);
}

base::Result<std::unordered_map<std::string, deployPageIndexEntry>> decodePageIndex(const ordered& doc) {
  std::unordered_map<std::string, deployPageIndexEntry> index;
  if (doc.is_null()) return index;
  if (!doc.is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(doc), "topdata.wikiPageIndex"));
  const ordered* pages = jsonio::Member(doc, "pages");
  if (pages == nullptr || pages->is_null()) return index;
  if (!pages->is_array()) {
    return Fail(
        jsonio::TypeError(jsonio::KindWord(*pages), "[]topdata.wikiPageIndexEntry", "wikiPageIndex.pages"));
  }
  for (const ordered& e : *pages) {
    if (e.is_null()) continue;
    if (!e.is_object()) {
      return Fail(jsonio::TypeError(jsonio::KindWord(e), "topdata.wikiPageIndexEntry", "wikiPageIndex.pages"));
    }
    deployPageIndexEntry entry;
    for (const auto& [key, field, out] :
         {std::tuple{"page_id", "wikiPageIndexEntry.pages.page_id", &entry.PageID},
          std::tuple{"title", "wikiPageIndexEntry.pages.title", &entry.Title},
          std::tuple{"public_path", "wikiPageIndexEntry.pages.public_path", &entry.PublicPath}}) {
      if (auto st = indexText(e, key, field, *out); !st) return Fail(st.error());
    }
    if (base::IsBlank(entry.PageID)) continue;
    std::string id = entry.PageID;
    index.insert_or_assign(std::move(id), std::move(entry));
  }
  return index;
}

// ---- manifest decoding (JSON into the manifest records)

// Texts are moved out of `v`, which is left for disposal.
base::Status decodeEntry(json& v, wikiDeployManifestPage& e) {
  if (v.is_null()) return {};
  if (!v.is_object()) {
    return Fail(jsonio::TypeError(jsonio::KindWord(v), "topdata.wikiDeployManifestPage", "wikiDeployManifest.pages"));
  }
  // Each member with the field name its type error gives; the first error wins.
  base::Status st;
  const auto read = [&](std::string_view key, std::string_view field, auto& out) {
    json* m = st ? const_cast<json*>(jsonio::Member(std::as_const(v), key)) : nullptr;
    if (m == nullptr) return;
    using T = std::remove_reference_t<decltype(out)>;
    if constexpr (std::is_same_v<T, std::string>) {
      if (m->is_string()) {
        out = std::move(m->get_ref<std::string&>());
      } else {
        st = jsonio::GetString(*m, out, field);
      }
    } else if constexpr (std::is_same_v<T, bool>) {
      st = jsonio::GetBool(*m, out, field);
    } else {
      st = jsonio::GetInt64(*m, out, field);
    }
  };
  read("hash", "wikiDeployManifestPage.pages.hash", e.Hash);
  read("remote_hash", "wikiDeployManifestPage.pages.remote_hash", e.RemoteHash);
  read("sent_hash", "wikiDeployManifestPage.pages.sent_hash", e.SentHash);
  read("last_seen_hash", "wikiDeployManifestPage.pages.last_seen_hash", e.LastSeenHash);
  read("archived_hash", "wikiDeployManifestPage.pages.archived_hash", e.ArchivedHash);
  read("title", "wikiDeployManifestPage.pages.title", e.Title);
  read("topic_title", "wikiDeployManifestPage.pages.topic_title", e.TopicTitle);
  read("namespace", "wikiDeployManifestPage.pages.namespace", e.Namespace);
  read("stale", "wikiDeployManifestPage.pages.stale", e.Stale);
  read("source_content_synced", "wikiDeployManifestPage.pages.source_content_synced", e.SourceContentSynced);
  read("tid", "wikiDeployManifestPage.pages.tid", e.TID);
  read("pid", "wikiDeployManifestPage.pages.pid", e.PID);
  read("cid", "wikiDeployManifestPage.pages.cid", e.CID);
  return st;
}

// The entries that did not decode, by page id, with their errors: each is
// left out alone.
using undecodedEntries = std::vector<std::pair<std::string, std::string>>;

base::Status decodeManifest(std::string_view text, wikiDeployManifest& m, undecodedEntries& undecoded) {
  auto doc = jsonio::Parse(text);
  if (!doc) return Fail(doc.error());
  if (doc->is_null()) return {};
  if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "topdata.wikiDeployManifest"));
  if (const json* v = jsonio::Member(*doc, "version")) {
    std::string version;
    if (auto st = jsonio::GetString(*v, version, "wikiDeployManifest.version"); !st) return st;
    m.Version = std::move(version);
  }
  auto* pages = const_cast<json*>(jsonio::Member(std::as_const(*doc), "pages"));
  if (pages == nullptr || pages->is_null()) return {};
  if (!pages->is_object()) {
    return Fail(jsonio::TypeError(jsonio::KindWord(*pages), "map[string]topdata.wikiDeployManifestPage",
                                  "wikiDeployManifest.pages"));
  }
  for (auto& [id, v] : pages->items()) {
    wikiDeployManifestPage entry;
    if (auto st = decodeEntry(v, entry); !st) {
      undecoded.emplace_back(id, st.error().text());
      continue;
    }
    v = nullptr;  // freed while still in the cache
    // The tree yields its members in the map's own order.
    m.Pages.insert_or_assign(m.Pages.end(), id, std::move(entry));
  }
  return {};
}

void writeEntry(jsonio::Writer& w, const wikiDeployManifestPage& e) {
  w.BeginObject();
  w.Key("hash");
  w.String(e.Hash);
  for (auto [key, v] : {std::pair{"remote_hash", &e.RemoteHash}, std::pair{"sent_hash", &e.SentHash},
                        std::pair{"last_seen_hash", &e.LastSeenHash},
                        std::pair{"archived_hash", &e.ArchivedHash}, std::pair{"title", &e.Title},
                        std::pair{"topic_title", &e.TopicTitle}, std::pair{"namespace", &e.Namespace}}) {
    if (v->empty()) continue;
    w.Key(key);
    w.String(*v);
  }
  for (auto [key, v] : {std::pair{"stale", e.Stale}, std::pair{"source_content_synced", e.SourceContentSynced}}) {
    if (!v) continue;
    w.Key(key);
    w.Bool(true);
  }
  for (auto [key, v] : {std::pair{"tid", e.TID}, std::pair{"pid", e.PID}, std::pair{"cid", e.CID}}) {
    if (v == 0) continue;
    w.Key(key);
    w.Int(v);
  }
  w.EndObject();
}

}  // namespace

bool isDir(const std::string& p) {
  auto info = base::Stat(p);
  return info && info->is_dir();
}

base::Result<std::unordered_map<std::string, deployPageIndexEntry>> loadDeployPageIndex(std::string_view indexPath) {
  auto text = base::ReadFile(std::string(indexPath));
  if (!text) {
    if (base::IsNotExist(text.error())) return std::unordered_map<std::string, deployPageIndexEntry>{};
    return Fail(Errorf("read wiki page index: %w", text.error()));
  }
  auto doc = jsonio::ParseOrdered(*text);
  if (!doc) return Fail(Errorf("parse wiki page index: %w", doc.error()));
  auto index = decodePageIndex(*doc);
  if (!index) return Fail(Errorf("parse wiki page index: %w", index.error()));
  return index;
}

base::Result<std::map<std::string, wikiDeployPage>> collectLocalPages(const std::string& pagesDir,
                                                                      std::string_view pageIndexPath,
                                                                      const std::vector<std::string>& namespaces,
                                                                      std::vector<base::FileRead>* readFiles) {
  const std::set<std::string, std::less<>> wanted(namespaces.begin(), namespaces.end());
  auto index = loadDeployPageIndex(base::TrimSpace(pageIndexPath));
  if (!index) return Fail(index.error());

  // The page files in walk order, each with the id its path gives; a walk
  // failure ends the list.
  struct pageFile {
    std::string path;
    std::string id;
  };
  std::vector<pageFile> files;
  base::Status walked;
  const auto visit = [&](const std::string& p, const base::DirEntry* entry, const base::Error* err) -> base::Status {
    if (err != nullptr) return Fail(*err);
    if (entry == nullptr || entry->is_dir()) return {};
    const std::string ext = path::Ext(p);
    if (ext != ".md" && ext != ".html") return {};
    auto rel = path::Rel(pagesDir, p);
    if (!rel) return Fail(rel.error());
    std::string id = rel->substr(0, rel->size() - ext.size());
    std::replace(id.begin(), id.end(), '/', ':');
    if (!wanted.contains(wikiPageNamespace(id))) return {};
    files.push_back({p, std::move(id)});
    return {};
  };
  for (const auto& ns : namespaces) {
    const std::string dir = path::Join(pagesDir, ns);
    if (!isDir(dir)) continue;
    walked = base::Walk(dir, visit);
    if (!walked) break;
  }

  // Each file read and hashed on the file workers; a page of an unwanted
  // namespace by its marker stays empty.
  std::vector<base::Result<std::optional<wikiDeployPage>>> read(files.size());
  std::vector<std::optional<base::FileID>> ids(files.size());
  base::RunPool(files.size(), base::FileWorkers(), [&](size_t i) {
    base::FileInfo info;
    auto content = base::ReadFile(files[i].path, &info);
    if (!content) {
      read[i] = Fail(content.error());
      return;
    }
    ids[i] = info.id;
    std::string id = std::move(files[i].id);
    if (std::string marked = extractWikiPageID(*content); !marked.empty()) {
      if (!wanted.contains(wikiPageNamespace(marked))) {
        read[i] = std::nullopt;
        return;
      }
      id = std::move(marked);
    }
    const auto ie = index->find(id);
    const deployPageIndexEntry* from = ie == index->end() ? nullptr : &ie->second;
    wikiDeployPage page;
    page.PublicPath = extractWikiPagePublicPath(*content);
    if (page.PublicPath.empty() && from != nullptr) page.PublicPath = from->PublicPath;
    if (from != nullptr) page.Title = std::string(base::TrimSpace(from->Title));
    if (page.Title.empty()) page.Title = extractPageTitle(*content, id);
    page.Namespace = std::string(wikiPageNamespace(id));
    page.Hash = computeManagedHash(*content);
    page.Content = std::move(*content);
    page.PageID = std::move(id);
    read[i] = std::move(page);
  });

  if (readFiles != nullptr) {
    for (size_t i = 0; i < files.size(); ++i) readFiles->push_back({"wiki page", files[i].path, ids[i]});
  }

  // Filed in walk order (a later file of the same id wins); the first
  // failure in that order, a walk's after every file listed before it.
  std::map<std::string, wikiDeployPage> pages;
  for (auto& r : read) {
    if (!r) return Fail(r.error());
    if (!r->has_value()) continue;
    std::string id = (*r)->PageID;
    pages.insert_or_assign(std::move(id), std::move(**r));
  }
  if (!walked) return Fail(walked.error());
  return pages;
}

base::Result<loadedDeployManifest> loadDeployManifest(const std::string& manifestPath, bool named) {
  loadedDeployManifest out;
  auto text = base::ReadFile(manifestPath);
  if (!text) {
    if (base::IsNotExist(text.error())) return out;
    // Unreadable is not "nothing deployed": going on would re-adopt or
    // re-create every page.
    return Fail(Errorf("read wiki deploy manifest %s: %w", manifestPath, text.error()));
  }
  undecodedEntries undecoded;
  if (named && !base::IsBlank(*text)) {
    // A file the user named is replaced only when it is a deploy manifest
    // (nothing but "version" and "pages"): any other file there is theirs.
    base::Status st = decodeManifest(*text, out.Manifest, undecoded);
    if (auto doc = jsonio::Parse(*text); st && doc && doc->is_object()) {
      for (auto it = doc->begin(); it != doc->end(); ++it) {
        if (it.key() != "version" && it.key() != "pages") {
          st = Fail(Errorf("unknown member %q", it.key()));
          break;
        }
      }
    }
    if (!st) {
      return Fail(Errorf("wiki deploy manifest %s is no wiki deploy manifest (%s); refusing to replace it",
                         manifestPath, st.error().text()));
    }
  } else if (auto st = decodeManifest(*text, out.Manifest, undecoded); !st) {
    // A broken file: start afresh and let adoption find the topics again.
    out.Manifest = wikiDeployManifest{};
    out.Warnings.push_back(base::Sprintf("warning: ignoring undecodable wiki deploy manifest %s: %s", manifestPath,
                                         st.error().text()));
    return out;
  }
  // A manifest of another version is read as this one (its entries are
  // the same records), but not without a word.
  if (const std::string& v = out.Manifest.Version; v != kWikiDeployManifestVersion) {
    out.Warnings.push_back(base::Sprintf("warning: wiki deploy manifest %s has version %q, not %q; it is read as "
                                         "%q and rewritten so",
                                         manifestPath, v, kWikiDeployManifestVersion, kWikiDeployManifestVersion));
    out.Manifest.Version = std::string(kWikiDeployManifestVersion);
  }
  // One entry that does not decode is that page's alone: the others still
  // judge drift and map their topics.
  for (const auto& [id, why] : undecoded) {
    out.Warnings.push_back(base::Sprintf("warning: ignoring undecodable entry %q of wiki deploy manifest %s: %s", id,
                                         manifestPath, why));
  }
  return out;
}

std::string encodeDeployManifest(const std::map<std::string, wikiDeployManifestPage>& entries) {
  std::string out;
  out.reserve(64 + entries.size() * 320);
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("version");
  w.String(kWikiDeployManifestVersion);
  w.Key("pages");
  w.BeginObject();
  for (const auto& [id, e] : entries) {
    w.Key(id);
    writeEntry(w, e);
  }
  w.EndObject();
  w.EndObject();
  out += '\n';
  return out;
}

base::Status saveDeployManifest(const std::string& manifestPath,
                                const std::map<std::string, wikiDeployManifestPage>& entries, mode_t mode) {
  if (auto st = base::MkdirAll(path::Dir(manifestPath), 0755); !st) return st;
  // Replaced whole: a crash mid-write must not leave a torn file that the
  // next run would read as "nothing deployed".
  return base::WriteFileAtomic(manifestPath, encodeDeployManifest(entries), mode);
}

const base::Error& errReadBack() {
  static const base::Error e = base::Error::New("a written post was not read back");
  return e;
}

base::Status recordRemoteHash(std::map<std::string, wikiDeployManifestPage>& entries, const std::string& pageID,
                              int64_t tid, int64_t pid, const nodeBBClient& client, std::string_view sent,
                              std::string_view before, std::string_view answered,
                              std::vector<storedOwnForm>* ownForms) {
  const auto readBackFailure = [](const base::Error& err, std::optional<base::Error> cause = std::nullopt) {
    std::vector<base::Error> causes;
    if (cause) causes.push_back(*cause);
    causes.push_back(errReadBack());
    return Fail(base::Error::Wrapping(err.text(), std::move(causes)));
  };
  auto post = client.getPost(pid);
  if (!post) {
    return readBackFailure(Errorf("deploy wiki page %q: read back NodeBB post %d: %w", pageID, pid, post.error()),
                           post.error());
  }
  wikiDeployManifestPage& entry = entries[pageID];
  if (tid != 0 && post->TID != 0 && post->TID != tid) {
    // Writing through this mapping would change another topic's post.
    entry.TID = 0;
    entry.PID = 0;
    return Fail(Errorf("deploy wiki page %q: NodeBB post %d belongs to topic %d, not to topic %d", pageID, pid,
                       post->TID, tid));
  }
  // The effective content (the source when NodeBB sends it) is compared in
  // the forms a forum may lawfully store the same text in.
  const std::string remote = computeManagedHash(post->Content);
  const bool held = sameManagedRegion(post->Content, sent);
  // A post that holds what it held before the write: the forum did not
  // make it (whatever its answer said), and it is sent again.
  const bool unmade = !before.empty() && before == remote;
  // Whether the forum was seen storing this page in a form of its own.
  const bool knownForm = !entry.SentHash.empty();
  // Done means the forum holds it: an answer that said yes to a write it
  // did not make leaves the page to be sent again. The hash of what the
  // forum holds is recorded: the next run judges drift against it.
  entry.RemoteHash = remote;
  entry.SentHash.clear();
  if (held) return {};
  const std::string sentHash = computeManagedHash(sent);
  if (ownForms != nullptr && answered.empty() && !unmade && comparablePost(*post) &&
      sameInForumForm(sent, post->Content)) {
    // The forum keeps what was sent in markup of its own (<b> as <strong>,
    // attributes added to links, a <p> around loose text): the page is
    // there, and the pair of hashes tells the next run that the post holds
    // the forum's form of it.
    entry.SentHash = sentHash;
    const managedDifference differs = firstManagedDifference(sent, post->Content);
    ownForms->push_back({.PageID = pageID,
                         .PID = pid,
                         .Known = knownForm,
                         .Detail = base::Sprintf("NodeBB post %d (managed hash %s, sent %s); the managed region first "
                                                 "differs at\n  sent:   %q\n  stored: %q",
                                                 pid, remote, sentHash, differs.Sent, differs.Stored)});
    return {};
  }
  entry.SourceContentSynced = false;
  const std::string refused = answered.empty() ? "" : base::Sprintf("; the forum answered the write with %s", answered);
  if (!comparablePost(*post)) {
    return readBackFailure(Errorf(
        "deploy wiki page %q: NodeBB post %d cannot be read back: the forum sends no source content and its content "
        "lacks the markers that were sent; no deploy writes over it again%s",
        pageID, pid, refused));
  }
  if (!answered.empty()) {
    return readBackFailure(Errorf("deploy wiki page %q: NodeBB post %d does not hold what was sent: the forum "
                                  "answered the write with %s, and the post read back holds managed hash %s (sent %s)",
                                  pageID, pid, answered, remote, sentHash));
  }
  // What the forum did with the write, as far as the read-back shows.
  const std::string what =
      unmade
          ? base::Sprintf("read back, it holds what it held before the write (managed hash %s, sent %s): the forum "
                          "did not make the write, or it changed what was stored as it did before",
                          remote, sentHash)
          : base::Sprintf("the forum changed what was stored (managed hash %s, sent %s)", remote, sentHash);
  const managedDifference differs = firstManagedDifference(sent, post->Content);
  return readBackFailure(Errorf("deploy wiki page %q: NodeBB post %d does not hold what was sent: %s; the managed "
                                "region first differs at\n  sent:   %q\n  stored: %q",
                                pageID, pid, what, differs.Sent, differs.Stored));
}

std::string summarizeDriftedPages(const std::vector<std::string>& ids) {
  constexpr size_t kShown = 10;
  if (ids.size() <= kShown) return base::JoinStrings(ids, ", ");
  const std::vector<std::string> shown(ids.begin(), ids.begin() + kShown);
  return base::Sprintf("%s and %d more", base::JoinStrings(shown, ", "), ids.size() - kShown);
}

}  // namespace kilncraft::wikideploy
