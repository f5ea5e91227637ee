// The command registry: every entry complete, the legacy names, the menu and
// the help agreeing with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "assets/assets.hpp"
#include "base/env.hpp"
#include "depot/commands.hpp"
#include "depot/depot.hpp"
#include "dispatch/internal.hpp"
#include "kit/kit.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::dispatch {
namespace {

TEST(Registry, EveryEntryIsComplete) {
  for (const auto& b : builderTable()) {
    for (const auto& s : b.Subcommands) {
      SCOPED_TRACE(b.Name + " " + s.Name);
      EXPECT_FALSE(s.Description.empty());
      EXPECT_TRUE(s.Usage.starts_with("kilncraft " + b.Name + " " + s.Name)) << s.Usage;
      // A builder parses its own words exactly when it routes to no legacy
      // command; a subcommand runs its own handler or a project command.
      EXPECT_EQ(static_cast<bool>(b.Own), s.Legacy.empty());
      EXPECT_EQ(static_cast<bool>(s.Run), s.Legacy.empty());
      EXPECT_EQ(static_cast<bool>(s.Runner), !s.Legacy.empty());
      for (const auto& a : s.Aliases) {
        EXPECT_EQ(static_cast<bool>(a.Runner), !a.Target.empty()) << a.Name;
        // An alias that runs a command of its own has a help of its own.
        if (!a.Description.empty()) {
          EXPECT_TRUE(a.Usage.starts_with("kilncraft " + b.Name + " " + a.Name)) << a.Usage;
        }
      }
    }
  }
}

// The sixteen legacy command names, in their old listing order.
const std::vector<std::string> kLegacyNames = {
    "build",           "build-module",    "build-haks",    "extract",    "validate",    "config",
    "compare",         "apply-hak-manifest", "validate-topdata", "build-topdata", "build-top-package",
    "compare-topdata", "convert-topdata", "build-wiki",    "deploy-wiki", "build-changelog"};

// Every legacy name runs a project command, and no other name does.
TEST(Registry, LegacyNamesNameTheirRunners) {
  for (const auto& name : kLegacyNames) EXPECT_NE(legacyRunner(name), nullptr) << name;
  for (const char* name : {"", "Build", "build_haks", "changelog", "status", "hak"}) {
    EXPECT_EQ(legacyRunner(name), nullptr) << name;
  }
}

// Outside any project no project command may report success: each fails
// finding the project, or asks for usage.
TEST(Registry, NoProjectCommandSucceedsOutsideAProject) {
  testkit::TempDir dir;
  testkit::CurrentDir inside(dir.path());
  for (const auto& name : kLegacyNames) {
    SCOPED_TRACE(name);
    app::RunResult r = app::Run(*legacyRunner(name), {name, "--quiet"});
    EXPECT_EQ(r.Code, 1);
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_FALSE(r.Err->text().empty());
  }
}

TEST(Registry, EachWordAndLegacyNameResolvesOnce) {
  std::map<std::string, int> legacyNames;
  for (const auto& name : kLegacyNames) ++legacyNames[name];
  for (const auto& b : builderTable()) {
    std::set<std::string> words;
    for (const auto& s : b.Subcommands) {
      std::vector<std::string> targets = {s.Legacy};
      EXPECT_TRUE(words.insert(s.Name).second) << b.Name << " " << s.Name;
      for (const auto& a : s.Aliases) {
        // An alias may repeat across builders (hak and module both take
        // apply-hak-manifest), never within one.
        EXPECT_TRUE(words.insert(a.Name).second) << b.Name << " " << a.Name;
        if (!a.Target.empty()) targets.push_back(a.Target);
      }
      for (const auto& t : targets) {
        if (t.empty()) continue;
        EXPECT_EQ(legacyNames[t], 1) << b.Name << " " << s.Name << " -> " << t;
      }
    }
  }
}

TEST(Registry, MenuAndHelpListTheSameCommands) {
  std::vector<std::string> fromHelp;
  for (const auto& b : builderTable()) {
    std::ostringstream help;
    builderHelp(help, b);
    std::istringstream lines(help.str().substr(help.str().find("subcommands:\n")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.starts_with("  ")) {
      fromHelp.push_back(b.Name + " " + line.substr(2, line.find(' ', 2) - 2));
    }
  }
  std::vector<std::string> fromMenu;
  for (const auto& item : menuItems()) fromMenu.push_back(item.Label);
  EXPECT_EQ(fromMenu, fromHelp);
  EXPECT_EQ(fromMenu.size(), 29u);
}

// The builders that parse their own words: the registry routes each
// subcommand to its package's run function, which refuses an undeclared
// flag in the flag package's words; words that name no subcommand get the
// package's own answer.
TEST(Registry, OwnParsingSubcommandsReachTheirPackages) {
  const std::map<std::string, OwnRunner> packages = {
      {"depot", depot::Unrouted}, {"nwsync", nwsync::Unrouted}, {"assets", assets::Unrouted}};
  for (const auto& [name, unrouted] : packages) {
    for (const auto& s : find(name)->Subcommands) {
      SCOPED_TRACE(name + " " + s.Name);
      std::ostringstream w, e;
      EXPECT_EQ(run({name, s.Name, "--no-such-flag"}, w, e), 64);
      EXPECT_TRUE(e.str().starts_with("flag provided but not defined: -no-such-flag\n")) << e.str();
      EXPECT_EQ(w.str(), "");
    }
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"Nope", "x"}}) {
      std::vector<std::string> args{name};
      args.insert(args.end(), words.begin(), words.end());
      std::ostringstream w1, e1, w2, e2;
      EXPECT_EQ(run(args, w1, e1), unrouted(words, w2, e2));
      EXPECT_EQ(e1.str(), e2.str());
      EXPECT_EQ(w1.str(), w2.str());
      EXPECT_NE(e1.str(), "");
    }
  }
}

