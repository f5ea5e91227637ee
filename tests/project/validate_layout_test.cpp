// Layout validation of whole configuration files: the order of the checks,
// the shared path and file-name rules, and the joined error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/kit.hpp"
#include "project/outputs.hpp"
#include "project/project.hpp"
#include "project/validate.hpp"
#include "project/project_test_util.hpp"

namespace kilncraft::project {
namespace {

using testing::ScratchProject;
using testing::Texts;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Writes small configuration files into scratch projects, loads them and compares the findings of
// the layout check with the texts expected, in order. Table tests append a YAML fragment to
// kModule, a valid module section, so that only the fragment draws findings, and findingsOf does
// the loading and checking. Because the check also looks at the disk, the tests on links, the
// build folder and permissions arrange the project folder before the check runs. The shared path,
// file-name and pattern rules are called directly, without a project.
constexpr const char* kModule = "module: {name: Test, resref: testmod}\n";

// The project is loaded afresh on each call, so links and files the caller has put into its folder
// beforehand are in place when the check looks.
std::vector<std::string> findingsOf(const ScratchProject& sp) {
  Project p = sp.MustLoad();
  return Texts(LayoutFindings(p));
}

// The temporary project lives until the end of the full expression, which covers both the load and
// the check. Use the other overload when the folder needs preparing first.
std::vector<std::string> findingsOf(const std::string& yaml) { return findingsOf(ScratchProject(yaml)); }

TEST(ValidateLayout, MissingModuleGivesExactlyTheTwoFindingsJoined) {
  // The source path is given so that the rule asking for at least one tree stays silent and the
  // missing module section alone speaks.
  ScratchProject sp("paths: {source: src}\n");
  Project p = sp.MustLoad();
  EXPECT_THAT(Texts(LayoutFindings(p)), ElementsAre("module.name is required", "module.resref is required"));
  auto st = p.ValidateLayout();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "module.name is required\nmodule.resref is required");
  // Each finding stays reachable through the joined error.
  EXPECT_EQ(st.error().causes().size(), 2u);
}

TEST(ValidateLayout, MinimalProjectPasses) {
  ScratchProject sp(std::string(kModule) + "paths: {source: src}\n");
  Project p = sp.MustLoad();
  // The member and the free function are both ways into the same check, so both have to accept the
  // project.
  EXPECT_TRUE(p.ValidateLayout().has_value());
  EXPECT_TRUE(ValidateLayout(p).has_value());
}

// The want list holds the complete findings in order, so an empty list means that the
// configuration must pass. The name serves only to label a failing case.
struct LayoutCase {
  const char* name;
  std::string yaml;  // appended to a valid module section
  std::vector<std::string> want;
};

TEST(ValidateLayout, FindingsInCheckOrder) {
  // Findings quote a path as written but judge it cleaned: "a/.." is the root, which paths.source
  // may not be and paths.cache may. A setting derived from a bad one is reported too, as with
  // templates_dir "../t", whose default page folder "../t/pages" also escapes. HAK names are
  // compared without regard to case, and a name is checked with its extension added, hence
  // "sub/dir.hak".
  const LayoutCase cases[] = {
      {"cache escapes (twice: the autogen cache root defaults to it)",
       "paths: {source: src, cache: ../c}\n",
       {"paths.cache must not escape the repository root: \"../c\"",
        "autogen.cache.root must not escape the repository root: \"../c\""}},
      {"absolute cache",
       "paths: {source: src, cache: /abs}\n",
       {"paths.cache must be relative to the repository root: \"/abs\"",
        "autogen.cache.root must be relative to the repository root: \"/abs\""}},
      {"absolute build passes", "paths: {source: src, build: /nonexistent-kc-build}\n", {}},
      {"source is the root", "paths: {source: .}\n",
       {"paths.source must not resolve to the repository root: \".\""}},
      {"source back to the root", "paths: {source: a/..}\n",
       {"paths.source must not resolve to the repository root: \"a/..\""}},
      {"cache back to the root passes", "paths: {source: src, cache: a/..}\n", {}},
      {"no tree at all", "paths: {build: out}\n",
       {"at least one of paths.source, paths.assets, or topdata.source is required"}},
      {"hak entry",
       "paths: {source: src}\nhaks: [{name: core, priority: 0, max_bytes: -1, include: []}]\n",
       {"haks[0].priority must be greater than zero", "haks[0].max_bytes must be zero or greater",
        "haks[0].include must have at least one pattern"}},
      {"hak names and patterns",
       "paths: {source: src}\n"
       "haks:\n"
       "  - {name: Core, priority: 1, max_bytes: 0, include: ['*.tga', '*.tga', ' ']}\n"
       "  - {name: core, priority: 1, include: ['*']}\n"
       "  - {name: ' ', priority: 1, include: ['a/b']}\n"
       "  - {name: sub/dir, priority: 1, include: ['x']}\n",
       {"haks[0].include[0] must not be empty", "haks[0].include[2] duplicates \"*.tga\"",
        "haks[1].name \"core\" is duplicated", "haks[2].name is required",
        "haks[3].name must be a file name, not a path: \"sub/dir.hak\""}},
      {"hak manifest extension in capitals passes", "paths: {source: src}\noutputs: {hak_manifest: HAKS.JSON}\n", {}},
      {"hak manifest extension",
       "paths: {source: src}\noutputs: {hak_manifest: out/haks.txt}\n",
       {"outputs.hak_manifest must use .json extension: \"haks.txt\""}},
      {"package names unchecked without topdata", "paths: {source: src}\ntopdata: {package_hak: sub/x.hak}\n", {}},
      {"package names with topdata",
       "topdata: {source: td, package_hak: sub/x.hak, package_tlk: x.tlk, compiled_tlk: tlk/a.TLK}\n",
       {"topdata.package_hak must be a file name, not a path: \"sub/x.hak\""}},
      {"accepted values",
       "paths: {source: src}\n"
       "topdata:\n"
       "  wiki: {renderer: html, link_strategy: x, alignment_links: {link_format: md},\n"
       "         title_prefix_min_length: -1, status_listing_scope: some,\n"
       "         stale_pages: {default: keep, live_cleanup: drop}}\n"
       "extract: {layout: flat, hak_discovery: all}\n"
       "autogen: {release_source: {provider: github}}\n",
       {"topdata.wiki.renderer \"html\" is not supported", "topdata.wiki.link_strategy \"x\" is not supported",
        "topdata.wiki.alignment_links.link_format \"md\" is not supported",
        "topdata.wiki.title_prefix_min_length must be at least 1",
        "topdata.wiki.status_listing_scope \"some\" is not supported",
        "topdata.wiki.stale_pages.default \"keep\" is not supported",
        "topdata.wiki.stale_pages.live_cleanup \"drop\" is not supported",
        "extract.layout \"flat\" is not supported", "extract.hak_discovery \"all\" is not supported",
        "autogen.release_source.provider \"github\" is not supported"}},
      {"wiki paths",
       "paths: {source: src}\n"
       "topdata: {wiki: {source: ., templates_dir: ../t, page_index_file: idx.yaml}}\n",
       {"topdata.wiki.source must not resolve to the repository root: \".\"",
        "topdata.wiki.templates_dir must not escape the repository root: \"../t\"",
        "topdata.wiki.page_templates_dir must not escape the repository root: \"../t/pages\"",
        "topdata.wiki.page_index_file must use .json extension: \"idx.yaml\""}},
      {"extract rules",
       "paths: {source: src}\n"
       "extract:\n"
       "  archives: [a.mod, a.mod]\n"
       "  merge:\n"
       "    gff_json:\n"
       "      - {target: ., set_fields: [{field: ' ', value: 1}]}\n"
       "      - {target: a/b, merge_lists: [{field: F, key_field: '', strategy: other}]}\n"
       "      - {target: ./a/b}\n"
       "      - {target: /abs}\n",
       {"extract.archives[1] duplicates \"a.mod\"", "extract.merge.gff_json[0].target \".\" must not escape paths.source",
        "extract.merge.gff_json[0].set_fields[0].field must not be empty",
        "extract.merge.gff_json[1].merge_lists[0].key_field must not be empty",
        "extract.merge.gff_json[1].merge_lists[0].strategy \"other\" is not supported",
        "extract.merge.gff_json target \"a/b\" is configured more than once",
        "extract.merge.gff_json[3].target \"/abs\" must be relative to paths.source"}},
      {"validation section",
       "paths: {source: src}\n"
       "validation: {profile: strict, builtin_script_prefixes: [NW_, nw_],\n"
       "             required_fields: {utc: [Tag, Tag], ifo: [Mod_Name]}}\n",
       {"validation.profile \"strict\" is not supported",
        "validation.builtin_script_prefixes[1] \"nw_\" is duplicated",
        "validation.required_fields[\"utc\"][1] \"Tag\" is duplicated"}},
      {"one hour and zero are durations", "paths: {source: src}\nautogen: {cache: {max_age: 1h0m0s}}\n", {}},
      {"zero duration", "paths: {source: src}\nautogen: {cache: {max_age: '0'}}\n", {}},
  };
  // Indexes in pattern findings are not always those of the file. In the first HAK the blank
  // pattern is written third but reported as include[0], and the repeated "*.tga" as include[2],
  // so the blank has moved to the front by the time the list is checked. Merge targets are
  // compared after cleaning, which makes "./a/b" a repeat of "a/b".
  for (const auto& c : cases) {
    // The whole vector is compared, so a finding too many fails a case just as a missing one does.
    EXPECT_EQ(findingsOf(std::string(kModule) + c.yaml), c.want) << c.name;
  }
}

// One call of a shared rule with "k" as the setting's name. The rule word selects the function,
// and for "glob" the value holds several patterns separated by bars.
struct RuleCase {
  const char* rule;  // "rel", "tree", "file" or "glob"
  std::string value;
  std::vector<std::string> want;
};

TEST(SharedRules, PathFileNameAndPatternRules) {
  using namespace std::string_literals;
  // Values are judged without their outer blanks but quoted with them: " a/../../b " cleans to
  // "../b" and escapes. "..foo/x" merely begins with dots and stays inside. A blank is fine for
  // "rel" but missing for "file", and "tree" refuses the root that "rel" allows. The s suffix on
  // the glob value keeps its NUL bytes; without it the string would end at the first one.
  const RuleCase cases[] = {
      {"rel", "", {}},
      {"rel", " \t", {}},
      {"rel", ".", {}},
      {"rel", "a/..", {}},
      {"rel", "..foo/x", {}},
      {"rel", "..", {"k must not escape the repository root: \"..\""}},
      {"rel", " a/../../b ", {"k must not escape the repository root: \" a/../../b \""}},
      {"rel", " /abs ", {"k must be relative to the repository root: \" /abs \""}},
      {"tree", " ./ ", {"k must not resolve to the repository root: \" ./ \""}},
      {"tree", "a//b/..", {}},
      {"tree", "../x", {"k must not escape the repository root: \"../x\""}},
      {"file", " ", {"k is required"}},
      {"file", " x.JSON ", {}},
      {"file", "dir/", {"k must be a file name, not a path: \"dir/\""}},
      {"file", "x.json.bak", {"k must use .json extension: \"x.json.bak\""}},
      {"file", "json", {"k must use .json extension: \"json\""}},
      {"glob", "a| a |\t|b\0c|b\0c"s,
       {"k[1] duplicates \"a\"", "k[2] must not be empty", "k[3] must not contain NUL bytes",
        "k[4] must not contain NUL bytes", "k[4] duplicates \"b\\x00c\""}},
  };
  for (const auto& c : cases) {
    // The rule word has to be one of the four handled below, since any other leaves this list
    // empty.
    Findings got;
    const std::string rule = c.rule;
    if (rule == "rel") got = validateRelativePath("k", c.value);
    if (rule == "tree") got = validateTreeRootPath("k", c.value);
    if (rule == "file") append(got, validateOutputFileName("k", c.value, ".json"));
    if (rule == "glob") {
      StringList patterns;
      size_t start = 0;
      // Cuts the value at each bar, and the search runs past NUL bytes. The glob row has four
      // bars, so the loop yields "a", " a ", a tab and the first "b\0c".
      for (size_t bar; (bar = c.value.find('|', start)) != std::string::npos; start = bar + 1) {
        patterns.push_back(c.value.substr(start, bar - start));
      }
      // The piece after the last bar is added here, giving the fifth pattern. That one draws two
      // findings, for its NUL byte and as a repeat, while " a " repeats "a" because outer blanks
      // do not count.
      patterns.push_back(c.value.substr(start));
      got = validateGlobList("k", patterns);
    }
    EXPECT_EQ(Texts(got), c.want) << c.rule << " " << c.value;
  }
}

// No two outputs of a build write one file. Names compare as the game
// and case-insensitive file systems see them, and a split HAK's numbered
// parts count as its outputs.
TEST(ValidateLayout, NoTwoOutputsWriteOneFile) {
  // The brace is left open on purpose: each case appends a name, any further settings and the
  // closing brace.
  const std::string hak = "{priority: 1, include: ['**']";
  // This fragment stops right before the asset name; a case supplies it together with the two
  // braces that close the manifest and the producer.
  const std::string producer =
      "root: r, include: ['*'], derive: {kind: model_stem}, manifest: {release_tag: t, cache_name: c.json, asset_name: ";
  // The id doubles as the dataset, so several consumers never trip the rule against repeated
  // datasets. The manifest file spares them the scan settings, and the mode is not parts_rows
  // because only one consumer may use that.
  const auto consumer = [](const std::string& id, const std::string& cache) {
    return "    - {id: " + id + ", producer: p, dataset: " + id + ", mode: accessory_visualeffects, manifest_file: m.json, " +
           "manifest: {cache_name: " + cache + "}}\n";
  };
  // Where two names differ only in case, the finding shows the path of the second: "core" against
  // "CORE.hak" gives build/CORE.hak. Part numbers have at least two digits, so a split "core"
  // meets core_01, core_02 and core_100, but a split "c" does not meet c_1. Numbering needs both
  // split and a size limit; "a" has only the first and "b" only the second. Clearing a folder
  // counts against outputs placed inside it, as the generated group shows.
  const LayoutCase cases[] = {
      {"a HAK named like the top package",
       "paths: {assets: art}\nhaks: [" + hak + ", name: dkh_top}]\ntopdata: {source: td}\n",
       {"haks[0].name \"dkh_top\" and topdata.package_hak \"dkh_top.hak\" both write build/dkh_top.hak"}},
      {"no top package without topdata", "paths: {assets: art}\nhaks: [" + hak + ", name: dkh_top}]\n", {}},
      {"the top package named like a HAK, in other letter case",
       "paths: {assets: art}\nhaks: [" + hak + ", name: core}]\ntopdata: {source: td, package_hak: CORE.hak}\n",
       {"haks[0].name \"core\" and topdata.package_hak \"CORE.hak\" both write build/CORE.hak"}},
      {"the top package named like a split HAK's part",
       "paths: {assets: art}\nhaks: [" + hak + ", name: core, max_bytes: 9000, split: true}]\n"
       "topdata: {source: td, package_hak: core_02.hak}\n",
       {"a split part of haks[0].name \"core\" and topdata.package_hak \"core_02.hak\" both write build/core_02.hak"}},
      {"HAKs named like another HAK's parts",
       "paths: {assets: art}\nhaks: [" + hak + ", name: Core_100}, " + hak +
           ", name: core, max_bytes: 9000, split: true}, " + hak + ", name: core_01}]\n",
       {"haks[0].name \"Core_100\" and a split part of haks[1].name \"core\" both write build/Core_100.hak",
        "a split part of haks[1].name \"core\" and haks[2].name \"core_01\" both write build/core_01.hak"}},
      {"only a split HAK with a limit numbers its parts",
       "paths: {assets: art}\nhaks: [" + hak + ", name: a, split: true}, " + hak + ", name: a_01}, " + hak +
           ", name: b, max_bytes: 9000}, " + hak + ", name: b_01}, " + hak + ", name: c, max_bytes: 9000, split: true}, " +
           hak + ", name: c_1}]\n",
       {}},
      {"one archive name for every HAK",
       "paths: {assets: art}\noutputs: {hak_archive: all.hak}\nhaks: [" + hak + ", name: a}, " + hak + ", name: b}]\n",
       {"haks[0].name \"a\" and haks[1].name \"b\" both write build/all.hak"}},
      {"autogen manifests",
       "paths: {assets: art}\nautogen:\n  producers:\n    - {id: a, " + producer + "haks.json}}\n    - {id: b, " +
           producer + "a.json}}\n    - {id: c, " + producer + "A.json}}\n",
       {"outputs.hak_manifest \"haks.json\" and autogen.producers[0].manifest.asset_name \"haks.json\" both write "
        "build/haks.json",
        "autogen.producers[1].manifest.asset_name \"a.json\" and autogen.producers[2].manifest.asset_name \"A.json\" "
        "both write build/A.json"}},
      // Consumers that cache one released manifest share its file; no
      // other output may be it.
      {"autogen caches",
       "paths: {assets: art}\nautogen:\n  cache: {root: build}\n  consumers:\n" + consumer("a", "c.json") +
           consumer("b", "c.json") + consumer("c", "haks.json"),
       {"outputs.hak_manifest \"haks.json\" and autogen.consumers[2].manifest.cache_name \"haks.json\" both write "
        "build/haks.json"}},
      {"a generated group's tables in the compiled 2DA folder",
       "topdata: {source: td}\ngenerated_assets:\n  topdata_2da:\n    - {id: g, source: gen, output: build/topdata/2da/g, "
       "include_datasets: [x], package_root: p}\n",
       {"generated_assets.topdata_2da[0].output \"build/topdata/2da/g\" clears build/topdata/2da/g, inside "
        "build/topdata/2da, which topdata.compiled_2da_dir \"2da\" (in topdata.build \"build/topdata\") clears"}},
      {"the wiki's deploy manifest",
       "topdata: {source: td, wiki: {deploy_manifest: page-index.json}}\n",
       {"topdata.wiki.page_index_file \"page-index.json\" (in topdata.wiki.output_root \"wiki\", in topdata.build "
        "\"build/topdata\") and topdata.wiki.deploy_manifest \"page-index.json\" (in topdata.wiki.output_root "
        "\"wiki\", in topdata.build \"build/topdata\") both write build/topdata/wiki/page-index.json"}},
  };
  // Each row spells out its own paths and topdata sections, so nothing but the module section is
  // added here.
  for (const auto& c : cases) {
    EXPECT_EQ(findingsOf(std::string(kModule) + c.yaml), c.want) << c.name;
  }
  // Without haks[] the one HAK is named after the module; without assets
  // there is none.
  EXPECT_THAT(findingsOf("module: {name: T, resref: dkh_top}\npaths: {assets: art}\ntopdata: {source: td}\n"),
              ElementsAre("module.resref \"dkh_top\" (the HAK of a project without haks[]) and topdata.package_hak "
                          "\"dkh_top.hak\" both write build/dkh_top.hak"));
  EXPECT_THAT(findingsOf("module: {name: T, resref: dkh_top}\ntopdata: {source: td}\n"), IsEmpty());
}

// Two outputs whose paths differ but meet through a link inside the project
// are one file, as a place of the user's reached through a link is.
TEST(ValidateLayout, OutputsJoinedByALinkAreOneFile) {
  // The tail that findings add to a wiki output: the settings its folder is nested in, innermost
  // first.
  const std::string wiki = "(in topdata.wiki.output_root \"wiki\", in topdata.build \"build/topdata\")";
  // The cache root "cl" is a plain name here; the last case turns it into a link to the wiki
  // folder, which makes the cached state.json and the wiki's own state file one.
  const std::string consumer =
      "autogen:\n  cache: {root: cl}\n  consumers:\n    - {id: a, producer: p, dataset: a, mode: "
      "accessory_visualeffects, manifest_file: m.json, manifest: {cache_name: state.json}}\n";
  // A link's text is read from the folder that holds the link, not from the project root. From
  // build/topdata/wiki, "../.." leads to build, so "up/dkh_tlk.tlk" is the top-level
  // build/dkh_tlk.tlk. Likewise build/wl with "topdata/wiki" leads to build/topdata/wiki.
  const struct {
    std::string link, target;  // the link, relative to the root, and its text
    std::string yaml;
    // The single finding expected. It normally gives the resolved path and adds which of the two
    // outputs reaches it through a link; for a split HAK's part it gives the path as configured,
    // link included.
    std::string want;
  } cases[] = {
      {"build/wl", "topdata/wiki", "outputs: {hak_manifest: wl/state.json}\n",
       "outputs.hak_manifest \"wl/state.json\" and topdata.wiki.state_file \"state.json\" " + wiki +
           " both write build/topdata/wiki/state.json (the first as build/wl/state.json, through a link)"},
      {"build/topdata/wiki/up", "../..", "topdata: {source: td, wiki: {state_file: up/dkh_tlk.tlk}}\n",
       "topdata.package_tlk \"dkh_tlk.tlk\" and topdata.wiki.state_file \"up/dkh_tlk.tlk\" " + wiki +
           " both write build/dkh_tlk.tlk (the second as build/topdata/wiki/up/dkh_tlk.tlk, through a link)"},
      {"build/topdata/wiki/up", "../..", "topdata: {source: td, wiki: {page_index_file: up/haks.json}}\n",
       "outputs.hak_manifest \"haks.json\" and topdata.wiki.page_index_file \"up/haks.json\" " + wiki +
           " both write build/haks.json (the second as build/topdata/wiki/up/haks.json, through a link)"},
      {"build/topdata/wiki/up", "../..",
       "paths: {source: src, assets: art}\nhaks: [{name: core, priority: 1, max_bytes: 9000, split: true, include: ['**']}]\n"
       "topdata: {source: td, wiki: {state_file: up/core_02.hak}}\n",
       "a split part of haks[0].name \"core\" and topdata.wiki.state_file \"up/core_02.hak\" " + wiki +
           " both write build/topdata/wiki/up/core_02.hak"},
      {"cl", "build/topdata/wiki", consumer,
       "topdata.wiki.state_file \"state.json\" " + wiki +
           " and autogen.consumers[0].manifest.cache_name \"state.json\" both write build/topdata/wiki/state.json "
           "(the second as cl/state.json, through a link)"},
  };
  for (const auto& c : cases) {
    std::string yaml = std::string(kModule) + c.yaml;
    // The default sections are added only when the case has none of its own, as a second "paths"
    // or "topdata" would repeat a key in one document.
    if (c.yaml.find("paths:") == std::string::npos) yaml += "paths: {source: src}\n";
    if (c.yaml.find("topdata:") == std::string::npos) yaml += "topdata: {source: td}\n";
    ScratchProject sp(yaml);
    // Writing a page brings the wiki folder into being. The "up" links are created inside that
    // folder, and the other links lead to it.
    sp.dir().Write("build/topdata/wiki/pages/p.md", "x");
    ASSERT_EQ(::symlink(c.target.c_str(), sp.dir()(c.link).c_str()), 0) << c.link;
    EXPECT_THAT(findingsOf(sp), ElementsAre(c.want)) << c.link;
  }
  // A file the build is about to write or remove is known as an output's
  // under its other name too.
  ScratchProject sp(std::string(kModule) + "paths: {source: src}\ntopdata: {source: td}\n");
  // The page is there for the folder it needs: the link made next has to lead to a wiki folder
  // that exists.
  sp.dir().Write("build/topdata/wiki/pages/p.md", "x");
  ASSERT_EQ(::symlink("topdata/wiki", sp.dir()("build/wl").c_str()), 0);
  const Project p = sp.MustLoad();
  const std::vector<BuildOutput> outputs = OtherBuildOutputs(p);
  // The lookup has to get past two differences at once: the path goes through the link build/wl,
  // and the file name is in capitals.
  const BuildOutput* state = OutputAt(outputs, sp.dir()("build/wl/STATE.json"));
  // An assertion rather than an expectation, because the next line reads through the pointer.
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->Key, "topdata.wiki.state_file");
  // Lying in an output's folder is not enough: a file that is no output itself gives null.
  EXPECT_EQ(OutputAt(outputs, sp.dir()("build/wl/other.json")), nullptr);
}

