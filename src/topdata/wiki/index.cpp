// The manual sections file, the page index and the wiki state file.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/writer.hpp"
#include "project/project.hpp"
#include "topdata/wiki/internal/outputs.hpp"
#include "topdata/wiki/internal/page_paths.hpp"
#include "topdata/wiki/wiki.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace {

struct wikiManualSectionsDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiManualSectionsDocument";
  std::vector<wikiManualSection> ManualSections;
};

template <class V, base::RecordOf<wikiManualSectionsDocument> R>
void Fields(V& v, R& r) {
  v("manual_sections", r.ManualSections);
}

// The characters that HTML escaping changes: an id holding one is written
// escaped in its markers but compared as it stands, so it could never be
// matched again.
constexpr std::string_view kEscapedIDChars = "&'<>\"";

// Writes the JSON text through the atomic replacement, mode 0644.
base::Status writeJSONFile(const std::string& path, std::string text) {
  text.push_back('\n');
  return base::WriteFileAtomic(path, text, 0644);
}

}  // namespace

// ---------------------------------------------------------------- manual sections

std::vector<wikiManualSection> defaultWikiManualSections() {
  return {
      {"user_top", "UserTopSection", "", "", "<p></p>"},
      {"user_bottom", "UserBottomSection", "", "", "<p></p>"},
  };
}

base::Result<std::vector<wikiManualSection>> loadWikiManualSections(const project::Project& proj) {
  return loadWikiManualSectionsFile(proj.TopDataWikiManualSectionsPath());
}

base::Result<std::vector<wikiManualSection>> loadWikiManualSectionsFile(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return defaultWikiManualSections();
    return base::Fail(base::Errorf("read wiki manual sections %s: %w", path, data.error()));
  }
  wikiManualSectionsDocument doc;
  if (auto st = yamlio::DecodeDocumentIfAny(*data, doc, yamlio::Mode::Lenient); !st) {
    return base::Fail(base::Errorf("parse wiki manual sections %s: %w", path, st.error()));
  }
  std::vector<wikiManualSection> out;
  for (wikiManualSection& section : doc.ManualSections) {
    section.ID = std::string(base::TrimSpace(section.ID));
    if (section.ID.empty()) continue;
    if (section.ID.find_first_of(kEscapedIDChars) != std::string::npos) {
      return base::Fail(base::Sprintf("wiki manual section id %q may not contain & ' < > or \"", section.ID));
    }
    section.Alias = std::string(base::TrimSpace(section.Alias));
    if (section.Alias.empty()) {
      if (section.ID == "user_top") section.Alias = "UserTopSection";
      if (section.ID == "user_bottom") section.Alias = "UserBottomSection";
    }
    if (base::IsBlank(section.InitialHTML)) {
      std::string_view heading = base::TrimSpace(section.Heading);
      if (heading.empty()) heading = section.ID;
      section.InitialHTML = "<h2>" + base::EscapeString(heading) + "</h2><p></p>";
    }
    out.push_back(std::move(section));
  }
  if (out.empty()) return defaultWikiManualSections();
  return out;
}

// ---------------------------------------------------------------- page index

std::string categoryFromWikiNamespace(std::string_view ns) {
  if (ns == "races") return "racialtypes";
  if (ns == "itemtypes") return "baseitems";
  return std::string(ns);
}

std::string wikiEditPolicy(std::string_view ns) {
  return ns == "meta" ? "generated_only" : "preserve_manual_sections";
}

wikiPageIndexEntry newWikiPageIndexEntry(std::string pageID, std::string title, std::string publicPath,
                                         std::string hash, std::string outputPath, std::string stalePolicy) {
  wikiPageIndexEntry e;
  e.Namespace = wikiPageNamespace(pageID);
  e.SourceDataset = categoryFromWikiNamespace(e.Namespace);
  e.EditPolicy = wikiEditPolicy(e.Namespace);
  e.SourceKey = pageID;
  e.PageID = std::move(pageID);
  e.Title = std::move(title);
  e.PublicPath = std::move(publicPath);
  e.Hash = std::move(hash);
  e.OutputPath = std::move(outputPath);
  e.StalePolicy = std::move(stalePolicy);
  return e;
}

std::string wikiIndexOutputPath(const std::string& wikiRoot, const std::string& file) {
  auto rel = base::path::Rel(wikiRoot, file);
  if (!rel) return base::path::ToSlash(base::path::Base(file));
  return base::path::ToSlash(*rel);
}

base::Status validateWikiPageIndex(const wikiPageIndex& index) {
  std::unordered_map<std::string_view, std::string_view> outputByID;    // page id -> output path
  std::unordered_map<std::string_view, std::string_view> idByOutput;    // output path -> page id
  std::unordered_map<std::string, std::string_view> idByPublicKey;      // folded public path -> page id
  outputByID.reserve(index.Pages.size());
  idByOutput.reserve(index.Pages.size());
  idByPublicKey.reserve(index.Pages.size());
  for (const wikiPageIndexEntry& e : index.Pages) {
    if (auto it = outputByID.find(e.PageID); it != outputByID.end()) {
      return base::Fail(
          base::Sprintf("duplicate wiki page-index page_id %q for %s and %s", e.PageID, it->second, e.OutputPath));
    }
    if (auto it = idByOutput.find(e.OutputPath); it != idByOutput.end()) {
      return base::Fail(
          base::Sprintf("duplicate wiki page-index output_path %q for %s and %s", e.OutputPath, it->second, e.PageID));
    }
    if (!e.PublicPath.empty()) {
      std::string key = canonicalWikiSlashPathFoldedKey(e.PublicPath);
      if (key.empty()) key = e.PublicPath;
      auto [it, added] = idByPublicKey.try_emplace(std::move(key), e.PageID);
      if (!added) {
        return base::Fail(base::Sprintf("duplicate wiki page-index public_path %q for %s and %s", e.PublicPath,
                                        it->second, e.PageID));
      }
    }
    outputByID.emplace(e.PageID, e.OutputPath);
    idByOutput.emplace(e.OutputPath, e.PageID);
  }
  return {};
}

