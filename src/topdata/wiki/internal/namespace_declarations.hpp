// The wiki namespace declarations that the wiki build and the deployer both
// load.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/fields.hpp"
#include "project/project_fwd.hpp"

namespace kilncraft::topdata {

// One declaration of the wiki namespaces file.
struct wikiNamespaceDeclaration {
  static constexpr std::string_view kTypeName = "topdata.wikiNamespaceDeclaration";
  std::string ID;
  std::string Title;
  std::string CanonicalPath;
  std::string CategoryEnv;
  std::string PageTitle;
  std::vector<std::string> Tags;
  std::string EditPolicy;
};

template <class V, base::RecordOf<wikiNamespaceDeclaration> R>
void Fields(V& v, R& r) {
  v("id", r.ID);
  v("title", r.Title);
  v("canonical_path", r.CanonicalPath);
  v("category_env", r.CategoryEnv);
  v("page_title", r.PageTitle);
  v("tags", r.Tags);
  v("edit_policy", r.EditPolicy);
}

struct wikiNamespacesDocument {
  static constexpr std::string_view kTypeName = "topdata.wikiNamespacesDocument";
  std::vector<wikiNamespaceDeclaration> Namespaces;
};

template <class V, base::RecordOf<wikiNamespacesDocument> R>
void Fields(V& v, R& r) {
  v("namespaces", r.Namespaces);
}

// The declarations of the project's namespaces file (topdata.wiki
// namespaces_file under the wiki source directory), in file order, each
// normalised (normalizedWikiNamespaceDeclaration); an empty list when the
// file does not exist. Errors: "read wiki namespaces: %w", "parse wiki
// namespaces: %w", and the first failing declaration's check.
base::Result<std::vector<wikiNamespaceDeclaration>> loadWikiNamespaceDeclarations(const project::Project& proj);

// A declaration as the wiki build and the deployer read it: the name of its
// category variable trimmed once. Everything else stays as written: the
// page paths trim the id, title and path where they map them, the deployer
// collects and maps the id as written, and messages quote them.
wikiNamespaceDeclaration normalizedWikiNamespaceDeclaration(wikiNamespaceDeclaration decl);

// Checks that the declaration's title and canonical path can begin public
// page paths.
base::Status validateWikiNamespaceDeclarationPath(const wikiNamespaceDeclaration& decl);

}  // namespace kilncraft::topdata