// The places of the user's: the tools folder is one (unless it is the
// root); an output in the build folder names paths.build when the file
// sets it.
TEST(ValidateLayout, OutputsKeepOffTheToolsFolderAndNameTheBuildFolder) {
  // With topdata.build at "." the topdata outputs are laid out from the project root, so
  // compiled_2da_dir "tools" is the tools folder itself. The first offending output is described
  // in full and the rest are only counted, as in "2 other outputs as well". "is" marks the same
  // folder and "inside" a deeper one, as build/topdata would be under build.
  const LayoutCase cases[] = {
      {"the compiled tables in the tools folder", "topdata: {source: td, build: ., compiled_2da_dir: tools}\n",
       {"topdata.compiled_2da_dir \"tools\" (in topdata.build \".\") clears tools, which is the tools folder "
        "(paths.tools \"tools\")"}},
      {"the wiki pages in a tools folder of another name",
       "paths: {source: src, tools: mytools}\ntopdata: {source: td, build: ., wiki: {output_root: ., pages_dir: "
       "mytools/pages}}\n",
       {"topdata.wiki.pages_dir \"mytools/pages\" (in topdata.wiki.output_root \".\", in topdata.build \".\") "
        "clears mytools/pages, inside the tools folder (paths.tools \"mytools\"); 2 other outputs as well"}},
      {"tools at the root is no place of its own", "paths: {source: src, tools: .}\n", {}},
      {"a build folder in the module source",
       "paths: {source: src, assets: art, build: src/module}\nhaks: [{name: core, priority: 1, include: ['**']}]\n",
       {"haks[0].name \"core\" (in paths.build \"src/module\") writes src/module/core.hak, inside the module "
        "source (paths.source \"src\"); 2 other outputs as well"}},
  };
  for (const auto& c : cases) {
    std::string yaml = std::string(kModule) + c.yaml;
    // A case that sets paths.tools or paths.build brings its own paths section; the others get a
    // plain source, so that the tree rules have nothing to say.
    if (c.yaml.find("paths:") == std::string::npos) yaml += "paths: {source: src}\n";
    EXPECT_EQ(findingsOf(yaml), c.want) << c.name;
  }
}

