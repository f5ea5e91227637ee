// The manual sections file, the page index and the wiki state file.
#include <algorithm>
#include <array>
#include <optional>
#include <functional>
#include <initializer_list>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/html.hpp"
#include "base/key_table.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/workpool.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/events.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "project/project.hpp"
#include "topdata/core/output_guards.hpp"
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

// Writes the JSON text through the atomic replacement in `root`, mode 0644
// (its folder made when missing), replacing only a file that `replaces`
// takes for this output.
base::Status writeJSONFile(const base::HeldDir& root, const std::string& path, std::string text,
                           std::function<base::Status(int, const std::string&)> replaces) {
  text.push_back('\n');
  base::AtomicOptions options;
  options.replaces_only = std::move(replaces);
  return root.WriteAtomic(path, text, options);
}

// The folder of `path`, made when missing and held, for the writers handed a
// path only.
base::Result<base::HeldDir> holdFolderOf(const std::string& path) {
  return base::HeldDir::Open(base::path::Dir(path), "", {.create = true});
}

// The JSON object of a wiki record: every key one of `keys`, and each of
// them there. What tells a file the wiki build wrote from another JSON file
// (a settings file holds other keys).
// Whether `doc` is a JSON object of exactly the keys `keys`.
base::Status wikiRecordKeys(const nlohmann::json& doc, std::initializer_list<std::string_view> keys) {
  if (!doc.is_object()) return base::Fail(base::Errorf("it holds a JSON %s, not an object", jsonio::KindWord(doc)));
  for (const auto& [key, value] : doc.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return base::Fail(base::Errorf("it holds the key %q", key));
    }
  }
  for (std::string_view key : keys) {
    if (!doc.contains(key)) return base::Fail(base::Errorf("it has no key %q", key));
  }
  return {};
}

base::Result<nlohmann::json> wikiRecordObject(std::string_view text, std::initializer_list<std::string_view> keys) {
  auto doc = jsonio::Parse(text);
  if (!doc) return base::Fail(doc.error());
  if (auto st = wikiRecordKeys(*doc, keys); !st) return base::Fail(st.error());
  return doc;
}

// The keys of a page index entry; the reader keeps three of them.
constexpr std::array<std::string_view, 10> kPageEntryKeys = {
    "page_id", "namespace", "source_dataset", "source_key", "title",
    "public_path", "hash", "output_path", "edit_policy", "stale_policy"};
constexpr int kPageIDKey = 0, kHashKey = 6, kOutputPathKey = 7;

// Whether `doc` is a page index: its keys, the kinds of its values and of
// the entries' (isWikiPageIndex).
base::Status wikiPageIndexShape(const nlohmann::json& doc) {
  if (auto st = wikiRecordKeys(doc, {"version", "pages"}); !st) return st;
  const nlohmann::json& pages = doc["pages"];
  if (!doc["version"].is_string() || !(pages.is_null() || pages.is_array())) {
    return base::Fail(base::Error::New("its version or pages are of another kind"));
  }
  if (pages.is_null()) return {};
  for (const nlohmann::json& entry : pages) {
    if (!entry.is_object()) return base::Fail(base::Error::New("a page entry is no object"));
    for (const auto& [key, value] : entry.items()) {
      if (std::find(kPageEntryKeys.begin(), kPageEntryKeys.end(), key) == kPageEntryKeys.end() ||
          !value.is_string()) {
        return base::Fail(base::Errorf("a page entry holds the key %q", key));
      }
    }
  }
  return {};
}

// A page index read as it streams past, without building its tree: the
// usual file (each key once, every value of its kind) is taken, and listed
// when `listing` is given; anything else is `odd`, for wikiPageIndexShape
// to judge and name on the tree. What it takes, wikiPageIndexShape takes.
class pageIndexReader {
 public:
  explicit pageIndexReader(std::vector<wikiIndexedPage>* listing) : listing_(listing) {}

  // Whether the text read was a page index of the usual form.
  bool taken() const { return !odd_ && depth_ == 0 && seen_ == (kVersion | kPages | kClosed); }

