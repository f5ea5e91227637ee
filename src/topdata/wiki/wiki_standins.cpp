#include "topdata/wiki/wiki_standins.hpp"

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "topdata/wiki/wiki_native.hpp"
#include "topdata/wiki/wiki_template.hpp"

namespace kilncraft::topdata {

namespace {

// Fails when something exists at `path` ("<what> <path>: <refusal>"), or
// with "read <what> <path>: %w" when the lookup fails otherwise than for a
// missing file.
base::Status refusePresentFile(const std::string& path, std::string_view what, std::string_view refusal) {
  auto info = base::Lstat(path);
  if (info) return base::Fail(base::Errorf("%s %s: %s", what, path, refusal));
  if (base::IsNotExist(info.error())) return {};
  return base::Fail(base::Errorf("read %s %s: %w", what, path, info.error()));
}

}  // namespace

base::Status loadWikiDataProviders(const std::string& path) {
  return refusePresentFile(path, "wiki data providers", "data providers are not available in this build yet");
}

base::Status loadWikiVisibility(wikiContext& ctx, const std::string& path) {
  ctx.visibilityPolicy.reset();
  return refusePresentFile(path, "wiki visibility definitions",
                           "visibility policies are not available in this build yet");
}

base::Result<std::vector<Value::Object>> wikiDataProviderRows(const wikiContext& ctx, std::string_view name,
                                                              const wikiTemplatePage& page) {
  (void)page;
  return base::Fail(base::Errorf("missing wiki data provider %q in %s", name, ctx.wikiDataPath));
}

}  // namespace kilncraft::topdata