// The folder of every output, a file's as a folder's, is held to the link
// rule of its opening: a link on the way that leads out of the project is
// refused, but on the way to the folders whose settings may name a place
// outside (paths.build, topdata.build), where it is followed.
TEST(ValidateLayout, OutputFoldersThroughALinkLeadingOutside) {
  // A temporary folder apart from the scratch projects, so a link to it really leaves the project.
  testkit::TempDir outside;
  // The refusal prints the place a link leads to in resolved form. Should the temporary folder
  // itself lie behind a link, its plain path would not match that text.
  const std::string sib = std::filesystem::canonical(outside.path()).string();
  const std::string wiki = " (in topdata.wiki.output_root \".\", in topdata.build \".\")";
  const struct {
    std::string link;  // relative to the root; leads to the folder outside
    std::string yaml;
    // Only the fixed part of the finding is kept here; the link's refusal contains folders that
    // differ from run to run and is added in the loop.
    std::string want;  // "" for none; else the output and its path, then the link's refusal
  } cases[] = {
      {"ext", "topdata: {source: td, build: ., compiled_tlk: ext/custom.tlk}\n",
       "topdata.compiled_tlk \"ext/custom.tlk\" (in topdata.build \".\") writes ext/custom.tlk"},
      {"ext", "topdata: {source: td, build: ., compiled_2da_dir: ext/2da}\n",
       "topdata.compiled_2da_dir \"ext/2da\" (in topdata.build \".\") clears ext/2da"},
      {"ext", "topdata: {source: td, build: ., wiki: {output_root: ., state_file: ext/state.json}}\n",
       "topdata.wiki.state_file \"ext/state.json\"" + wiki + " writes ext/state.json"},
      {"build/topdata/wiki/lk", "topdata: {source: td, wiki: {page_index_file: lk/index.json}}\n",
       "topdata.wiki.page_index_file \"lk/index.json\" (in topdata.wiki.output_root \"wiki\", in topdata.build "
       "\"build/topdata\") writes build/topdata/wiki/lk/index.json"},
      {"build/lk", "outputs: {hak_manifest: lk/haks.json}\n",
       "outputs.hak_manifest \"lk/haks.json\" writes build/lk/haks.json"},
      {"build", "outputs: {hak_manifest: lk/haks.json}\ntopdata: {source: td}\n", ""},
      {"bl", "paths: {source: src, build: bl}\ntopdata: {source: td}\n", ""},
      {"tb", "topdata: {source: td, build: tb}\n", ""},
      {"up", "paths: {source: src, build: up/build}\n", ""},
  };
  // The rows split by where the link sits. At or above the folder named by paths.build or
  // topdata.build, as with "build", "bl", "tb" and "up", it is followed and nothing is reported.
  // Below that folder, as with "ext" under a topdata.build of "." or build/lk under build, it is
  // refused.
  for (const auto& c : cases) {
    std::string yaml = std::string(kModule) + c.yaml;
    if (c.yaml.find("paths:") == std::string::npos) yaml += "paths: {source: src}\n";
    ScratchProject sp(yaml);
    // Only the parent folders are made, since the link itself can be created only where nothing
    // exists yet.
    std::filesystem::create_directories(std::filesystem::path(sp.dir()(c.link)).parent_path());
    std::filesystem::create_directory_symlink(sib, sp.dir()(c.link));
    const std::vector<std::string> got = findingsOf(sp);
    // The rows that expect no finding end here, before any refusal text is put together.
    if (c.want.empty()) {
      EXPECT_THAT(got, IsEmpty()) << c.link;
      continue;
    }
    const std::string refusal = ": " + sp.dir()(c.link) + ": link points outside the project (" + sib + ")";
    std::string want = c.want;
    // A count of further outputs, starting with "; ", would stand after the refusal, so the
    // refusal goes in front of it. Where the expected text has no such tail, it is added at the
    // end.
    const size_t others = want.find("; ");
    want.insert(others == std::string::npos ? want.size() : others, refusal);
    EXPECT_THAT(got, ElementsAre(want)) << c.link;
  }
  // The HAK archives' folder (outputs.hak_archive) through such a link is
  // named by its setting, with the HAK step's hint.
  ScratchProject sp(std::string(kModule) +
                    "paths: {source: src, assets: assets}\noutputs: {hak_archive: \"sub/{hak.name}.hak\"}\n");
  // The build folder is made as a real folder, so the link "sub" inside it is the only way out of
  // the project.
  std::filesystem::create_directories(sp.dir()("build"));
  std::filesystem::create_directory_symlink(sib, sp.dir()("build/sub"));
  const std::string link = sp.dir()("build/sub");
  // This finding is worded apart from the table's: it starts with the archive's full path and ends
  // in a hint. The archive is testmod.hak because, without haks[], the module's resref fills
  // {hak.name}.
  EXPECT_THAT(findingsOf(sp),
              ElementsAre("hak archive " + sp.dir()("build/sub/testmod.hak") +
                          " (outputs.hak_archive \"sub/{hak.name}.hak\"): " + link +
                          ": link points outside the project (" + sib + ")\nhint: the HAK step writes its archives "
                          "only inside the build folder; put a folder in place of the link " + link +
                          ", or point outputs.hak_archive at a folder inside the build folder"));
}