  void BeginObject() {
    if (depth_ == 0 && seen_ == 0) {
      ++depth_;
      return;
    }
    if (depth_ == 2 && in_pages_) {
      ++depth_;
      keys_ = 0;
      if (listing_ != nullptr) listing_->emplace_back();
      return;
    }
    container();
  }
  void EndObject() {
    if (depth_ == 1) seen_ |= kClosed;
    --depth_;
  }
  void BeginArray() {
    if (depth_ == 1 && key_ == kPages && !in_pages_) {
      in_pages_ = true;
      ++depth_;
      return;
    }
    container();
  }
  void EndArray() {
    in_pages_ = false;
    --depth_;
  }
  void Key(std::string_view key) {
    if (depth_ == 1) {
      key_ = key == "version" ? kVersion : key == "pages" ? kPages : 0;
      if (key_ == 0 || (seen_ & key_) != 0) odd_ = true;
      seen_ |= key_;
      return;
    }
    if (depth_ != 3) return;
    field_ = -1;
    for (size_t i = 0; i < kPageEntryKeys.size(); ++i) {
      if (key == kPageEntryKeys[i]) field_ = static_cast<int>(i);
    }
    if (field_ < 0 || (keys_ & (1u << field_)) != 0) {
      odd_ = true;
      return;
    }
    keys_ |= 1u << field_;
  }
  void String(std::string_view text) {
    if (depth_ == 1) {
      if (key_ != kVersion) odd_ = true;
      return;
    }
    if (depth_ != 3 || field_ < 0) {
      odd_ = true;
      return;
    }
    if (listing_ == nullptr || listing_->empty()) return;
    wikiIndexedPage& page = listing_->back();
    if (field_ == kOutputPathKey) page.outputPath = text;
    if (field_ == kPageIDKey) page.pageID = text;
    if (field_ == kHashKey) page.hash = text;
  }
  void Null() {
    if (depth_ != 1 || key_ != kPages) odd_ = true;
  }
  void Number(std::string_view) { odd_ = true; }
  void Bool(bool) { odd_ = true; }

 private:
  static constexpr unsigned kVersion = 1, kPages = 2, kClosed = 4;

  // A container where the usual file has none.
  void container() {
    odd_ = true;
    ++depth_;
  }

  std::vector<wikiIndexedPage>* listing_;
  int depth_ = 0;
  unsigned seen_ = 0;  // kVersion, kPages (keys met), kClosed (the object ended)
  unsigned key_ = 0;   // the key of the top-level value read next
  bool in_pages_ = false;
  unsigned keys_ = 0;  // the keys of the entry read, by their place in kEntryKeys
  int field_ = -1;
  bool odd_ = false;
};

// Whether `text` is a page index of the usual form (pageIndexReader), and
// its entries into `listing` when given.
bool readUsualPageIndex(std::string_view text, std::vector<wikiIndexedPage>* listing) {
  pageIndexReader reader(listing);
  return jsonio::ReadEvents(text, reader) && reader.taken();
}

// The refusal of the file at `path`, which is no `what`, with its hint line.
base::Error wikiRecordRefusal(std::string_view what, const std::string& path, const base::Error& why) {
  return base::Errorf("%w\n%s", base::OutputRefusal(what, path, why), wikiRecordPlaceHint(what));
}

// The replacement test of a wiki record: `is` takes it, or it is one cut
// short (wikiRecordCutShort). Its refusal carries the hint line.
std::function<base::Status(int, const std::string&)> wikiRecordReplacesOnly(std::string what,
                                                                            base::Status (*is)(std::string_view)) {
  auto check = base::ReplacesOnlyText(what, [is](std::string_view text) -> base::Status {
    auto st = is(text);
    if (!st && wikiRecordCutShort(text)) return {};
    return st;
  });
  return [check = std::move(check), hint = wikiRecordPlaceHint(what)](int fd, const std::string& path) {
    auto st = check(fd, path);
    if (st || !st.error().Is(base::ErrOutputRefused())) return st;
    return base::Status(base::Fail(base::Errorf("%w\n%s", st.error(), hint)));
  };
}

}  // namespace

base::Status checkWikiRecordPlaces(const base::HeldDir& topdataBuild, const project::Project& proj) {
  const struct {
    std::string path;
    std::string_view what, step;
  } records[] = {
      {proj.TopDataWikiPageIndexPath(), "wiki page index", "read wiki page index"},
      {proj.TopDataWikiStatePath(), "wiki state", "write wiki state"},
  };
  for (const auto& r : records) {
    if (auto st = refuseIrregularRecord(topdataBuild, r.path, wikiRecordPlaceHint(r.what)); !st) {
      return base::Fail(base::Errorf("%s: %w", r.step, st.error()));
    }
  }
  return {};
}

