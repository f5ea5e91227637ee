// The wiki commands (build-wiki and deploy-wiki, also `kilncraft wiki ...`):
// the option parsers, the category mapping readers and the result blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/errors.hpp"
#include "console/console.hpp"
#include "topdata/wiki/wiki.hpp"
#include "wikideploy/wikideploy.hpp"

namespace kilncraft::app {

// The force flag of build-wiki ("--force", repeats harmless). Errors:
// "usage: %s [--force]" for -h and --help, "unknown %s argument %q".
base::Result<bool> parseBuildWikiArgs(std::string_view command, const std::vector<std::string>& args);

// Writes the Build Wiki block.
void emitWikiBuildResult(const console::Console& c, const topdata::WikiBuildResult& r);

// Parses the arguments after the command name, then fills the endpoint,
// token and version from NODEBB_API_ENDPOINT, NODEBB_API_TOKEN and
// GITHUB_REF_NAME of `env` when left empty and adds NODEBB_WIKI_CATEGORIES
// over the --category mappings; the options keep `env` for the category
// variables the wiki namespaces name. `command` names the command in
// messages.
base::Result<wikideploy::WikiDeployOptions> parseDeployWikiArgs(std::string_view command,
                                                             const std::vector<std::string>& args,
                                                             const base::EnvLookup& env);

// Adds one "namespace=cid" mapping.
base::Status parseWikiCategoryArg(std::string_view mapping, std::map<std::string, int64_t>& categories);
// Adds each non-blank item of a comma-separated list; the first error ends
// it, the mappings before it kept.
base::Status parseWikiCategoryList(std::string_view list, std::map<std::string, int64_t>& categories);

// Writes the Deploy Wiki block.
void emitWikiDeployResult(const console::Console& c, const wikideploy::WikiDeployResult& r);

}  // namespace kilncraft::app
