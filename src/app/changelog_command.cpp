// Changelog command: build-changelog.
#include "app/changelog_command.hpp"

#include "app/commands.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"

namespace kilncraft::app {

using base::Fail;

// The result carries no "usage: " prefix, so the parser below can add it for its error text while
// help shows the bare synopsis.
std::string buildChangelogSynopsis(std::string_view command) {
  return base::Sprintf("%s [--config <path>] [--output <path>] [--current-tag <tag>] "
                       "[--previous-tag <tag>] [--api-base-url <url>] [--token <token>]",
                       command);
}

base::Result<changelog::ChangelogOptions> parseBuildChangelogArgs(std::string_view command,
                                                                  const std::vector<std::string>& args) {
  static constexpr base::LongOption kOptions[] = {{"--config", true},       {"--output", true},
                                                  {"--current-tag", true},  {"--previous-tag", true},
                                                  {"--api-base-url", true}, {"--token", true}};
  const base::LongOptionRules rules{
      .command = std::string(command),
      .usage = "usage: " + buildChangelogSynopsis(command),
      .mask_unknown_value = true,
      .blank_value_is_usage = true,
  };
  changelog::ChangelogOptions out;
  // The callback finds the target field by the option's position in kOptions, so a new option
  // needs its field at the same place in both arrays. "--output" is at index 1 and so lands in
  // OutputPath. A further call for the same option overwrites the earlier value.
  auto st = base::ParseLongOptions(args, kOptions, rules, [&out](std::string_view option, std::string value) {
    // In the order of kOptions.
    std::string* const fields[] = {&out.ConfigPath,  &out.OutputPath, &out.CurrentTag,
                                   &out.PreviousTag, &out.APIBaseURL, &out.Token};
    *fields[base::LongOptionIndex(kOptions, option)] = std::move(value);
    return base::Status{};
  });
  if (!st) return Fail(st.error());
  return out;
}

base::Status runBuildChangelog(CommandContext ctx) {
  std::vector<std::string> args;
  // The first argument is the command name and is skipped. The emptiness test matters because
  // begin() + 1 on an empty list would step past its end.
  if (!ctx.Args.empty()) args.assign(ctx.Args.begin() + 1, ctx.Args.end());
  auto options = parseBuildChangelogArgs("build-changelog", args);
  if (!options) return Fail(options.error());
  // Parsing sets only what the command line can name; the directory, stream and environment come
  // from the context and must be in place before Generate runs.
  options->Root = ctx.WorkDir;
  options->Stdout = ctx.Stdout;
  options->Env = ctx.Env;
  return changelog::Generate(*options);
}

}  // namespace kilncraft::app
