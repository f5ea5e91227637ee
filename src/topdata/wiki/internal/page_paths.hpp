// The three names of a generated wiki page and how they follow from a row
// key and a page title:
//
//   row key        feat:power_attack
//   page id        feat:power_attack            (wikiPageIDForKey)
//   output path    feat/Power_Attack.html       (wikiPageOutputRelPath, below the pages directory)
//   public path    Feats/Power_Attack           (publicWikiPath, where links point)
//
// Only six datasets have pages: feat, classes, skills, spells, baseitems
// (page namespace "itemtypes") and racialtypes ("races"). A title names
// nested pages with "::" ('Weapon Focus :: Longsword'). The namespace
// declarations may give a namespace another public title or path. Pure
// functions, apart from reading the page path declarations file.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/wiki/wiki.hpp"

namespace kilncraft::topdata {

struct wikiContext;

// The page id of a row key: the page namespace of its dataset, ":" and the
// rest of the key with "/" and "\" turned into "_"; "" for an empty key, a
// key without ":" or a dataset without pages.
std::string wikiPageIDForKey(std::string_view key);

// The pieces of `title` between "::" separators, trimmed, empty ones dropped.
std::vector<std::string> wikiTitlePathParts(std::string_view title);

// The public path of a page: the namespace segment (the declared canonical
// path of `ns`, else the canonical segment of its declared title, else of
// its default title), "/" and the canonical path of the title's parts; the
// segment alone for a title that gives nothing. A null context has no
// declarations.
std::string publicWikiPath(const wikiContext* ctx, std::string_view ns, std::string_view title);

// The page file's path relative to the pages directory: the page id's
// namespace ("page" when blank) and the title's parts, canonical, plus
// ".html"; wikiPageIDToRelPath of the id when that is empty. Platform
// separators.
std::string wikiPageOutputRelPath(std::string_view pageID, std::string_view title);

// Every ":" a "/", plus ".html" ('meta:wikistatus' -> 'meta/wikistatus.html').
std::string wikiPageIDToRelPath(std::string_view pageID);

// The page id of a page file path: "\" as "/", one ".md" and then one
// ".html" suffix removed, only what follows the last "/pages/" kept, every
// "/" a ":".
std::string wikiRelPathToPageID(std::string_view path);

// Namespace id -> trimmed title, and -> trimmed canonical path, of the
// declarations where id and that text are both non-blank; a later
// declaration of an id replaces an earlier one.
std::map<std::string, std::string> wikiNamespaceTitles(const std::vector<wikiNamespaceDeclaration>& decls);
std::map<std::string, std::string> wikiNamespacePaths(const std::vector<wikiNamespaceDeclaration>& decls);

// Checks the page path declarations file; the map it gives is always empty
// (public paths follow from titles). A missing file is fine; other read
// errors come back as they are. Errors: "parse wiki page paths %s: %w",
// "parse wiki page paths %s: page_paths.slug_overrides is retired;
// generated public wiki paths are title-derived".
base::Result<std::map<std::string, std::string>> loadWikiPagePathDeclarations(const std::string& path);

}  // namespace kilncraft::topdata
