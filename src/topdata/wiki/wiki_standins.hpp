// The wiki inputs this build serves in their simplest form: data providers
// (the data file) and visibility policies (the visibility file). With none
// of those files the pages are exactly what the full forms give; a present
// file is refused before the pages directory is touched, so a refusal
// leaves the pages as they were.
// Each function keeps the name and the place in the build of its full form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "topdata/value.hpp"

namespace kilncraft::topdata {

struct wikiContext;
struct wikiTemplatePage;

// A loaded visibility policy. This build loads none; a context holding one
// lets `canReferenceWikiKey` alone pick the pages.
struct wikiVisibilityPolicy {};

// No file: no providers. A present file: "wiki data providers %s: data
// providers are not available in this build yet"; another lookup failure:
// "read wiki data providers %s: %w".
base::Status loadWikiDataProviders(const std::string& path);

// No file: no policy (the context keeps none). A present file: "wiki
// visibility definitions %s: visibility policies are not available in this
// build yet"; another lookup failure: "read wiki visibility definitions %s: %w".
base::Status loadWikiVisibility(wikiContext& ctx, const std::string& path);

// The rows of the named data provider for the page. No provider is ever
// loaded: "missing wiki data provider %q in %s" (the name, the data file).
base::Result<std::vector<Value::Object>> wikiDataProviderRows(const wikiContext& ctx, std::string_view name,
                                                              const wikiTemplatePage& page);

}  // namespace kilncraft::topdata