// The module source is no tree whose files extract would take for the
// module's: the topdata source, its wiki source, the tools folder. A
// topdata tree kept inside the module source is fine.
TEST(ValidateLayout, ModuleSourceKeepsOffTheTopdataWikiAndToolsTrees) {
  // The shared end of the findings, which states the harm: files of another tree would be read as
  // the module's own.
  const std::string extract = ": module extract would take its files for the module's";
  // Only one direction of nesting is refused. A source "topdata/module" under the topdata source
  // "topdata" is reported, but a topdata source "src/topdata" under the source "src" passes.
  const LayoutCase cases[] = {
      {"the topdata source", "paths: {source: topdata}\ntopdata: {source: topdata}\n",
       {"paths.source \"topdata\" is the topdata source (topdata.source \"topdata\")" + extract}},
      {"inside the topdata source", "paths: {source: topdata/module}\ntopdata: {source: topdata}\n",
       {"paths.source \"topdata/module\" lies inside the topdata source (topdata.source \"topdata\")" + extract}},
      {"the wiki source", "paths: {source: wsrc}\ntopdata: {source: td, wiki: {source: wsrc}}\n",
       {"paths.source \"wsrc\" is the wiki source (topdata.wiki.source \"wsrc\")" + extract}},
      {"the tools folder", "paths: {source: tools/mod}\n",
       {"paths.source \"tools/mod\" lies inside the tools folder (paths.tools \"tools\")" + extract}},
      {"a topdata tree inside the source", "paths: {source: src}\ntopdata: {source: src/topdata}\n", {}},
  };
  // The topdata rows give no assets and no haks[], so no HAK finding can mix with those on the
  // source.
  for (const auto& c : cases) EXPECT_EQ(findingsOf(std::string(kModule) + c.yaml), c.want) << c.name;
}