std::string wikiRecordPlaceHint(std::string_view what) {
  const bool index = what == "wiki page index";
  return base::OutputPlaceHint(index ? "wiki build keeps its page index" : "wiki build keeps its state",
                               "the wiki output folder",
                               index ? "topdata.wiki.page_index_file" : "topdata.wiki.state_file");
}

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
  // Each table holds the number of the first entry (from 1) of each key:
  // flat tables, whose work grows with the entries (a node per key would
  // grow faster than the index once the nodes outgrow the caches).
  const std::vector<wikiPageIndexEntry>& pages = index.Pages;
  base::KeyTable<size_t> byID, byOutput, byPublicKey;
  byID.reserve(pages.size());
  byOutput.reserve(pages.size());
  byPublicKey.reserve(pages.size());
  std::vector<std::string> publicKeys;  // folded public paths, kept in place for the views
  publicKeys.reserve(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const wikiPageIndexEntry& e = pages[i];
    if (size_t& first = byID[e.PageID].second; first != 0) {
      return base::Fail(base::Sprintf("duplicate wiki page-index page_id %q for %s and %s", e.PageID,
                                      pages[first - 1].OutputPath, e.OutputPath));
    } else {
      first = i + 1;
    }
    if (size_t& first = byOutput[e.OutputPath].second; first != 0) {
      return base::Fail(base::Sprintf("duplicate wiki page-index output_path %q for %s and %s", e.OutputPath,
                                      pages[first - 1].PageID, e.PageID));
    } else {
      first = i + 1;
    }
    if (e.PublicPath.empty()) continue;
    std::string& key = publicKeys.emplace_back(canonicalWikiSlashPathFoldedKey(e.PublicPath));
    if (key.empty()) key = e.PublicPath;
    if (size_t& first = byPublicKey[key].second; first != 0) {
      return base::Fail(base::Sprintf("duplicate wiki page-index public_path %q for %s and %s", e.PublicPath,
                                      pages[first - 1].PageID, e.PageID));
    } else {
      first = i + 1;
    }
  }
  return {};
}

base::Status isWikiPageIndex(std::string_view text) {
  if (readUsualPageIndex(text, nullptr)) return {};
  auto doc = jsonio::Parse(text);
  if (!doc) return base::Fail(doc.error());
  return wikiPageIndexShape(*doc);
}

bool wikiRecordCutShort(std::string_view text) {
  // How both records begin, as the build writes them.
  constexpr std::string_view kHead = R"({"version":)";
  size_t matched = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != kHead[matched]) return false;
    if (++matched == kHead.size()) break;
  }
  return !jsonio::Parse(text);
}

base::Result<std::vector<wikiIndexedPage>> wikiPageIndexListing(std::string_view text, const std::string& path,
                                                                std::string* cutShort) {
  std::vector<wikiIndexedPage> out;
  if (base::IsBlank(text)) return out;
  if (readUsualPageIndex(text, &out)) return out;
  out.clear();
  auto doc = jsonio::Parse(text);
  if (!doc) {
    if (!wikiRecordCutShort(text)) return base::Fail(wikiRecordRefusal("wiki page index", path, doc.error()));
    if (cutShort != nullptr) *cutShort = doc.error().text();
    return out;
  }
  if (auto st = wikiPageIndexShape(*doc); !st) {
    return base::Fail(wikiRecordRefusal("wiki page index", path, st.error()));
  }
  const nlohmann::json& pages = (*doc)["pages"];
  if (pages.is_null()) return out;
  out.reserve(pages.size());
  for (const nlohmann::json& entry : pages) {
    const auto field = [&entry](const char* key) {
      const auto it = entry.find(key);
      return it == entry.end() ? std::string() : it->get<std::string>();
    };
    out.push_back({field("output_path"), field("page_id"), field("hash")});
  }
  return out;
}

namespace {

// The index written, with the entries in byte order of page id (no check),
// through the atomic replacement in `root` (mode 0644), replacing only a
// page index. The text goes out in pieces of about kIndexPiece bytes, so
// the memory it takes stays the same whatever the number of pages.
base::Status writeWikiPageIndex(const base::HeldDir& root, const std::string& path, const wikiPageIndex& index) {
  std::vector<const wikiPageIndexEntry*> sorted;
  sorted.reserve(index.Pages.size());
  for (const auto& e : index.Pages) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(),
            [](const wikiPageIndexEntry* a, const wikiPageIndexEntry* b) { return a->PageID < b->PageID; });

  constexpr size_t kIndexPiece = size_t{256} << 10;
  const auto content = [&](int fd, const std::string& tmp) -> base::Status {
    std::string out;
    out.reserve(kIndexPiece + 4096);
    jsonio::Writer w(out, 2);
    const auto flush = [&]() -> base::Status {
      if (auto st = base::WriteFull(fd, tmp, out); !st) return st;
      out.clear();
      return {};
    };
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
        if (out.size() >= kIndexPiece) {
          if (auto st = flush(); !st) return st;
        }
      }
      w.EndArray();
    }
    w.EndObject();
    if (!w.ok()) return base::Fail(base::Errorf("marshal wiki page index: %w", w.status().error()));
    out.push_back('\n');
    return flush();
  };
  base::AtomicOptions options;
  options.replaces_only = wikiPageIndexReplacesOnly();
  if (auto r = root.WriteAtomic(path, content, options); !r) {
    return base::Fail(withRecordHint(r.error().error, wikiRecordPlaceHint("wiki page index")));
  }
  return {};
}

}  // namespace

