/*
 * Translates between row keys, page ids, file paths and public wiki paths. A row key becomes a
 * page id through a fixed namespace table, and the id then yields a file path spelled from the id
 * alone or one built from its namespace and the page title. Public paths split titles the same way
 * but take their first segment from the context's declarations. The loader at the end reads the
 * declarations file only to check it.
 */
#include "topdata/wiki/internal/page_paths.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "topdata/wiki/internal/context.hpp"
#include "topdata/wiki/wiki.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::topdata {

namespace {

// Dataset namespace -> page namespace, for the datasets with pages.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPageNamespaces{{
    {"feat", "feat"},
    {"classes", "classes"},
    {"skills", "skills"},
    {"spells", "spells"},
    {"baseitems", "itemtypes"},
    {"racialtypes", "races"},
}};

// The page path declarations file. Only the retired slug overrides are
// described; every other key is ignored.
struct wikiSlugOverride {
  static constexpr std::string_view kTypeName = "topdata.wikiSlugOverride";
  std::string PageID;
  std::string Slug;
};

template <class V, base::RecordOf<wikiSlugOverride> R>
void Fields(V& v, R& r) {
  v("page_id", r.PageID);
  v("slug", r.Slug);
}

struct wikiPagePathsConfig {
  static constexpr std::string_view kTypeName = "topdata.wikiPagePathsConfig";
  std::vector<wikiSlugOverride> SlugOverrides;
};

template <class V, base::RecordOf<wikiPagePathsConfig> R>
void Fields(V& v, R& r) {
  v("slug_overrides", r.SlugOverrides);
}

// Mirrors the file's nesting: a top-level page_paths mapping whose slug_overrides list holds the
// entries.
struct wikiPagePathsDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiPagePathsDocument";
  wikiPagePathsConfig PagePaths;
};

template <class V, base::RecordOf<wikiPagePathsDocument> R>
void Fields(V& v, R& r) {
  v("page_paths", r.PagePaths);
}

// `from` is a set of single characters, not a substring, so the length never changes.
std::string replaceChars(std::string_view s, std::string_view from, char to) {
  std::string out(s);
  for (char& c : out) {
    if (from.find(c) != std::string_view::npos) c = to;
  }
  return out;
}

// "/" as the platform's separator (the same on every platform we build for).
std::string platformSeparators(std::string s) { return s; }

// Entries with a blank id or text are skipped, so a later blank one does not erase an earlier
// value; among filled duplicates the last wins.
std::map<std::string, std::string> declaredTexts(const std::vector<wikiNamespaceDeclaration>& decls,
                                                 std::string wikiNamespaceDeclaration::*field) {
  std::map<std::string, std::string> out;
  for (const auto& decl : decls) {
    const std::string_view id = base::TrimSpace(decl.ID);
    const std::string_view text = base::TrimSpace(decl.*field);
    if (id.empty() || text.empty()) continue;
    out[std::string(id)] = std::string(text);
  }
  return out;
}

// The pointer refers into `m` and lasts only as long as that entry.
const std::string* declared(const std::map<std::string, std::string>& m, std::string_view ns) {
  auto it = m.find(std::string(ns));
  if (it == m.end() || base::IsBlank(it->second)) return nullptr;
  return &it->second;
}

}  // namespace

// Only the first colon separates the dataset: "baseitems:a/b" gives "itemtypes:a_b". Slashes in
// the rest become "_" because wikiPageIDToRelPath would otherwise turn them into folders. A key
// without a colon or with an unlisted dataset gives "".
std::string wikiPageIDForKey(std::string_view key) {
  const size_t colon = key.find(':');
  if (key.empty() || colon == std::string_view::npos) return "";
  const std::string_view dataset = key.substr(0, colon);
  for (const auto& [ds, ns] : kPageNamespaces) {
    if (ds == dataset) return std::string(ns) + ":" + replaceChars(key.substr(colon + 1), "/\\", '_');
  }
  return "";
}