TEST(ValidateLayout, ResrefLengthOnlyMattersForAGeneratedHAK) {
  // One character past the limit of 16 and exactly at it, to pin the border on both sides.
  const std::string r17 = "abcdefghijklmnopq", r16 = "abcdefghijklmnop";
  // Writes the module section itself instead of using kModule, whose resref is fixed.
  auto yaml = [](const std::string& resref, const std::string& rest) {
    return "module: {name: T, resref: " + resref + "}\n" + rest;
  };
  EXPECT_THAT(findingsOf(yaml(r17, "paths: {assets: art}\n")),
              ElementsAre("module.resref \"abcdefghijklmnopq\" exceeds 16 characters and would name this "
                          "project's generated HAK; configure haks[] with a shorter name"));
  // Sixteen characters are still accepted in the very setting that refused seventeen.
  EXPECT_THAT(findingsOf(yaml(r16, "paths: {assets: art}\n")), IsEmpty());
  // With no assets there is no generated HAK to name, so the long resref passes; in the next case
  // it passes because haks[] supplies the name.
  EXPECT_THAT(findingsOf(yaml(r17, "paths: {source: src}\n")), IsEmpty());
  EXPECT_THAT(findingsOf(yaml(r17, "paths: {assets: art}\nhaks: [{name: core, priority: 1, include: ['*']}]\n")),
              IsEmpty());
}