// Each synopsis is made from its command's declaration: the depot's come
// out as the depot's usage lines have them, and every option a builder's
// own usage text names is one its subcommand declares (the help lists it).
TEST(Registry, SynopsesComeFromTheDeclarations) {
  std::vector<std::string> depot;
  for (const auto& s : find("depot")->Subcommands) depot.push_back(s.Usage);
  EXPECT_EQ(depot, (std::vector<std::string>{
                       "kilncraft depot status [--manifests DIR] --target bunny|cdn | --out DIR",
                       "kilncraft depot push [--manifests DIR] --source DIR --target bunny",
                       "kilncraft depot verify [--manifests DIR] --target bunny|cdn [--sample N]",
                       "kilncraft depot get <sha> <dest> --target cdn|bunny | --out DIR",
                       "kilncraft depot pull [--manifests DIR] --dest DIR --target cdn|bunny",
                   }));
  const std::map<std::string, std::string_view> texts = {
      {"depot", depot::kUsage}, {"nwsync", nwsync::kUsage}, {"assets", assets::kUsage}};
  for (const auto& [name, text] : texts) {
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  " + name + " ")) continue;
      SCOPED_TRACE(line);
      std::istringstream words(line.substr(name.size() + 3));
      std::string sub;
      words >> sub;
      const auto hit = find(name)->command(sub);
      ASSERT_TRUE(hit);
      for (std::string w; words >> w;) {
        std::erase_if(w, [](char c) { return c == '[' || c == ']'; });
        if (!w.starts_with("--")) continue;
        const std::string flag = w.substr(1);
        EXPECT_TRUE(std::any_of(hit->Sub->Options.begin(), hit->Sub->Options.end(), [&](const std::string& o) {
          return o == flag || o.starts_with(flag + " ") || o.starts_with(flag + "\t");
        })) << flag;
        EXPECT_NE(hit->Sub->Usage.find(w), std::string::npos) << w;
      }
    }
  }
}

}  // namespace
}  // namespace kilncraft::dispatch