base::Status saveWikiPageIndex(const std::string& path, const wikiPageIndex& index) {
  // Checked once, before the folder is made.
  if (auto st = validateWikiPageIndex(index); !st) return st;
  auto root = holdFolderOf(path);
  if (!root) return base::Fail(root.error());
  return writeWikiPageIndex(*root, path, index);
}

base::Status saveWikiPageIndex(const base::HeldDir& root, const std::string& path, const wikiPageIndex& index) {
  if (auto st = validateWikiPageIndex(index); !st) return st;
  return writeWikiPageIndex(root, path, index);
}

std::function<base::Status(int, const std::string&)> wikiPageIndexReplacesOnly() {
  return wikiRecordReplacesOnly("wiki page index", isWikiPageIndex);
}

base::Status indexUnregisteredWikiPages(const std::string& wikiRoot, const std::string& pagesDir,
                                        std::string_view stalePolicy, const wikiContext* ctx, wikiPageIndex& index,
                                        const std::string& recordedDir, const wikiKnownPageIDs* known,
                                        const wikiPageFolder* folder) {
  static const wikiContext kEmpty;
  if (ctx == nullptr) ctx = &kEmpty;
  std::optional<wikiPageFolder> opened;
  if (folder == nullptr) {
    auto held = wikiPageFolder::Open(pagesDir, /*create=*/false);
    if (!held) return base::Fail(held.error());
    folder = &opened.emplace(std::move(*held));
  }
  std::unordered_set<std::string> registered;
  registered.reserve(index.Pages.size() * 2);
  for (const auto& e : index.Pages) registered.insert(e.PageID);

  // The page files in walk order.
  struct pageFile {
    std::string path;
    std::string rel;
    base::Status read;
    std::string pageID;
    std::string title;  // title and hash: only for ids not registered before
    std::string hash;
  };
  auto listed = folder->PageFiles();
  if (!listed) return base::Fail(listed.error());
  std::vector<pageFile> files;
  files.reserve(listed->size());
  for (wikiPageFolder::file& f : *listed) {
    if (known != nullptr) {
      auto it = known->find(f.rel);
      if (it != known->end() && registered.contains(it->second)) continue;
    }
    files.push_back({std::move(f.path), std::move(f.rel), {}, {}, {}, {}});
  }

  // The files are read side by side, each dropped once described.
  // Each read holds a folder on the way and the file.
  base::RunPool(files.size(), base::FileWorkersWithin(3), [&](size_t i) {
    pageFile& f = files[i];
    auto content = folder->Read(f.rel);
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
  return {};
}

// ---------------------------------------------------------------- wiki state

base::Status isWikiState(std::string_view text) {
  auto doc = wikiRecordObject(text, {"version", "digest", "pages"});
  if (!doc) return base::Fail(doc.error());
  if (!(*doc)["version"].is_string() || !(*doc)["digest"].is_string() || !(*doc)["pages"].is_number_integer()) {
    return base::Fail(base::Error::New("its version, digest or pages are of another kind"));
  }
  return {};
}

base::Error wikiRecordFailure(std::string_view context, const base::Error& err) {
  if (err.Is(base::ErrOutputRefused())) return err;
  return base::Errorf("%s: %w", context, err);
}

std::function<base::Status(int, const std::string&)> wikiStateReplacesOnly() {
  return wikiRecordReplacesOnly("wiki state", isWikiState);
}

base::Status saveWikiState(const std::string& path, std::string_view version, std::string_view digest,
                           int64_t pages) {
  auto root = holdFolderOf(path);
  if (!root) return base::Fail(base::Errorf("write wiki state: %w", root.error()));
  return saveWikiState(*root, path, version, digest, pages);
}

base::Status saveWikiState(const base::HeldDir& root, const std::string& path, std::string_view version,
                           std::string_view digest, int64_t pages) {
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
  if (auto st = writeJSONFile(root, path, std::move(out), wikiStateReplacesOnly()); !st) {
    return base::Fail(wikiRecordFailure("write wiki state", withRecordHint(st.error(), wikiRecordPlaceHint("wiki state"))));
  }
  return {};
}

}  // namespace kilncraft::topdata