TEST(ValidateLayout, ResrefWithSeparator) {
  auto got = findingsOf("module: {name: T, resref: a/b}\npaths: {source: src}\n");
  // Stops the test before the first element is read. Only that element is compared, so further
  // findings caused by the same resref are left open.
  ASSERT_FALSE(got.empty());
  // The rule sees the resref with its extension added, which is why the text quotes "a/b.mod" and
  // not "a/b".
  EXPECT_EQ(got[0], "module.resref must be a file name, not a path: \"a/b.mod\"");
}

// A plain module.hak_order entry goes into module.ifo as written and names
// a file of the game's HAK folder: blanks, dots and Windows-1252 bytes are
// kept; what leaves that folder or is cut short is refused. A "group:"
// entry names a configured HAK.
TEST(ValidateLayout, HAKOrderEntriesNameFilesOfTheHAKFolder) {
  // The text passes through two layers of escapes. "a\\0b" here is \0 in the YAML and becomes a
  // NUL byte, while "a\\\\b" ends up as one backslash, which the finding shows doubled again. The
  // \xe9 is a raw byte in the file, and its entry is accepted.
  auto got = findingsOf(
      "module:\n  name: T\n  resref: t\n  hak_order: [aaaaaaaaaaaaaaaaa, \"../x\", \"the ccp 2.2\", "
      "\"group:core\", cep2_top_2_65, \"a\\0b\", \"Group:x\", \"a/b\", \"a\\\\b\", \"..\", \"\", "
      "\"caf\\xe9\"]\npaths: {source: src}\n");
  // Indexes count all entries, including the accepted ones, so the gaps at 2, 3, 4, 6 and 11 are
  // the names that pass. "group:core" is among them although this project configures no haks[].
  EXPECT_THAT(got, ElementsAre("module.hak_order[0] \"aaaaaaaaaaaaaaaaa\" is not a valid hak name: longer than 16 "
                               "bytes",
                               "module.hak_order[1] \"../x\" is not a valid hak name: \"/\" is a path separator",
                               "module.hak_order[5] \"a\\x00b\" is not a valid hak name: \"\\x00\" is a control byte",
                               "module.hak_order[7] \"a/b\" is not a valid hak name: \"/\" is a path separator",
                               "module.hak_order[8] \"a\\\\b\" is not a valid hak name: \"\\\\\" is a path separator",
                               "module.hak_order[9] \"..\" is not a valid hak name: \".\" and \"..\" name folders",
                               "module.hak_order[10] \"\" is not a valid hak name: empty"));
}