// Blank pieces are dropped, so "A:: ::B" gives "A" and "B", and a blank title gives no parts.
std::vector<std::string> wikiTitlePathParts(std::string_view title) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t sep = title.find("::", start);
    const std::string_view piece =
        base::TrimSpace(title.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (!piece.empty()) parts.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    start = sep + 2;
  }
  return parts;
}

std::string publicWikiPath(const wikiContext* ctx, std::string_view ns, std::string_view title) {
  std::string segment = canonicalWikiSegment(namespaceTitle(ns));
  if (ctx != nullptr) {
    // A declared path beats a declared title, and both beat the built-in one. The path is only
    // trimmed, so it may hold slashes of its own, while a title is made into a segment.
    if (const std::string* path = declared(ctx->namespacePaths, ns)) {
      segment = std::string(base::TrimSpace(*path));
    } else if (const std::string* t = declared(ctx->namespaceTitles, ns)) {
      segment = canonicalWikiSegment(*t);
    }
  }
  const std::string rest = canonicalWikiPath(wikiTitlePathParts(title));
  if (segment.empty()) return rest;
  if (rest.empty()) return segment;
  return segment + "/" + rest;
}

// wikiPageMarksItsOwn accepts a page only at this path or at wikiPageIDToRelPath's, so changing
// either spelling stops it recognising pages already written.
std::string wikiPageOutputRelPath(std::string_view pageID, std::string_view title) {
  std::string_view first = wikiPageNamespace(pageID);
  first = base::TrimSpace(first);
  std::vector<std::string> parts{first.empty() ? std::string("page") : std::string(first)};
  for (auto& p : wikiTitlePathParts(title)) parts.push_back(std::move(p));
  const std::string path = canonicalWikiPath(parts);
  if (path.empty()) return wikiPageIDToRelPath(pageID);
  return platformSeparators(path + ".html");
}

std::string wikiPageIDToRelPath(std::string_view pageID) {
  return platformSeparators(replaceChars(pageID, ":", '/') + ".html");
}

// Undoes wikiPageIDToRelPath and also accepts a longer path: "out/pages/feat/dodge.html" gives
// "feat:dodge".
std::string wikiRelPathToPageID(std::string_view path) {
  std::string p = replaceChars(path, "\\", '/');
  if (p.ends_with(".md")) p.resize(p.size() - 3);
  if (p.ends_with(".html")) p.resize(p.size() - 5);
  // Backslashes are already slashes here, so either style matches. The last "/pages/" counts, and
  // a path that merely starts with "pages/" keeps that part.
  if (const size_t at = p.rfind("/pages/"); at != std::string::npos) p.erase(0, at + 7);
  return replaceChars(p, "/", ':');
}

std::map<std::string, std::string> wikiNamespaceTitles(const std::vector<wikiNamespaceDeclaration>& decls) {
  return declaredTexts(decls, &wikiNamespaceDeclaration::Title);
}

std::map<std::string, std::string> wikiNamespacePaths(const std::vector<wikiNamespaceDeclaration>& decls) {
  return declaredTexts(decls, &wikiNamespaceDeclaration::CanonicalPath);
}

// A missing file is no error. Success always yields an empty map, so what matters to a caller is
// the failure on unreadable, undecodable or retired content.
base::Result<std::map<std::string, std::string>> loadWikiPagePathDeclarations(const std::string& path) {
  auto data = base::ReadFile(path);
  if (!data) {
    if (base::IsNotExist(data.error())) return std::map<std::string, std::string>{};
    return base::Fail(data.error());
  }
  wikiPagePathsDocument doc;
  if (auto st = yamlio::DecodeDocumentIfAny(*data, doc, yamlio::Mode::Lenient); !st) {
    return base::Fail(base::Errorf("parse wiki page paths %s: %w", path, st.error()));
  }
  // An empty slug_overrides list still passes; one entry is enough to fail the load.
  if (!doc.PagePaths.SlugOverrides.empty()) {
    return base::Fail(base::Sprintf(
        "parse wiki page paths %s: page_paths.slug_overrides is retired; generated public wiki paths are "
        "title-derived",
        path));
  }
  return std::map<std::string, std::string>{};
}

}  // namespace kilncraft::topdata
