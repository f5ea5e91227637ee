// The config command through the built program, run in scratch projects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_here.hpp"
#include "app/commands.hpp"
#include "app/config_fixtures.hpp"
#include "base/format.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

using fixtures::kYAML;
using testkit::Outcome;
using testkit::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Variables that `config sources` reports; cleared in the child unless set.
const std::vector<std::string> kOverrideVars = {
    "DKH_BUILD_HAKS_KEEP_EXISTING", "NODEBB_API_ENDPOINT",        "NODEBB_API_TOKEN",
    "NODEBB_WIKI_CATEGORIES",       "GITHUB_REF_NAME",            "DKH_AUTOGEN_MANIFEST_REFRESH",
    "DKH_PARTS_MANIFEST_REFRESH",   "DKH_ASSETS_SERVER_URL",      "DKH_ASSETS_REPO",
};

// Runs the program in `dir` with `args`; `env` is set in the child.
Outcome kilncraft(const std::string& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
  return testkit::RunProgram(args, {.dir = dir, .setEnv = env, .unsetEnv = kOverrideVars});
}

// The same command in-process (config takes its arguments as the program
// does); for the tables of cases.
Outcome configHere(const std::string& dir, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {}) {
  return here::RunLegacyCommand(args, {.dir = dir, .setEnv = env, .unsetEnv = kOverrideVars});
}

// A scratch project whose root path is canonical (the program reports the
// working directory it resolves).
struct Project {
  TempDir dir;
  std::string root;
  explicit Project(const std::string& yaml) {
    dir.Write("modbench.yaml", yaml);
    root = std::filesystem::canonical(dir.path()).string();
  }
};

TEST(ConfigCLI, SourcesFromASubdirectory) {
  Project p(kYAML);
  p.dir.Write("src/area/keep", "");
  Outcome o = kilncraft(p.root + "/src/area", {"config", "sources"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "loaded: " + p.root + "/modbench.yaml\n"
            "name: modbench.yaml\n"
            "format: yaml\n"
            "legacy: false\n"
            "candidates: modbench.yaml, modbench.yml, modbench.json\n"
            "active overrides: none\n");
  EXPECT_EQ(o.err, "");
}

TEST(ConfigCLI, SourcesListsOverridesMasked) {
  Project p(kYAML);
  Outcome o = kilncraft(p.root, {"config", "sources"}, {{"NODEBB_API_TOKEN", "abc"}, {"GITHUB_REF_NAME", " v1.2 "}});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("active overrides:\n"
                               "  release.version=v1.2 (env:GITHUB_REF_NAME)\n"
                               "  wiki.token=<set> (env:NODEBB_API_TOKEN)\n"));
}