TEST(ValidateLayout, MaxAgeMustReadAsADuration) {
  // A bare "5" has no unit and is no duration, whereas '0' needs none and passes in the table of
  // layout cases.
  auto got = findingsOf(std::string(kModule) + "paths: {source: src}\nautogen: {cache: {max_age: \"5\"}}\n");
  ASSERT_EQ(got.size(), 1u);
  // Only the fixed beginning is compared. The reason that follows is left open, and the next check
  // merely demands that there is one.
  EXPECT_THAT(got[0], StartsWith("autogen.cache.max_age must be a duration: "));
  EXPECT_GT(got[0].size(), std::string("autogen.cache.max_age must be a duration: ").size());
}

TEST(ValidateLayout, NULKeysComeInAFixedOrder) {
  // The file writes tools before source; the findings follow the key list.
  auto got = findingsOf(std::string(kModule) +
                        "paths: {tools: \"t\\0\", source: \"s\\0rc\"}\n"
                        "extract: {layout: \"x\\0\"}\n");
  // All NUL findings come ahead of the ordinary ones, so the layout value is reported twice: first
  // for its NUL byte, then as an unsupported value, where the byte is shown as \x00.
  EXPECT_THAT(got, ElementsAre("paths.source must not contain NUL bytes", "paths.tools must not contain NUL bytes",
                               "extract.layout must not contain NUL bytes",
                               ::testing::HasSubstr("extract.layout \"x\\x00\" is not supported")));
}

// A configured default becomes a 2DA cell (or the numbers inside one): a
// number the cell would show as another value is refused, named by its
// entry and place and quoted as the file wrote it, in YAML and in the
// legacy JSON file alike.
TEST(ValidateLayout, ValueDefaultNumbersACellWouldShowOtherwise) {
  // The second entry: each entry's numbers are its own.
  const std::string entry = "topdata.value_defaults[1].value";
  // The value is pasted into the YAML as it stands, so its spelling decides its type: "1e999"
  // inside quotes is text and draws nothing, while 1e-400 without quotes is a number and is
  // refused.
  const struct {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {"1.5e300", {entry + ": the number 1.5e300 is a whole number beyond the range of a 64-bit integer"}},
      {".inf", {entry + ": the number .inf is not finite"}},
      {"-.Inf", {entry + ": the number -.Inf is not finite"}},
      {".nan", {entry + ": the number .nan is not a number"}},
      {"9223372036854775807.5", {entry + ": the number 9223372036854775807.5 has more digits than a 64-bit float holds"}},
      {"9007199254740993.5", {entry + ": the number 9007199254740993.5 has more digits than a 64-bit float holds"}},
      {"9223372036854775808", {entry + ": the number 9223372036854775808 is a whole number beyond the range of a 64-bit integer"}},
      {"0x8000000000000000", {entry + ": the number 0x8000000000000000 is a whole number beyond the range of a 64-bit integer"}},
      {"99999999999999999999999", {entry + ": the whole number 99999999999999999999999 has more digits than a 64-bit float holds"}},
      {"1e-400", {entry + ": the number 1e-400 is out of the range of a 64-bit float"}},
      {"[1, {k: [0.5, 1e19]}]", {entry + "[1].k[1]: the number 1e19 is a whole number beyond the range of a 64-bit integer"}},
      // Taken: what a cell shows as written.
      {"0.1", {}}, {"1.5", {}}, {"1e-7", {}}, {"3.14159265358979", {}}, {"1_000.5", {}}, {"-9223372036854775808", {}},
      {"9223372036854775807", {}}, {"\"1e999\"", {}}, {"[0.25, {k: -0.0}]", {}},
  };
  // The whole-number border is that of a signed 64-bit integer: 9223372036854775807 passes and one
  // more is refused, while -9223372036854775808 is the least that passes. 9007199254740993.5 lies
  // above 2^53, where neighbouring floats are 2 apart, so its digits would be lost. In [1, {k:
  // [0.5, 1e19]}] the place is spelled as steps, [1], then .k, then [1].
  for (const auto& c : cases) {
    // The first entry carries a harmless 1 so that the value under test sits at index 1, which the
    // expected texts name.
    EXPECT_EQ(findingsOf(std::string(kModule) + "paths: {source: src}\ntopdata:\n  value_defaults:\n"
                         "    - {dataset: d, column: x, value: 1}\n    - {dataset: d, column: c, value: " +
                         c.value + "}\n"),
              c.want)
        << c.value;
  }
  // The legacy JSON file: member names in any letter case, each number as written.
  ScratchProject legacy(R"({"module": {"name": "Test", "resref": "testmod"}, "paths": {"source": "src"},
    "TopData": {"Value_Defaults": [{"dataset": "d", "column": "x", "value": 1.5},
                                   {"dataset": "d", "column": "c", "Value": [0.1, 9223372036854775807, 1E19, 1e-400]}]}})",
                        "modbench.json");
  // The findings name the setting topdata.value_defaults although the file writes TopData and
  // Value_Defaults, yet they keep the number 1E19 with its capital E. The first two array members
  // pass, so the indexes reported are 2 and 3.
  EXPECT_THAT(findingsOf(legacy),
              ElementsAre(entry + "[2]: the number 1E19 is a whole number beyond the range of a 64-bit integer",
                          entry + "[3]: the number 1e-400 is out of the range of a 64-bit float"));
}

