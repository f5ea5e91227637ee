// The convert command line: names, prefixes and paths of module files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kit/kit.hpp"
#include "topdata/convert/convert.hpp"
#include "topdata/convert/internal/command_line.hpp"
#include "topdata/convert/internal/template_config.hpp"

namespace kilncraft::topdata {
namespace {

// Pins three layers of module conversion: the helpers that turn a namespace, name or type into
// paths and file names, the parser that fills the options from the arguments, and the command's
// usage text. Refusals are compared by their complete message, so rewording one means changing it
// here too. The parser tests first enter an empty temporary directory and the path test builds a
// small project in one, so the directory the tests are started from does not decide the result.
TEST(ConvertNames, NamespaceAndPrefixForms) {
  struct Case {
    // The path form keeps slashes and the bytes of é, while the prefix form puts underscores in
    // their place: é and the hyphen leave two, but the two blanks of "Two  Words" leave one.
    std::string in, path, prefix, fileNamespace;
  };
  const Case cases[] = {
      {"Classes:Feats", "classes/feats", "classes_feats", "classes_feats"},
      {" feat ", "feat", "feat", "feat"},
      {"/a\\b/", "a/b", "a_b", "a_b"},
      {"Two  Words", "two_words", "two_words", "two_words"},
      {"Fixes/Old", "fixes/old", "fixes_old", "fixes_old"},
      {"caf\xC3\xA9-x", "caf\xC3\xA9-x", "caf__x", "caf__x"},
      {"!!!", "!!!", "", "module"},
      {"", "", "", "module"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(namespaceToPath(c.in), c.path) << c.in;
    EXPECT_EQ(normalizeModuleFilenamePrefix(c.in), c.prefix) << c.in;
    // The two file name forms agree until nothing usable is left: "!!!" gives an empty prefix but
    // the namespace "module", which keeps that part of a file name from being empty.
    EXPECT_EQ(normalizeModuleFilenameNamespace(c.in), c.fileNamespace) << c.in;
  }
}

TEST(ConvertNames, ModuleFilenamePrefix) {
  convertOptions o;
  o.FilenamePrefixes = {{"entries", " Core "}, {"override", "!!!"}};
  EXPECT_EQ(moduleFilenamePrefix(o), "core");
  // Blanks and the singular form still lead to the prefix stored under "entries", as the unset
  // type did.
  o.ModuleType = " entry ";
  EXPECT_EQ(moduleFilenamePrefix(o), "core");
  o.ModuleType = "overrides";
  EXPECT_EQ(moduleFilenamePrefix(o), "add");  // nothing filename-safe left
  o.FilenamePrefixes.clear();
  EXPECT_EQ(moduleFilenamePrefix(o), "add");
}

TEST(ConvertArgs, InlineFlagValues) {
  testkit::TempDir dir;
  testkit::CurrentDir cd(dir.path());
  auto a = parseConvertArgs("2da-to-json", {"--namespace= feat ", "--name=", "in.2da", "out.json"}, false, "suffix");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Options.Namespace, "feat");  // trimmed
  EXPECT_EQ(a->Options.Name, "");           // an empty inline value is a value
}

// The refusals of the convert command line, each in its own words.
TEST(ConvertArgs, Refusals) {
  testkit::TempDir dir;
  testkit::CurrentDir cd(dir.path());
  struct Case {
    std::vector<std::string> args;
    bool module;
    std::string err;
  };
  // A flag the subcommand does not take is refused before its value is looked for, so a trailing
  // --type is "not accepted" and not "requires a value". A single dash marks no flag: -x, -h and
  // out.json count as three paths, one too many, hence the usage line.
  const Case cases[] = {
      {{"--namespaces=x", "in.2da", "out.json"}, false, "unknown flag \"--namespaces=x\""},
      {{"in.2da", "--help", "out.json"}, false, "unknown flag \"--help\""},
      {{"in.2da", "--", "out.json"}, true, "unknown flag \"--\""},
      {{"--format", "entries", "in.2da", "out.json"}, false, "2da-to-json does not accept --format"},
      {{"in.2da", "out.json", "--type"}, false, "2da-to-json does not accept --type"},
      {{"--type=entries", "in.2da", "out.json"}, false, "2da-to-json does not accept --type"},
      {{"in.2da", "out.json", "--key-field"}, false, "--key-field requires a value"},
      {{"in.2da", "out.json", "--format"}, true, "--format requires a value"},
      {{"-x", "-h", "out.json"}, false, "usage: convert-topdata 2da-to-json [flags] <input.2da> <output.json>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = parseConvertArgs(c.module ? "2da-to-module" : "2da-to-json", c.args, c.module, "suffix");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST(ConvertArgs, FlagsOutsideAProject) {
  testkit::TempDir dir;
  testkit::CurrentDir cd(dir.path());
  // --namespace takes the next argument whatever it looks like, so "--name" becomes its value and
  // no name is set. Repeated --key-field values add up in order, and "B, C" stays one entry.
  auto a = parseConvertArgs("2da-to-module",
                            {"--namespace", "--name", "--key-field=A", "in.2da", "--key-field", "B, C",
                             "--base-dialog", "d.json", "--format=overrides", "out.json", "--collision=suffix"},
                            true, "error");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->Options.Namespace, "--name");  // a separate value is taken verbatim
  EXPECT_EQ(a->Options.Name, "");
  EXPECT_EQ(a->Options.KeyFields, (std::vector<std::string>{"A", "B, C"}));
  EXPECT_EQ(a->Options.BaseDialog, "d.json");
  EXPECT_EQ(a->Options.ModuleType, "override");
  EXPECT_EQ(a->Options.Collision, "suffix");
  EXPECT_EQ(a->Input, "in.2da");
  EXPECT_EQ(a->Output, "out.json");

  auto j = parseConvertArgs("2da-to-json", {"-h", "out.json"}, false, "suffix");
  ASSERT_TRUE(j);
  // Here -h is a plain path, and the collision policy passed last stands because no --collision
  // flag replaces it.
  EXPECT_EQ(j->Input, "-h");
  EXPECT_EQ(j->Options.Collision, "suffix");
}

TEST(ConvertPaths, DefaultModuleOutputPath) {
  testkit::TempDir dir;
  dir.Write("modbench.yaml", "module: {name: Test, resref: testmod}\ntopdata: {source: td}\n");
  auto proj = project::Load(dir.path());
  ASSERT_TRUE(proj) << proj.error().text();
  convertOptions o;
  o.Namespace = "classes/feats";
  o.Name = "Core";
  auto p = defaultModuleOutputPath("x.2da", &*proj, o);
  ASSERT_TRUE(p);
  // The namespace stays a directory path below the source's data directory, but its slash becomes
  // an underscore in the file name, between the default prefix "add" and the lowercased name.
  EXPECT_EQ(*p, dir.path() + "/td/data/classes/feats/modules/add_classes_feats_core.json");

  // The explicit length 6 keeps the NUL and the x, which a plain C string would lose.
  o.Namespace = std::string("feat\0x", 6);
  p = defaultModuleOutputPath("x.2da", &*proj, o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(),
            "invalid namespace \"feat\\x00x\": segments must be plain names (not empty, \".\" or \"..\")");

  dir.Write("modbench.yaml", "module: {name: Test, resref: testmod}\n");
  // The project is loaded again because proj still holds the configuration with topdata in it.
  proj = project::Load(dir.path());
  ASSERT_TRUE(proj);
  o.Namespace = "feat";
  p = defaultModuleOutputPath("x.2da", &*proj, o);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().text(), "2da-to-module requires topdata to be configured when inferring an output path");
}

TEST(ConvertCommand, UsageText) {
  std::ostringstream out;
  ASSERT_TRUE(RunConvertCommand({}, out));
  EXPECT_EQ(out.str(),
            "usage: convert-topdata <2da-to-json|2da-to-module|json-to-2da> ...\n\nsubcommands:\n"
            "  2da-to-json   Convert a 2DA file into canonical JSON rows\n"
            "  2da-to-module Convert a 2DA file into module entries or override JSON\n"
            "  json-to-2da   Convert canonical JSON rows into a 2DA file\n\n"
            "each subcommand's --help lists its options (convert-topdata 2da-to-module --help)\n\n"
            "2da-to-module notes:\n"
            "  - --namespace is optional when topdata/templates/config.yaml declares it for the input table\n"
            "  - --name controls inferred output naming: <prefix>_<namespace>_<name>.json\n"
            "  - topdata/templates/config.yaml module_output.filename_prefixes can set entries/override prefixes\n"
            "  - flags accept both --flag value and --flag=value forms\n"
            "  - unkeyed rows now fail conversion instead of being skipped\n");
}

}  // namespace
}  // namespace kilncraft::topdata
