/*
 * Builds the context a command runs in from the process's streams, working directory and
 * arguments, and parses the arguments of commands that take only plain words. Arguments are read
 * from /proc, so no argv has to be passed in. newContext drops the program name, which leaves the
 * command name first; positionalArgs relies on that order.
 */
#include "app/context.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>

#include "base/flags.hpp"
#include "base/format.hpp"

namespace kilncraft::app {

std::vector<std::string> processArgs() {
  // If the file can't be opened, the text stays empty and so does the returned list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  size_t start = 0;
  while (start < raw.size()) {
    // Each argument ends in a NUL. Stepping one past it keeps empty arguments: "a\0\0b\0" gives
    // "a", "" and "b".
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    out.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return out;
}

namespace {

base::Result<std::string> workingDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // ERANGE means the buffer was too small, so it doubles from 256 to 512 and so on; any other
    // error ends the loop.
    if (errno != ERANGE) return base::Fail(base::Error::Sys("getwd", "", errno));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

base::Result<CommandContext> newContext() {
  auto wd = workingDirectory();
  if (!wd) return base::Fail(base::Errorf("resolve working directory: %w", wd.error()));
  CommandContext ctx;
  ctx.Stdout = &std::cout;
  ctx.Stderr = &std::cerr;
  ctx.WorkDir = *wd;
  std::vector<std::string> args = processArgs();
  if (!args.empty()) args.erase(args.begin());
  ctx.Args = std::move(args);
  ctx.Level = logLevel::Normal;
  return ctx;
}

base::Result<std::vector<std::string>> positionalArgs(const CommandContext& ctx, std::string_view synopsis,
                                                      size_t maxPositional) {
  const std::string name = ctx.Args.empty() ? std::string() : ctx.Args.front();
  std::vector<std::string> args;
  if (ctx.Args.size() > 1) args.assign(ctx.Args.begin() + 1, ctx.Args.end());
  base::LongOptionRules rules{.command = name,
                              .usage = synopsis.empty() ? "usage: " + name : base::Sprintf("usage: %s %s", name, synopsis)};
  std::vector<std::string> words;
  rules.positional = [&](std::string word) -> base::Status {
    // The limit is tested before storing, so a maxPositional of 0 refuses the first word.
    if (words.size() >= maxPositional) return base::Fail(base::Errorf("unknown %s argument %q", name, word));
    words.push_back(std::move(word));
    return {};
  };
  // No options are declared, so the value callback has nothing to store; words reach the list
  // through rules.positional.
  auto st = base::ParseLongOptions(args, {}, rules, [](std::string_view, std::string) { return base::Status{}; });
  if (!st) return base::Fail(st.error());
  return words;
}

}  // namespace kilncraft::app