TEST(ValidateLayout, SameFileSameText) {
  // The groups are written as zeta, alpha, mid and the row defaults as 'x y', 'a b', so an order
  // taken from the file would show up as a failure.
  const std::string yaml = std::string(kModule) +
                           "paths: {source: src}\n"
                           "autogen:\n"
                           "  consumers:\n"
                           "    - id: c\n"
                           "      producer: p\n"
                           "      dataset: d\n"
                           "      mode: accessory_visualeffects\n"
                           "      manifest_file: m.json\n"
                           "      accessory_visualeffects:\n"
                           "        groups: {zeta: {}, alpha: {}, mid: {prefix: 'a b'}}\n"
                           "        row_defaults: {'x y': '1', 'a b': '2'}\n";
  auto first = findingsOf(yaml);
  // Both maps are reported by sorted key: alpha, mid, zeta, and then 'a b' before 'x y'.
  EXPECT_THAT(first, ElementsAre("autogen.consumers[0].accessory_visualeffects.groups[alpha].prefix is required",
                                 "autogen.consumers[0].accessory_visualeffects.groups[mid].prefix must not contain "
                                 "whitespace or NUL bytes",
                                 "autogen.consumers[0].accessory_visualeffects.groups[zeta].prefix is required",
                                 "autogen.consumers[0].accessory_visualeffects.row_defaults[a b] column name must "
                                 "not contain whitespace or NUL bytes",
                                 "autogen.consumers[0].accessory_visualeffects.row_defaults[x y] column name must "
                                 "not contain whitespace or NUL bytes"));
  // Each round loads the same text in a new project. The order must not depend on a container that
  // may iterate differently from one load to the next.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(findingsOf(yaml), first);
}

TEST(ValidateLayout, PartsRowsConsumersAreCounted) {
  // The second mode is written with blanks around it and still counts, which makes two. The
  // datasets differ and each consumer has a manifest file, so the count is the only finding.
  auto got = findingsOf(std::string(kModule) +
                        "paths: {source: src}\n"
                        "autogen:\n"
                        "  consumers:\n"
                        "    - {id: a, producer: p, dataset: d1, mode: parts_rows, manifest_file: a.json}\n"
                        "    - {id: b, producer: p, dataset: d2, mode: ' parts_rows ', manifest_file: b.json}\n");
  EXPECT_THAT(got, ElementsAre("at most one autogen consumer may use mode parts_rows; found 2 (override "
                               "precedence would be ambiguous)"));
}

TEST(ValidateLayout, BuildDirectoryMustBeADirectory) {
  {
    ScratchProject sp(std::string(kModule) + "paths: {source: src}\n");
    // A plain file now occupies the place of the default build folder.
    sp.dir().Write("build", "not a directory");
    // The finding gives the full path, so the expectation is put together from the project's root.
    EXPECT_THAT(findingsOf(sp), ElementsAre("paths.build must be a directory: " + sp.root() + "/build"));
  }
  {
    // A build path that cleans to the root is never looked up.
    ScratchProject sp(std::string(kModule) + "paths: {source: src, build: ./}\n");
    EXPECT_THAT(findingsOf(sp), IsEmpty());
  }
  {
    ScratchProject sp(std::string(kModule) + "paths: {source: src}\n");
    // Writing a file below it makes build a real folder, the ordinary state after an earlier
    // build, which has to pass.
    sp.dir().Write("build/keep", "");
    EXPECT_THAT(findingsOf(sp), IsEmpty());
  }
  // A build folder that is, or lies behind, a link leading nowhere (a drive
  // not mounted) is no missing folder the build may make; one leading
  // somewhere is used where it leads.
  testkit::TempDir outside;
  // This path is named but never created, so a link to it leads nowhere, while outside.path()
  // itself exists.
  const std::string unmounted = outside.path() + "/unmounted";
  const std::string hint = "\nhint: the link leads nowhere: nothing is at \"" + unmounted +
                           "\" (a drive not mounted?); mount it, or remove the link and the build makes the folder";
  // The same two link positions are tried with both kinds of target. A link at the build folder
  // itself "is a link that leads nowhere"; one further up the path makes the folder one that "lies
  // behind" it. In the third row mnt leads to a folder that exists, so the missing build folder
  // inside it is no finding.
  const struct {
    std::string build, link, target;  // paths.build; the link made, and where it leads
    std::string finding;              // "" for none
  } cases[] = {
      {"build", "build", unmounted, "paths.build \"build\" is a link that leads nowhere (build -> " + unmounted + ")" + hint},
      {"mnt/build", "mnt", unmounted,
       "paths.build \"mnt/build\" lies behind a link that leads nowhere (mnt -> " + unmounted + ")" + hint},
      {"mnt/build", "mnt", outside.path(), ""},
      {"build", "build", outside.path(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build + ": " + c.link + " -> " + c.target);
    ScratchProject sp(std::string(kModule) + "paths: {source: src, build: " + c.build + "}\n");
    // A link can be made although its target does not exist, which the first two rows need. The
    // finding repeats the link's text as given here, so the path is not resolved first.
    std::filesystem::create_directory_symlink(c.target, sp.dir()(c.link));
    if (c.finding.empty()) {
      EXPECT_THAT(findingsOf(sp), IsEmpty());
    } else {
      EXPECT_THAT(findingsOf(sp), ElementsAre(c.finding));
    }
  }
}

TEST(ValidateLayout, BuildDirectoryLookupFailureIsAFinding) {
  // The folder "locked" gets no permissions at all, so looking up "build" inside it fails for want
  // of access, which is a different outcome from a folder that is simply not there.
  ScratchProject sp(std::string(kModule) + "paths: {source: src, build: locked/build}\n");
  ::mkdir(sp.dir()("locked").c_str(), 0);
  ::chmod(sp.dir()("locked").c_str(), 0);
  ::chmod(sp.root().c_str(), 0700);
  // Loaded before RunAsNobody, so only the check runs inside it. The superuser is not held back by
  // mode bits, and a check run as such would find nothing wrong.
  Project p = sp.MustLoad();
  const std::string got = testkit::RunAsNobody([&] {
    // RunAsNobody hands back one string here, so the findings are joined line by line instead of
    // being returned as a list.
    std::string out;
    for (const auto& f : LayoutFindings(p)) out += f.text() + "\n";
    return out;
  });
  // Only the beginning and the system's reason are compared, which leaves the path and any later
  // findings open.
  EXPECT_THAT(got, StartsWith("paths.build: "));
  EXPECT_THAT(got, ::testing::HasSubstr("permission denied"));
}

}  // namespace
}  // namespace kilncraft::project
