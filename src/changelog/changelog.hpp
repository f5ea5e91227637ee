// The release changelog: the git history between two release tags as a
// Markdown document, grouped by the categories and sections of
// scripts/changelog.json, with pull requests named by their Gitea author.
//
//   changelog::ChangelogOptions o{.Root = cwd, .CurrentTag = "v2"};
//   if (auto st = changelog::Generate(o); !st) ...   // the document is on std::cout
#pragma once

#include <ostream>
#include <string>

#include "base/env.hpp"
#include "base/errors.hpp"

namespace kilncraft::changelog {

// What one run works on. Root, CurrentTag, PreviousTag and APIBaseURL are
// used trimmed; ConfigPath, OutputPath and Token as given.
struct ChangelogOptions {
  std::string Root;         // repository directory; empty: git's top level of the working directory
  std::string ConfigPath;   // empty: <root>/scripts/changelog.json
  std::string OutputPath;   // empty: the document goes to Stdout
  std::string CurrentTag;   // empty: the tag on the checked-out commit
  std::string PreviousTag;  // empty: the tag created before the current one
  std::string APIBaseURL;   // empty: GITEA_SERVER_URL, else derived from repo_url
  std::string Token;        // blank: GITEA_API_TOKEN, GITEA_TOKEN, DKH_TOOLS_TOKEN
  std::ostream* Stdout = nullptr;  // null: std::cout
  base::EnvLookup Env;             // null: the process environment; read once per run
};

// Renders the whole document, then writes it to Stdout or, atomically, to
// OutputPath (parents created 0755; a new file 0666 less the umask, a
// replaced one keeping its permission bits; a link there is followed and the
// file it leads to replaced). An OutputPath that is a directory, device,
// FIFO or socket is refused before git runs. Any failure writes nothing.
base::Status Generate(const ChangelogOptions& options);

}  // namespace kilncraft::changelog
