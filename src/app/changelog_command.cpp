// Changelog command: build-changelog.
#include "app/changelog_command.hpp"

#include <algorithm>

#include "app/commands.hpp"
#include "app/hak_command.hpp"
#include "base/format.hpp"
#include "base/text.hpp"

namespace kilncraft::app {

using base::Errorf;
using base::Fail;

namespace {

constexpr std::string_view kChangelogValueOptions[] = {"--config",       "--output",       "--current-tag",
                                              "--previous-tag", "--api-base-url", "--token"};

std::string* optionField(changelog::ChangelogOptions& o, std::string_view option) {
  if (option == "--config") return &o.ConfigPath;
  if (option == "--output") return &o.OutputPath;
  if (option == "--current-tag") return &o.CurrentTag;
  if (option == "--previous-tag") return &o.PreviousTag;
  if (option == "--api-base-url") return &o.APIBaseURL;
  return &o.Token;
}

}  // namespace

base::Result<changelog::ChangelogOptions> parseBuildChangelogArgs(std::string_view command,
                                                                  const std::vector<std::string>& args) {
  const auto usage = [command] {
    return Fail(Errorf("usage: %s [--config <path>] [--output <path>] [--current-tag <tag>] [--previous-tag <tag>] "
                       "[--api-base-url <url>] [--token <token>]",
                       command));
  };
  changelog::ChangelogOptions out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") return usage();
    if (std::find(std::begin(kChangelogValueOptions), std::end(kChangelogValueOptions), a) !=
        std::end(kChangelogValueOptions)) {
      if (i + 1 >= args.size() || base::TrimSpace(args[i + 1]).empty()) return usage();
      *optionField(out, a) = args[++i];  // as given, blanks included
      continue;
    }
    auto inline_value = matchInlineFlag(a, kChangelogValueOptions);
    if (!inline_value) return Fail(inline_value.error());
    if (!*inline_value) return Fail(Errorf("unknown %s argument %q", command, shownArgument(a)));
    *optionField(out, (*inline_value)->first) = std::move((*inline_value)->second);
  }
  return out;
}

base::Status runBuildChangelog(CommandContext ctx) {
  std::vector<std::string> args;
  if (!ctx.Args.empty()) args.assign(ctx.Args.begin() + 1, ctx.Args.end());
  auto options = parseBuildChangelogArgs("build-changelog", args);
  if (!options) return Fail(options.error());
  options->Root = ctx.WorkDir;
  options->Stdout = ctx.Stdout;
  return changelog::Generate(*options);
}

}  // namespace kilncraft::app