TEST(ConfigCLI, ExplainShowsValueProvenanceAndRule) {
  Project p(kYAML);
  Outcome o = kilncraft(p.root, {"config", "explain", "paths.build"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "key: paths.build\n"
            "value: \"build\"\n"
            "source: toolkit default\n"
            "detail: build\n"
            "validation: relative paths must not escape the repository root unless explicitly documented\n");

  o = kilncraft(p.root, {"config", "explain", "module.name"});
  EXPECT_EQ(o.out, "key: module.name\nvalue: \"Test\"\nsource: yaml\ndetail: modbench.yaml\n");

  o = kilncraft(p.root, {"config", "explain", "nope"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_THAT(o.err, HasSubstr("unknown config key \"nope\""));

  o = kilncraft(p.root, {"config", "explain"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, HasSubstr("usage: config explain <key>"));
}

TEST(ConfigCLI, EffectiveJSONAndYAML) {
  Project p(kYAML);
  Outcome j = kilncraft(p.root, {"config", "effective", "--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  ASSERT_GE(j.out.size(), 3u);
  EXPECT_EQ(j.out.substr(j.out.size() - 2), "}\n");
  EXPECT_THAT(j.out, StartsWith("{\n  \"config_source\": {\n    \"Path\": \"" + p.root + "/modbench.yaml\",\n"));
  auto parsed = nlohmann::ordered_json::parse(j.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["paths"]["build"], "build");

  Outcome y = kilncraft(p.root, {"config", "effective"});
  ASSERT_EQ(y.code, 0) << y.err;
  EXPECT_THAT(y.out, StartsWith("config_source:\n    path: " + p.root + "/modbench.yaml\n"));
  EXPECT_EQ(y.out.back(), '\n');

  // inspect without a key prints the same; the last format flag wins.
  EXPECT_EQ(kilncraft(p.root, {"config", "inspect", "--yaml", "--json"}).out, j.out);
  EXPECT_EQ(kilncraft(p.root, {"config", "inspect", "--json", "--yaml"}).out, y.out);

  Outcome bad = kilncraft(p.root, {"config", "effective", "--xml"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.err, HasSubstr("usage: config effective [--json|--yaml]"));
}

TEST(ConfigCLI, InspectOneKey) {
  Project p(kYAML);
  EXPECT_EQ(kilncraft(p.root, {"config", "inspect", "paths.build", "--json"}).out, "\"build\"\n");
  EXPECT_EQ(kilncraft(p.root, {"config", "inspect", "--json", "paths"}).out,
            "{\n  \"assets\": \"\",\n  \"build\": \"build\",\n  \"cache\": \".cache\",\n"
            "  \"source\": \"src\",\n  \"tools\": \"tools\"\n}\n");
  Outcome two = kilncraft(p.root, {"config", "inspect", "paths", "module"});
  EXPECT_EQ(two.code, 1);
  EXPECT_THAT(two.err, HasSubstr("usage: config inspect [<key>] [--json|--yaml]"));
  Outcome missing = kilncraft(p.root, {"config", "inspect", "config_source.path"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("unknown config key \"config_source.path\""));
}

TEST(ConfigCLI, ListWrittenEmptyShowsEmpty) {
  Project p("module: {name: D, resref: d, hak_order: []}\npaths: {source: src}\n");
  EXPECT_EQ(kilncraft(p.root, {"config", "inspect", "module.hak_order", "--json"}).out, "[]\n");
  EXPECT_THAT(kilncraft(p.root, {"config", "explain", "module.hak_order"}).out, HasSubstr("\nvalue: []\n"));
  const std::string effective = kilncraft(p.root, {"config", "effective", "--json"}).out;
  EXPECT_THAT(effective, HasSubstr("\"hak_order\": []"));
  EXPECT_THAT(effective, HasSubstr("\"haks\": null"));
}

TEST(ConfigCLI, ValidateReportsEveryFinding) {
  Project ok(kYAML);
  Outcome o = kilncraft(ok.root, {"config", "validate"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "config: ok\nsource: " + ok.root + "/modbench.yaml\n");
  EXPECT_EQ(o.err, "");

  Project bad("paths: {source: src}\n");
  o = kilncraft(bad.root, {"config", "validate"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "module.name is required\nmodule.resref is required\n");

  o = kilncraft(ok.root, {"config", "validate", "extra"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "usage: config validate\n");
}

// `config validate` runs every check the commands run at load: it refuses
// each layout a module, HAK or topdata command refuses, with that
// command's words, and accepts a build folder whose link leads outside.
TEST(ConfigCLI, ValidateRefusesWhatTheCommandsRefuseAtLoad) {
  TempDir outside;
  const struct {
    std::string link, target;  // relative to the root; "@": the folder outside; "!": nowhere (a drive not mounted)
    std::string command;       // the command that refuses it; "" when the layout is accepted
    std::string yaml = "";     // added to the configuration
    std::string assets = "assets";  // paths.assets
  } cases[] = {
      {"assets", "real-assets", "validate"},
      {"assets/textures", "real-textures", "validate"},
      {"src", "real-src", "validate"},
      {"build/lk", "@", "validate", "outputs: {hak_manifest: lk/haks.json}\n"},
      {"topdata/data/skills", "real-skills", "validate-topdata"},
      {"build", "@", ""},
      {"bl", "@", "", "  build: bl\n"},
      // A tree root behind a link that leads nowhere.
      {"mnt", "!", "validate", "", "mnt/assets"},
      {"mnt", "!", "extract", "", "mnt/assets"},
      // A build folder that is, or lies behind, a link that leads nowhere.
      {"build", "!", "validate"},
      {"build", "!", "build-haks"},
      {"build", "!", "build-topdata"},
      {"build", "!", "build-wiki"},
      {"build", "!", "compare-topdata"},
      {"build", "!", "extract"},
      {"mnt", "!", "build-topdata", "  build: mnt/build\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target + ": " + c.command);
    std::string yaml = "module: {name: Test, resref: testmod}\npaths:\n  source: src\n  assets: " + c.assets + "\n";
    if (c.yaml.starts_with("  ")) yaml += c.yaml;
    yaml += "topdata: {source: topdata}\n";
    if (!c.yaml.starts_with("  ")) yaml += c.yaml;
    Project p(yaml);
    p.dir.Write("src/module/module.ifo.json", "{}");
    p.dir.Write("assets/textures/t.tga", "x");
    p.dir.Write("topdata/data/skills/base.json", "{}");
    const std::string target = c.target == "@" ? outside.path() : c.target == "!" ? outside("unmounted") : p.dir(c.target);
    if (c.target != "!" && std::filesystem::exists(p.dir(c.link))) std::filesystem::rename(p.dir(c.link), target);
    std::filesystem::create_directories(std::filesystem::path(p.dir(c.link)).parent_path());
    std::filesystem::create_directory_symlink(target, p.dir(c.link));
    Outcome o = configHere(p.root, {"config", "validate"});
    if (c.command.empty()) {
      EXPECT_EQ(o.code, 0) << c.link << ": " << o.err;
      EXPECT_EQ(o.out, "config: ok\nsource: " + p.root + "/modbench.yaml\n") << c.link;
      continue;
    }
    EXPECT_EQ(o.code, 1) << c.link;
    EXPECT_THAT(o.err, HasSubstr(c.link)) << c.link;
    if (c.target == "!") {
      EXPECT_THAT(o.err, HasSubstr("that leads nowhere (" + c.link + " -> " + target +
                                   ")\nhint: the link leads nowhere: nothing is at \"" + target + "\""));
    }
    Outcome refused = configHere(p.root, {c.command});
    EXPECT_EQ(refused.code, 1) << c.link;
    EXPECT_EQ(refused.err, fixtures::kNotice + o.err) << c.link;
  }
}

// `config validate` and the commands that read the topdata tree (`topdata
// build`, forced or finding everything current, `topdata package`, `wiki
// build`, `module build`, `topdata validate`) agree on its links, in a copy
// of the example built once before the link is made: a link where no build
// reads, inside the project or out of it, is taken by all; a folder link
// where the builds read, and a link leading out of the project from there,
// are refused by all in the same words, with the hint. A FIFO at a file
// they read (a dataset's, a lockfile, a wiki template, a packed asset) is
// refused by all, each naming it once, the package too (not as outputs
// older than its folder); one where no build reads is taken by all.
TEST(ConfigCLI, ValidateAndTheBuildsAgreeOnTopdataLinks) {
  TempDir outside;
  const std::string away = std::filesystem::canonical(outside.path()).string();
  const std::map<std::string, std::string> env{{"DKH_TOOLS_TTY_MODE", "off"},
                                               {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const struct {
    std::string link, target;  // relative to the root; "@/NAME": NAME in a folder outside; "|": a FIFO
    std::string refusal;       // "" when all take the layout; ROOT and AWAY stand for the folders
  } cases[] = {
      {"topdata/base_dialog.json", "|", "ROOT/topdata/base_dialog.json: not a regular file"},
      {"topdata/data/skills/base.json", "|", "ROOT/topdata/data/skills/base.json: not a regular file"},
      {"topdata/data/skills/lock.json", "|", "ROOT/topdata/data/skills/lock.json: not a regular file"},
      {"topdata/wiki/templates/pages/skills.html", "|",
       "ROOT/topdata/wiki/templates/pages/skills.html: not a regular file"},
      {"topdata/assets/icons/dh_skill.tga", "|", "ROOT/topdata/assets/icons/dh_skill.tga: not a regular file"},
      {"topdata/data/skills/notes.txt", "|", ""},
      {"topdata/docs/img", "imgs", ""},
      {"topdata/docs/img", "@/img", ""},
      {"topdata/notes", "@/outnotes", ""},
      {"topdata/data/skills/modules", "real-modules",
       "topdata/data/skills/modules is a link (topdata/data/skills/modules -> real-modules), and the topdata tree is "
       "not read through links\nhint: move the folder the link points to (\"real-modules\") to "
       "topdata/data/skills/modules, in place of the link"},
      {"topdata/data/mod", "source",
       "topdata/data/mod is a link (topdata/data/mod -> source), and the topdata tree is not read through links\n"
       "hint: remove the link: the folder it points to (\"source\") is the module source (paths.source \"source\"), "
       "and stays where it is"},
      {"topdata", "@/topdata",
       "ROOT/topdata: link points outside the project (AWAY/topdata)\nhint: move the folder the link points to "
       "(\"AWAY/topdata\") to topdata, in place of the link"},
      {"topdata/.tlk_state.json", "@/state.json",
       "ROOT/topdata/.tlk_state.json: link points outside the project (AWAY/state.json)\nhint: move the file the "
       "link points to (\"AWAY/state.json\") to topdata/.tlk_state.json, in place of the link"},
      {"topdata/data/leak.json", "@/leak.json",
       "ROOT/topdata/data/leak.json: link points outside the project (AWAY/leak.json)\nhint: move the file the "
       "link points to (\"AWAY/leak.json\") to topdata/data/leak.json, in place of the link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + " -> " + c.target);
    TempDir dir;
    std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(),
                          std::filesystem::copy_options::recursive);
    const std::string root = std::filesystem::canonical(dir.path()).string();
    for (const char* built : {"build-haks", "build-topdata"}) {
      const Outcome o = configHere(root, {built}, env);
      ASSERT_EQ(o.code, 0) << built << ": " << o.err;
    }
    const bool out = c.target.starts_with("@/");
    const bool fifo = c.target == "|";
    const std::string target = out ? away + c.target.substr(1) : dir(c.target);
    if (fifo) {
      std::filesystem::remove(dir(c.link));
      std::filesystem::create_directories(std::filesystem::path(dir(c.link)).parent_path());
      ASSERT_EQ(::mkfifo(dir(c.link).c_str(), 0644), 0);
    } else if (std::filesystem::exists(dir(c.link))) {
      std::filesystem::rename(dir(c.link), target);
    } else if (!std::filesystem::exists(target)) {
      const std::string name = out ? c.target.substr(2) : c.target;
      const bool table = name.ends_with(".json");
      (out ? outside : dir).Write(table ? name : name + "/a.png", table ? R"({"columns":["V"],"rows":[]})" : "x");
    }
    if (!fifo) {
      std::filesystem::create_directories(std::filesystem::path(dir(c.link)).parent_path());
      std::filesystem::create_symlink(target, dir(c.link));
    }
    std::string refusal = c.refusal;
    for (auto [from, to] : {std::pair<std::string, std::string>{"ROOT", root}, {"AWAY", away}}) {
      for (auto at = refusal.find(from); at != std::string::npos; at = refusal.find(from, at + to.size())) {
        refusal.replace(at, from.size(), to);
      }
    }
    const Outcome validated = configHere(root, {"config", "validate"});
    EXPECT_EQ(validated.code, refusal.empty() ? 0 : 1) << validated.err;
    if (!refusal.empty()) {
      EXPECT_EQ(validated.err, refusal + "\n");
    }
    // The no-op topdata build and package, and the module build's topdata
    // step, which find everything current, ask too.
    const std::vector<std::vector<std::string>> builds{
        {"build-topdata"}, {"build-top-package"}, {"build"}, {"build-topdata", "--force"}, {"build-wiki", "--force"},
        {"validate-topdata"}};
    for (const auto& args : builds) {
      const Outcome built = configHere(root, args, env);
      EXPECT_EQ(built.code, refusal.empty() ? 0 : 1) << args.front() << ": " << built.err;
      if (fifo && !refusal.empty()) {
        const std::string named = root + "/" + c.link;
        const size_t at = built.err.find(named);
        EXPECT_NE(at, std::string::npos) << args.front() << ": " << built.err;
        EXPECT_EQ(at, built.err.rfind(named)) << args.front() << ", said once: " << built.err;
      } else if (!refusal.empty()) {
        EXPECT_THAT(built.err, HasSubstr(refusal)) << args.front();
      }
    }
    if (out) std::filesystem::remove_all(target);
  }
}

// What stands at the name of a record the topdata builds keep and is no
// file (a FIFO, a folder, a link) is refused by `config validate` in the
// words and with the hint of the build that reads or writes it, and that
// build refuses it so; nothing there is taken for ok.
TEST(ConfigCLI, ValidateAndTheBuildsAgreeOnTopdataRecords) {
  const std::map<std::string, std::string> env{{"DKH_TOOLS_TTY_MODE", "off"},
                                               {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  const std::string packageHint = "hint: the topdata build keeps its record of the top package files at that name; "
                                  "move what stands there out of the build folder";
  const std::string tablesHint = "hint: the build keeps its record of the tables it wrote in that folder at that "
                                 "name; move what stands there out of the folder";
  const std::string wikiHint = "hint: the wiki build keeps its %s at that name; move what stands there out of the "
                               "wiki output folder, or point topdata.wiki.%s at a name of its own";
  const struct {
    std::string record, step, hint;
    std::vector<std::string> build;  // a build that reads or writes it
  } records[] = {
      {"build/.kilncraft-top-package.json", "read top package record", packageHint, {"build-topdata"}},
      {"build/topdata/2da/.kilncraft-tables.json", "read compiled tables record", tablesHint, {"build-topdata"}},
      {"build/topdata/wiki/page-index.json", "read wiki page index",
       base::Sprintf(wikiHint, "page index", "page_index_file"), {"build-wiki", "--force"}},
      {"build/topdata/wiki/state.json", "write wiki state", base::Sprintf(wikiHint, "state", "state_file"),
       {"build-wiki", "--force"}},
  };
  const struct {
    std::string name, why;
  } kinds[] = {{"a FIFO", ": not a regular file"},
               {"a folder", ": not a regular file (a directory)"},
               {"a link", ": not a regular file (a symbolic link)"}};
  TempDir built;
  std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", built.path(),
                        std::filesystem::copy_options::recursive);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"build-haks"}, {"build-topdata", "--wiki"}}) {
    const Outcome o = configHere(built.path(), args, env);
    ASSERT_EQ(o.code, 0) << args.front() << ": " << o.err;
  }
  for (const auto& r : records) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(r.record + ", " + k.name);
      TempDir dir;
      std::filesystem::copy(built.path(), dir.path(), std::filesystem::copy_options::recursive);
      const std::string root = std::filesystem::canonical(dir.path()).string();
      const std::string path = root + "/" + r.record;
      std::filesystem::remove(path);
      if (k.name == "a FIFO") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      } else if (k.name == "a folder") {
        std::filesystem::create_directories(path + "/mine");
      } else {
        std::filesystem::create_symlink(root + "/topdata/base_dialog.json.kept", path);
      }
      // The build names the step that met it first (a read, or the write
      // of a build that finds its outputs out of date).
      const std::string refusal = path + k.why + "\n" + r.hint + "\n";
      const Outcome validated = configHere(root, {"config", "validate"});
      EXPECT_EQ(validated.code, 1);
      EXPECT_EQ(validated.err, r.step + ": " + refusal);
      const Outcome refused = configHere(root, r.build, env);
      EXPECT_EQ(refused.code, 1);
      EXPECT_THAT(refused.err, HasSubstr(": " + refusal)) << r.build.front();
    }
  }
}

// Before anything is built, a link out of the project where the topdata
// builds read is what every command that reads there refuses, `config
// validate`'s words and hint, not the outputs it finds missing.
TEST(ConfigCLI, AnOutwardTopdataLinkIsNamedBeforeTheMissingOutputs) {
  TempDir outside;
  const std::string away = std::filesystem::canonical(outside.path()).string();
  const struct {
    std::string link, target;  // target: a name in the folder outside
    std::string kind;
  } cases[] = {
      {"topdata", "topdata", "folder"},
      {"topdata/wiki/templates/pages/skills.html", "skills.html", "file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir dir;
    std::filesystem::copy(testkit::SourceDir() + "/examples/duskhollow-mini", dir.path(),
                          std::filesystem::copy_options::recursive);
    const std::string root = std::filesystem::canonical(dir.path()).string();
    std::filesystem::rename(dir(c.link), away + "/" + c.target);
    std::filesystem::create_symlink(away + "/" + c.target, dir(c.link));
    const std::string refusal = root + "/" + c.link + ": link points outside the project (" + away + "/" +
                                c.target + ")\nhint: move the " + c.kind + " the link points to (\"" + away + "/" +
                                c.target + "\") to " + c.link + ", in place of the link\n";
    const Outcome validated = configHere(root, {"config", "validate"});
    EXPECT_EQ(validated.code, 1);
    EXPECT_EQ(validated.err, refusal);
    for (const char* command : {"build-topdata", "build-top-package", "build-wiki", "compare-topdata",
                                "validate-topdata"}) {
      const Outcome o = configHere(root, {command}, {{"DKH_TOOLS_TTY_MODE", "off"}});
      EXPECT_EQ(o.code, 1) << command;
      EXPECT_EQ(o.err, fixtures::kNotice + refusal) << command;
    }
    std::filesystem::remove(dir(c.link));
    std::filesystem::remove_all(away + "/" + c.target);
  }
}

TEST(ConfigCLI, UsageAndSearchErrors) {
  TempDir outside;
  const std::string dir = std::filesystem::canonical(outside.path()).string();
  Outcome o = kilncraft(dir, {"config"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "usage: config <validate|effective|inspect|explain|sources> ...\n");

  // An unknown subcommand is refused before any project is looked for.
  o = configHere(dir, {"config", "nope"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "unknown config subcommand \"nope\"\n");
  for (const char* sub : {"sources", "validate"}) {
    o = configHere(dir, {"config", sub});
    EXPECT_EQ(o.code, 1) << sub;
    EXPECT_EQ(o.err, "could not find modbench.yaml, modbench.yml, or legacy modbench.json from " + dir + "\n")
        << sub;
  }

  Project p(kYAML);
  o = kilncraft(p.root, {"config", "nope"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "unknown config subcommand \"nope\"\n");
}

TEST(ConfigCLI, LevelFlagsAreTakenOutAndNoLoadedLine) {
  Project p(kYAML);
  Outcome o = kilncraft(p.root, {"config", "--quiet", "sources", "--verbose"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_THAT(o.out, StartsWith("loaded: "));
  EXPECT_EQ(o.err, "");
}

// Commands that load the project through loadProject announce the file; the
// config command loads it itself and does not.
TEST(ConfigCLI, ProjectCommandsAnnounceTheConfigUnlessQuiet) {
  Project p(kYAML);
  p.dir.Write("src/keep", "");
  Outcome o = kilncraft(p.root, {"module", "validate"});
  EXPECT_THAT(o.err, StartsWith("Loaded config: modbench.yaml\n"));
  o = kilncraft(p.root, {"module", "validate", "--quiet"});
  EXPECT_THAT(o.err, ::testing::Not(HasSubstr("Loaded config")));
}

// Credentials inside longer values never reach the output, in any form.
TEST(ConfigCLI, CredentialsInsideValuesAreMasked) {
  Project p(
      "module:\n"
      "  name: Test\n"
      "  resref: testmod\n"
      "  description: mirror https://alice:S3cretPW1@git.example.com/x.git\n"
      "paths: {source: src}\n"
      "autogen: {cache: {root: \"https://ghp_S3cretUser@cdn.example/x\"}}\n"
      "topdata:\n"
      "  value_defaults:\n"
      "    - {dataset: d, column: c, value: [\"https://host/api?a=1&token=S3cretTok\"]}\n");
  const std::string description = "mirror https://alice:<set>@git.example.com/x.git";
  const std::string root = "https://<set>@cdn.example/x";
  const std::string query = "https://host/api?a=1&token=<set>";

  Outcome j = kilncraft(p.root, {"config", "effective", "--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_THAT(j.out, ::testing::Not(HasSubstr("S3cret")));
  auto tree = nlohmann::ordered_json::parse(j.out, nullptr, false);
  ASSERT_FALSE(tree.is_discarded());
  EXPECT_EQ(tree["module"]["description"], description);
  EXPECT_EQ(tree["autogen"]["cache"]["root"], root);
  EXPECT_EQ(tree["topdata"]["value_defaults"][0]["value"][0], query);

  Outcome y = kilncraft(p.root, {"config", "effective", "--yaml"});
  ASSERT_EQ(y.code, 0) << y.err;
  EXPECT_THAT(y.out, ::testing::Not(HasSubstr("S3cret")));
  EXPECT_THAT(y.out, HasSubstr("    description: " + description + "\n"));
  EXPECT_THAT(y.out, HasSubstr("        root: " + root + "\n"));
  EXPECT_THAT(y.out, HasSubstr("- " + query + "\n"));

  Outcome e = kilncraft(p.root, {"config", "explain", "module.description"});
  EXPECT_EQ(e.code, 0) << e.err;
  // The value is written as JSON, "<" and ">" escaped.
  EXPECT_THAT(e.out, HasSubstr("value: \"mirror https://alice:\\u003cset\\u003e@git.example.com/x.git\"\n"));
  Outcome i = kilncraft(p.root, {"config", "inspect", "autogen.cache.root"});
  EXPECT_EQ(i.out, root + "\n");

  Outcome s = kilncraft(p.root, {"config", "sources"},
                        {{"NODEBB_API_ENDPOINT", "https://forum.example/api?access_token=S3cretEnv"}});
  EXPECT_THAT(s.out,
              HasSubstr("  wiki.endpoint=https://forum.example/api?access_token=<set> (env:NODEBB_API_ENDPOINT)\n"));
}

// The command reads the variables through the lookup its context hands
// down, never the process environment.
TEST(ConfigCLI, OverridesComeFromTheContextLookup) {
  Project p(kYAML);
  std::ostringstream out, err;
  CommandContext ctx;
  ctx.Stdout = &out;
  ctx.Stderr = &err;
  ctx.WorkDir = p.root;
  ctx.Args = {"config", "sources"};
  ctx.Env = base::MapEnv({{"NODEBB_API_ENDPOINT", "https://forum.example/api"}});
  ASSERT_TRUE(runConfig(ctx)) << err.str();
  EXPECT_THAT(out.str(),
              HasSubstr("active overrides:\n  wiki.endpoint=https://forum.example/api (env:NODEBB_API_ENDPOINT)\n"));

  std::ostringstream none;
  ctx.Stdout = &none;
  ctx.Env = base::MapEnv({});
  ASSERT_TRUE(runConfig(ctx)) << err.str();
  EXPECT_THAT(none.str(), HasSubstr("active overrides: none\n"));
}

// User information runs to the last "@" before the host, whatever it
// holds: a password with blanks is masked whole in every view.
TEST(ConfigCLI, PasswordsWithBlanksAreMasked) {
  Project p(
      "module:\n"
      "  name: Test\n"
      "  resref: testmod\n"
      "  description: \"mirror http://u:SPACE PW1@git.example.com/x.git\"\n"
      "paths: {source: src}\n");
  const std::string masked = "mirror http://u:<set>@git.example.com/x.git";
  Outcome j = kilncraft(p.root, {"config", "effective", "--json"});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_THAT(j.out, ::testing::Not(HasSubstr("PW1")));
  auto tree = nlohmann::ordered_json::parse(j.out, nullptr, false);
  ASSERT_FALSE(tree.is_discarded());
  EXPECT_EQ(tree["module"]["description"], masked);
  Outcome y = kilncraft(p.root, {"config", "effective", "--yaml"});
  EXPECT_THAT(y.out, ::testing::Not(HasSubstr("PW1")));
  EXPECT_THAT(y.out, HasSubstr("    description: " + masked + "\n"));
  Outcome e = kilncraft(p.root, {"config", "explain", "module.description"});
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_THAT(e.out, ::testing::Not(HasSubstr("PW1")));
  EXPECT_THAT(e.out, HasSubstr("value: \"mirror http://u:\\u003cset\\u003e@git.example.com/x.git\"\n"));
  Outcome i = kilncraft(p.root, {"config", "inspect", "module.description"});
  EXPECT_EQ(i.out, masked + "\n");
  Outcome s = kilncraft(p.root, {"config", "sources"}, {{"DKH_ASSETS_SERVER_URL", "http://u:SPACE PW2@127.0.0.1:1"}});
  EXPECT_THAT(s.out, ::testing::Not(HasSubstr("PW2")));
  EXPECT_THAT(s.out, HasSubstr("=http://u:<set>@127.0.0.1:1 (env:DKH_ASSETS_SERVER_URL)\n"));
}

// A hostile file fails with a short message instead of overflowing the stack
// or taking seconds.
TEST(ConfigCLI, DeeplyNestedFileIsRefused) {
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{a: ", "}"}}) {
    std::string yaml = "module: {name: Y, resref: ymod}\nx: ";
    for (int k = 0; k < 9999; ++k) yaml += open;
    for (int k = 0; k < 9999; ++k) yaml += close;
    Project p(yaml + "\n");
    Outcome o = configHere(p.root, {"config", "validate"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "parse modbench.yaml for provenance: yaml: line 2: exceeded max depth of 128\n") << open;
  }
  // The legacy JSON file has the same bound.
  TempDir legacy;
  std::string json = R"({"module": {"name": "Y", "resref": "ymod"}, "x": )";
  for (int k = 0; k < 9990; ++k) json += "[";
  for (int k = 0; k < 9990; ++k) json += "]";
  legacy.Write("modbench.json", json + "}\n");
  Outcome o = kilncraft(std::filesystem::canonical(legacy.path()).string(), {"config", "validate"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "parse legacy modbench.json for provenance: exceeded max depth\n");
}

TEST(ConfigCLI, UnknownFieldsReportIsBounded) {
  std::string yaml = "module: {name: Y, resref: ymod}\n";
  for (int k = 0; k < 200000; ++k) yaml += "k" + std::to_string(k) + ": 1\n";
  Project p(yaml);
  Outcome o = kilncraft(p.root, {"config", "validate"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, StartsWith("parse modbench.yaml: yaml: decode errors:\n"
                                "  line 2: unknown key k0\n"));
  EXPECT_THAT(o.err, ::testing::EndsWith("  line 101: unknown key k99\n"
                                         "  ... and 199900 more unknown fields\n"));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 102);
}

TEST(ConfigCLI, TypeMismatchReportIsBounded) {
  std::string yaml = "module: {name: Y, resref: ymod}\nhaks:\n";
  for (int k = 0; k < 2000; ++k) yaml += "  - bad\n";
  Project p(yaml);
  Outcome o = kilncraft(p.root, {"config", "validate"});
  EXPECT_EQ(o.code, 1);
  EXPECT_THAT(o.err, StartsWith("parse modbench.yaml: yaml: decode errors:\n  line 3: expected a mapping, got !!str `bad`"));
  EXPECT_THAT(o.err, ::testing::EndsWith("\n  ... and 1900 more type mismatches\n"));
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 102);
}

}  // namespace
}  // namespace kilncraft::app
