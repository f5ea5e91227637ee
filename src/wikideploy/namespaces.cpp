// The wiki namespaces file: loading and checking its declarations.
#include <set>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "project/effective.hpp"
#include "project/project.hpp"
#include "wikideploy/page_format.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::wikideploy {

namespace {

std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

std::string wikiNamespacesPath(const project::Project& proj) {
  return base::path::Join(proj.TopDataWikiSourceDir(), proj.EffectiveConfig().TopData.Wiki.NamespacesFile);
}

// Reads, decodes, then checks the declarations in file order; the first one that breaks a rule
// fails the whole load, so a caller gets a list that passed every check or an error.
base::Result<std::vector<wikiNamespaceDeclaration>> loadWikiNamespaceDeclarations(const project::Project& proj) {
  const std::string path = wikiNamespacesPath(proj);
  auto data = base::ReadFile(path);
  if (!data) {
    // A missing file is success with an empty list; a file that is there but cannot be read is an
    // error.
    if (base::IsNotExist(data.error())) return std::vector<wikiNamespaceDeclaration>{};
    return base::Fail(base::Errorf("read wiki namespaces: %w", data.error()));
  }
  auto doc = yamlio::Load(*data);
  if (!doc) return base::Fail(base::Errorf("parse wiki namespaces: %w", doc.error()));
  wikiNamespacesDocument parsed;
  // An empty document is not decoded, and `parsed` keeps its empty list.
  if (!doc->empty()) {
    if (auto st = yamlio::DecodeRecord(*doc->root, parsed, yamlio::Mode::Lenient); !st) {
      return base::Fail(base::Errorf("parse wiki namespaces: %w", st.error()));
    }
  }
  // Ids are compared trimmed, so "items" and " items " count as duplicates. The declaration handed
  // back keeps its ID as written.
  std::set<std::string> seen;
  for (auto& decl : parsed.Namespaces) {
    // Must come before the category_env check: a value of nothing but spaces is trimmed to empty
    // here and so is refused as missing below.
    decl = normalizedWikiNamespaceDeclaration(std::move(decl));
    const std::string id = Trimmed(decl.ID);
    if (id.empty()) return base::Fail("topdata wiki namespace id is required");
    if (!seen.insert(id).second) return base::Fail(base::Sprintf("duplicate topdata wiki namespace id %q", id));
    if (decl.CategoryEnv.empty()) {
      return base::Fail(base::Sprintf("topdata wiki namespace %q category_env is required", id));
    }
    if (auto st = validateWikiNamespaceDeclarationPath(decl); !st) return base::Fail(st.error());
    // An empty policy passes and is returned as it stands; no default is filled in here.
    const std::string policy = Trimmed(decl.EditPolicy);
    if (!policy.empty() && policy != "generated_only" && policy != "preserve_manual_sections") {
      return base::Fail(base::Sprintf("topdata wiki namespace %q edit_policy %q is not supported", id, decl.EditPolicy));
    }
  }
  return std::move(parsed.Namespaces);
}

wikiNamespaceDeclaration normalizedWikiNamespaceDeclaration(wikiNamespaceDeclaration decl) {
  decl.CategoryEnv = Trimmed(decl.CategoryEnv);
  return decl;
}

// The path comes from the first of these that is set: canonical_path, the title, the title made
// from the id. A title is checked for a usable segment even when canonical_path would win over it.
base::Status validateWikiNamespaceDeclarationPath(const wikiNamespaceDeclaration& decl) {
  const std::string id = Trimmed(decl.ID);
  const std::string title = Trimmed(decl.Title);
  const std::string path = Trimmed(decl.CanonicalPath);
  if (!title.empty() && canonicalWikiSegment(title).empty()) {
    return base::Fail(base::Sprintf("topdata wiki namespace %q title %q does not produce a valid canonical segment", id,
                                    title));
  }
  if (!path.empty()) {
    const std::string canonical = canonicalWikiSlashPath(path);
    if (canonical.empty()) {
      return base::Fail(base::Sprintf(
          "topdata wiki namespace %q canonical_path %q does not produce a valid canonical namespace path", id, path));
    }
    // The path is refused, not rewritten, so the file always spells the path in use. The
    // comparison is with the trimmed text, so spaces around it do no harm.
    if (canonical != path) {
      return base::Fail(base::Sprintf("topdata wiki namespace %q canonical_path %q must already be canonical as %q", id,
                                      path, canonical));
    }
    if (isReservedCanonicalWikiFirstSegment(path)) {
      return base::Fail(
          base::Sprintf("topdata wiki namespace %q canonical_path %q uses reserved first segment", id, path));
    }
    return {};
  }
  // Reached only without a canonical_path. The reserved check below is then made on the derived
  // segment, as the path has no other part.
  const std::string segment = canonicalWikiSegment(title.empty() ? namespaceTitle(id) : title);
  if (segment.empty()) {
    return base::Fail(base::Sprintf("topdata wiki namespace %q does not produce a valid canonical namespace path", id));
  }
  if (isReservedCanonicalWikiFirstSegment(segment)) {
    return base::Fail(
        base::Sprintf("topdata wiki namespace %q title %q uses reserved first segment %q", id, title, segment));
  }
  return {};
}

}  // namespace kilncraft::wikideploy