base::Status saveWikiPageIndex(const std::string& path, const wikiPageIndex& index) {
  if (auto st = validateWikiPageIndex(index); !st) return st;
  std::vector<const wikiPageIndexEntry*> sorted;
  sorted.reserve(index.Pages.size());
  for (const auto& e : index.Pages) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(),
            [](const wikiPageIndexEntry* a, const wikiPageIndexEntry* b) { return a->PageID < b->PageID; });

  std::string out;
  out.reserve(64 + sorted.size() * 512);
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("version");
  w.String(index.Version);
  w.Key("pages");
  if (sorted.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const wikiPageIndexEntry* e : sorted) {
      w.BeginObject();
      for (const auto& [key, value] : {std::pair<std::string_view, const std::string*>{"page_id", &e->PageID},
                                       {"namespace", &e->Namespace},
                                       {"source_dataset", &e->SourceDataset},
                                       {"source_key", &e->SourceKey},
                                       {"title", &e->Title},
                                       {"public_path", &e->PublicPath},
                                       {"hash", &e->Hash},
                                       {"output_path", &e->OutputPath},
                                       {"edit_policy", &e->EditPolicy},
                                       {"stale_policy", &e->StalePolicy}}) {
        w.Key(key);
        w.String(*value);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  if (!w.ok()) return base::Fail(base::Errorf("marshal wiki page index: %w", w.status().error()));
  if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) return st;
  return writeJSONFile(path, std::move(out));
}

base::Status indexUnregisteredWikiPages(const std::string& wikiRoot, const std::string& pagesDir,
                                        std::string_view stalePolicy, const wikiContext* ctx, wikiPageIndex& index,
                                        const std::string& recordedDir, const wikiKnownPageIDs* known) {
  static const wikiContext kEmpty;
  if (ctx == nullptr) ctx = &kEmpty;
  std::unordered_set<std::string> registered;
  registered.reserve(index.Pages.size() * 2);
  for (const auto& e : index.Pages) registered.insert(e.PageID);

  // The page files in walk order; the walk's own error stands after theirs.
  struct pageFile {
    std::string path;
    std::string rel;
    base::Status read;
    std::string pageID;
    std::string title;  // title and hash: only for ids not registered before
    std::string hash;
  };
  std::vector<pageFile> files;
  const base::Status walked = base::Walk(pagesDir, [&](const std::string& path, const base::DirEntry* entry,
                                                       const base::Error* err) -> base::Status {
    if (err != nullptr) return base::Fail(*err);
    if (entry->is_dir() || base::ToLower(base::path::Ext(path)) != ".html") return {};
    auto rel = base::path::Rel(pagesDir, path);
    if (!rel) return base::Fail(rel.error());
    if (known != nullptr) {
      auto it = known->find(base::path::ToSlash(*rel));
      if (it != known->end() && registered.contains(it->second)) return {};
    }
    files.push_back({path, std::move(*rel), {}, {}, {}, {}});
    return {};
  });

  // The files are read side by side, each dropped once described.
  base::RunPool(files.size(), base::FileWorkers(), [&](size_t i) {
    pageFile& f = files[i];
    auto content = base::ReadFile(f.path);
    if (!content) {
      f.read = base::Fail(content.error());
      return;
    }
    f.pageID = extractWikiPageID(*content);
    if (f.pageID.empty()) {
      std::string slashed = base::path::ToSlash(f.rel);
      slashed.resize(slashed.size() - base::path::Ext(slashed).size());
      std::replace(slashed.begin(), slashed.end(), '/', ':');
      f.pageID = std::move(slashed);
    }
    if (registered.contains(f.pageID)) return;
    f.title = extractHTMLTitle(*content, f.pageID);
    f.hash = computeManagedHash(*content);
  });

  index.Pages.reserve(index.Pages.size() + files.size());
  for (pageFile& f : files) {
    if (!f.read) return f.read;
    if (!registered.insert(f.pageID).second) continue;
    const std::string_view ns = wikiPageNamespace(f.pageID);
    std::string publicPath = publicWikiPath(ctx, ns, f.title);
    const std::string recorded = recordedDir.empty() ? f.path : base::path::Join(recordedDir, f.rel);
    index.Pages.push_back(newWikiPageIndexEntry(std::move(f.pageID), std::move(f.title), std::move(publicPath),
                                                std::move(f.hash), wikiIndexOutputPath(wikiRoot, recorded),
                                                std::string(stalePolicy)));
  }
  return walked;
}

// ---------------------------------------------------------------- wiki state

base::Status saveWikiState(const std::string& path, std::string_view version, std::string_view digest,
                           int64_t pages) {
  std::string out;
  jsonio::Writer w(out, 2);
  w.BeginObject();
  w.Key("version");
  w.String(version);
  w.Key("digest");
  w.String(digest);
  w.Key("pages");
  w.Int(pages);
  w.EndObject();
  if (!w.ok()) return base::Fail(base::Errorf("marshal wiki state: %w", w.status().error()));
  if (auto st = writeJSONFile(path, std::move(out)); !st) return base::Fail(base::Errorf("write wiki state: %w", st.error()));
  return {};
}

}  // namespace kilncraft::topdata
