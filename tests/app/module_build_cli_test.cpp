// `kilncraft module build`, `module build-module` and `hak manifest` through
// the built program, on a small Demo project with a fake `powershell`.
#include "app/module_build_fixture.hpp"

namespace kilncraft::app {
namespace {


const std::string kBuildModuleBlock =
    "Build Module ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n"
    "hak manifest: refreshed (build/haks.json)\n";

TEST_F(ModuleBuildCLITest, BuildModuleRefreshesAndWritesTheArchive) {
  // The archive the refreshed manifest names is there to be named.
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  Outcome o = run({"module", "build-module"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kBuildModuleBlock);
  EXPECT_NE(o.err.find("fake stdout line\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("fake stderr line\n"), std::string::npos) << o.err;
  EXPECT_EQ(Slurp(dir("rec/args")), "-NoProfile\n-File\n" + dir("scripts/fetch-upstream-manifests.ps1") + "\n" +
                                        dir("build/haks.json") + "\n");
  EXPECT_EQ(Slurp(dir("rec/cwd")), fs::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(Slurp(dir("rec/stdin")), "");

  // The module source now carries the manifest's list, in the old place.
  auto source = gff::DocumentFromJSON(Slurp(dir("src/module/module.ifo.json")));
  ASSERT_TRUE(source.has_value());
  ASSERT_EQ(source->Root.Fields.size(), 4u);
  EXPECT_EQ(source->Root.Fields[2].Label, "Mod_HakList");
  const std::string text = Slurp(dir("src/module/module.ifo.json"));
  EXPECT_TRUE(text.starts_with("{\n  \"")) << text;
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));

  const std::string bytes = Slurp(dir("build/demo.mod"));
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 8), "MOD V1.0");
  EXPECT_EQ(bytes.substr(32, 12), std::string("\0\0\0\0\0\0\0\0\xff\xff\xff\xff", 12));
  erf::Archive a = readModule();
  std::vector<std::string> names;
  for (const auto& r : a.Resources) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"axe", "foo", "itempalcus", "module", "on_load", "sword", "town"}));

  const gff::Document ifo = resource(a, "module");
  const auto* list = std::get_if<gff::ListValue>(&ifo.Root.Fields[2].Value);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->value.size(), 2u);
  EXPECT_EQ(list->value[0].Type, 8u);
  EXPECT_EQ(std::get<gff::StringValue>(list->value[0].Fields[0].Value).value, "core");
  EXPECT_EQ(std::get<gff::StringValue>(list->value[1].Fields[0].Value).value, "top_pkg");

  // The palette's category 3 keeps the HAK's entry and its LIST in place,
  // and lists axe and Sword around it by name.
  const gff::Document pal = resource(a, "itempalcus");
  const auto& node = std::get<gff::ListValue>(pal.Root.Fields[0].Value).value.at(0);
  ASSERT_EQ(node.Fields.size(), 3u);
  EXPECT_EQ(node.Fields[1].Label, "LIST");
  EXPECT_EQ(node.Fields[2].Label, "STRREF");
  const auto& entries = std::get<gff::ListValue>(node.Fields[1].Value).value;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(std::get<gff::StringValue>(entries[0].Fields[0].Value).value, "axe");
  EXPECT_EQ(std::get<gff::ResRefValue>(entries[0].Fields[1].Value).value, "axe");
  EXPECT_EQ(std::get<gff::ResRefValue>(entries[1].Fields[0].Value).value, "gone");
  EXPECT_EQ(std::get<gff::StringValue>(entries[2].Fields[0].Value).value, "Sword");
}

const std::string kKeptLine = "source hak list: kept (the manifest names no HAKs)\n";

// An empty list in the fetched manifest leaves the module source's list and
// file as they are, while the build plans the HAKs afresh from
// module.hak_order (the archive of this configuration it names is there).
TEST_F(ModuleBuildCLITest, EmptyManifestListPlansAfresh) {
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  const std::string hak = stamp("build/core.hak");
  dir.Write("rec/manifest.json", "{\"module_haks\": []}\n");
  const std::string before = stamp("src/module/module.ifo.json");
  Outcome o = run({"module", "build-module"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, kBuildModuleBlock + kKeptLine);
  EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), kIFOWithOldHak);
  EXPECT_EQ(stamp("src/module/module.ifo.json"), before);
  const gff::Document ifo = resource(readModule(), "module");
  EXPECT_EQ(hakList(ifo), (std::vector<std::string>{"core", "top_pkg"}));
  EXPECT_EQ(ifo.Root.Fields[2].Label, "Mod_HakList");
  // Planning writes no archive of its own.
  EXPECT_EQ(stamp("build/core.hak"), hak);
}

// HAK names as real modules write them (blanks, dots) go into the module's
// HAK list as written: from module.hak_order when the build plans afresh,
// from a manifest applied to the source, and from the manifest a build
// reuses.
TEST_F(ModuleBuildCLITest, HAKNamesAreKeptAsWritten) {
  dir.Write("modbench.yaml",
            "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\", \"the ccp 2.2\"]\npaths:\n  "
            "source: src\n  assets: assets\n  build: build\nhaks: [{name: core, priority: 1, max_bytes: 0, split: "
            "false, include: [\"**\"]}]\n");
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  dir.Write("rec/manifest.json", "{\"module_haks\": []}\n");
  Outcome planned = run({"module", "build-module"});
  ASSERT_EQ(planned.code, 0) << planned.err;
  EXPECT_EQ(hakList(resource(readModule(), "module")), (std::vector<std::string>{"core", "the ccp 2.2"}));

  const std::vector<std::string> listed{"the ccp 2.2", "cep2_top_2_65"};
  const std::string manifest = R"({"module_haks": ["the ccp 2.2", "cep2_top_2_65"], "haks": []})";
  dir.Write("m.json", manifest);
  Outcome applied = run({"hak", "manifest", "m.json"});
  ASSERT_EQ(applied.code, 0) << applied.err;
  auto source = gff::DocumentFromJSON(Slurp(dir("src/module/module.ifo.json")));
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(hakList(*source), listed);

  dir.Write("build/haks.json", manifest);
  Outcome reused = run({"module", "build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  ASSERT_EQ(reused.code, 0) << reused.err;
  EXPECT_EQ(hakList(resource(readModule(), "module")), listed);
}

// A creature's palette entry names its faction from the faction file, which
// comes after the creature in the inventory.
TEST_F(ModuleBuildCLITest, CreaturePaletteNamesTheFaction) {
  const auto faction = [](const std::string& name) {
    return "{\"struct_type\": 0, \"fields\": [" + field("FactionName", "CExoString", "\"" + name + "\"") + "]}";
  };
  dir.Write("src/module/repute.fac.json",
            doc("FAC ", {field("FactionList", "List", "[" + faction("PC") + ", " + faction("Hostile") + "]")}));
  dir.Write("src/blueprints/ogre.utc.json",
            doc("UTC ", {field("TemplateResRef", "ResRef", "\"ogre\""), field("FirstName", "CExoLocString", loc("Ogre")),
                         field("FactionID", "Word", "1"), field("PaletteID", "Byte", "3")}));
  dir.Write("src/palettes/creaturepalcus.itp.json", kPaletteWithStaleEntry);
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  Outcome o = run({"module", "build-module"});
  ASSERT_EQ(o.code, 0) << o.err;
  const gff::Document pal = resource(readModule(), "creaturepalcus");
  const auto& node = std::get<gff::ListValue>(pal.Root.Fields[0].Value).value.at(0);
  const auto& entries = std::get<gff::ListValue>(node.Fields.at(1).Value).value;
  ASSERT_EQ(entries.size(), 2u);  // the HAK's entry, then the ogre's
  std::map<std::string, std::string> text;
  for (const auto& f : entries[1].Fields) {
    if (const auto* v = std::get_if<gff::StringValue>(&f.Value)) text[f.Label] = v->value;
  }
  EXPECT_EQ(text, (std::map<std::string, std::string>{{"FACTION", "Hostile"}, {"NAME", "Ogre"}}));
}

TEST_F(ModuleBuildCLITest, DebugEchoesOnlyForBuildModule) {
  // The archive the refreshed manifest names is there to be named.
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  Outcome o = run({"module", "build-module", "--debug"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "[debug] Refreshing hak list from the latest published dkh-assets manifest...\n"
            "[debug] Validating project...\n[debug] Resolving module HAK order...\n"
            "[debug] Collecting module resources...\n[debug] Writing module archive...\n" +
                kBuildModuleBlock);
  Outcome b = run({"module", "build", "--debug"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.out.find("[debug]"), std::string::npos) << b.out;
}

TEST_F(ModuleBuildCLITest, FullBuild) {
  Outcome o = run({"module", "build"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Build ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n"
            "hak manifest: refreshed (build/haks.json)\nhak archives: 1\nhak assets: 2\n"
            "hak manifest: build/haks.json\n");
  EXPECT_TRUE(fs::exists(dir("build/core.hak")));
  EXPECT_FALSE(fs::exists(dir("build/demo.mod.tmp")));
  // The archive is created 0666 before the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(dir("build/demo.mod").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  fs::remove_all(dir("assets"));
  Outcome bare = run({"module", "build"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_EQ(bare.out,
            "Build ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n"
            "hak manifest: refreshed (build/haks.json)\n");
}

// One `module build` ships a module whose HAK list names the archives that
// build leaves (the list its new HAK manifest records), after the changes
// every user makes: a HAK renamed, an entry added to module.hak_order.
TEST_F(ModuleBuildCLITest, OneBuildNamesTheHAKsItLeaves) {
  ASSERT_EQ(runHere({"build"}).code, 0);  // the refresh applies [core, top_pkg]
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  struct Case {
    std::string name, hak, order;
    std::vector<std::string> want;
    std::string gone;  // an archive of the previous build that goes
    bool refresh = false;
  };
  // With the refresh, the published list ([core, top_pkg]) goes into the
  // source and its manifest is the plan's previous one; the module still
  // names the archives this build plans.
  const std::vector<Case> cases = {
      {"hak renamed", "art", R"(["group:art", top_pkg])", {"art", "top_pkg"}, "build/core.hak"},
      {"hak_order entry added", "art", R"([extra, "group:art", top_pkg])", {"extra", "art", "top_pkg"}, ""},
      {"refreshed list differs", "art", R"(["group:art", top_pkg])", {"art", "top_pkg"}, "", true},
  };
  for (const Case& c : cases) {
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\n  hak_order: " + c.order +
                                   "\npaths:\n  source: src\n  assets: assets\n  build: build\nhaks: [{name: " +
                                   c.hak + ", priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
    Outcome o = c.refresh ? runHere({"build"}) : runHere({"build"}, reuse);
    ASSERT_EQ(o.code, 0) << c.name << ": " << o.err;
    EXPECT_EQ(hakList(resource(readModule(), "module")), c.want) << c.name;
    EXPECT_TRUE(fs::exists(dir("build/" + c.hak + ".hak"))) << c.name;
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(dir(c.gone))) << c.name;
    }
    Outcome compare = runHere({"compare"});
    EXPECT_EQ(compare.code, 0) << c.name << ": " << compare.err;
    EXPECT_NE(compare.out.find("compare: ok\n"), std::string::npos) << c.name << ": " << compare.out;
  }
}

// The HAKs are planned before the module is written and written only after
// it: a module step that fails there leaves the archives and the manifest
// as they were, although the plan would rename them.
TEST_F(ModuleBuildCLITest, FailingModuleStepLeavesTheHAKs) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  renameHAK("art");
  fs::remove(dir("build/demo.mod"));
  fs::create_directory(dir("build/demo.mod"));  // no archive can be published there
  const auto before = testkit::treeSnapshot(dir("build"));
  Outcome o = runHere({"build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("module archive: "), std::string::npos) << o.err;
  EXPECT_EQ(testkit::treeChanges(before, testkit::treeSnapshot(dir("build"))), "");
}

// After a HAK rename, a run that fails or is stopped while it writes leaves
// the module and the HAK manifest naming the same HAK list, each naming
// only archives on disk, with no temporary file: the path of the new HAK
// taken by a folder, a manifest write that fails (its temporary name taken
// by a folder; the error told once), a signal while the new HAK is written
// (the run holds there until it has taken it). `hak build` likewise leaves
// the previous archives while its manifest cannot be written.
TEST_F(ModuleBuildCLITest, AStoppedBuildLeavesModuleManifestAndArchivesInAgreement) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  struct Case {
    std::string name, command, blocker;
    int signal = 0;
    std::string told = "";  // a line of the error, when the case names one
  };
  const std::vector<Case> cases = {
      {"path of the new hak taken", "build", "build/art.hak", 0,
       "publish hak archive " + dir("build/art.hak") + ": is a directory"},
      {"manifest write fails", "build", "build/haks.json.tmp"},
      {"hak build's manifest write fails", "build-haks", "build/haks.json.tmp"},
      {"signal while the new hak is written", "build", "", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir("build"));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:art\", top_pkg]\n"
                               "paths:\n  source: src\n  assets: assets\n  build: build\nhaks: [{name: art, "
                               "priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
    if (!c.blocker.empty()) fs::create_directories(dir(c.blocker + "/in the way"));
    Outcome o;
    if (c.signal != 0) {
      testkit::BackgroundProcess child({testkit::ProgramPath(), "module", "build"},
                                       {.dir = dir.path(),
                                        .setEnv = {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"},
                                                   {"DKH_TOOLS_TTY_MODE", "off"},
                                                   {"KILNCRAFT_TEST_HOLD", "art.hak.tmp"}}});
      ASSERT_TRUE(testkit::WaitUntil([&] { return fs::exists(dir("build/art.hak.tmp")); }, "the new hak"));
      child.deliver(c.signal);
      o = child.wait();
    } else {
      o = runHere({c.command}, reuse);
    }
    EXPECT_NE(o.code, 0);
    if (!c.told.empty()) {
      EXPECT_NE(o.err.find(c.told + "\n"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find(".tmp"), std::string::npos) << "the output is named, not its temporary: " << o.err;
    }
    if (!c.blocker.empty()) {
      const std::string told = "write hak manifest: ";
      EXPECT_EQ(o.err.find(told), o.err.rfind(told)) << "told once: " << o.err;
      fs::remove_all(dir(c.blocker));
    }
    auto manifest = pipeline::decodeBuildManifest(Slurp(dir("build/haks.json")));
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(manifest->ModuleHAKs.value_or(std::vector<std::string>{}), hakList(resource(readModule(), "module")));
    for (const auto& e : manifest->HAKs) EXPECT_TRUE(fs::exists(dir("build/" + e.Name + ".hak"))) << e.Name;
    for (const auto& e : fs::directory_iterator(dir("build"))) {
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
    }
  }
}


// `module build-module` names the HAKs of the last HAK build's manifest:
// one of them missing from the build folder is refused, by name, and the
// module is left as it was.
TEST_F(ModuleBuildCLITest, BuildModuleRefusesAMissingHAK) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  const std::string mod = Slurp(dir("build/demo.mod"));
  fs::remove(dir("build/core.hak"));
  Outcome o = runHere({"build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Loaded config: modbench.yaml\nhak archive " + dir("build/core.hak") +
                       " is missing: the module's hak list (module_haks of " + dir("build/haks.json") +
                       ") names core\nhint: run `kilncraft hak build` to write it, or `kilncraft module build` to "
                       "build both\n");
  EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
}

// A HAK manifest the build cannot trust (cut short at any byte, the first
// included, or blank) is taken as none, and the module's HAK list is
// planned afresh: after a HAK rename and no HAK build, the archive that
// plan names is not there. `build-module` refuses it by name and leaves the
// module as it was, `compare` fails naming it, and one plain `module build`
// finishes the build.
TEST_F(ModuleBuildCLITest, AManifestTakenAsNoneShipsNoModuleNamingAMissingHAK) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  ASSERT_EQ(runHere({"build"}).code, 0);
  const std::string whole = Slurp(dir("build/haks.json"));
  ASSERT_GT(whole.size(), 40u);
  for (const std::string& manifest : {whole.substr(0, 40), whole.substr(0, 1), std::string(), std::string(" \n")}) {
    SCOPED_TRACE("\"" + manifest + "\"");
    fs::remove_all(dir("build"));
    writeConfig("");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art");
    dir.Write("build/haks.json", manifest);
    const std::string mod = Slurp(dir("build/demo.mod"));
    const std::string missing = "hak archive " + dir("build/art.hak") +
                                " is missing: the module's hak list (planned afresh, as " + dir("build/haks.json") +
                                " gives none) names art\nhint: run `kilncraft hak build` to write it, or `kilncraft "
                                "module build` to build both\n";
    Outcome refused = runHere({"build-module"}, reuse);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find(missing), std::string::npos) << refused.err;
    EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
    Outcome compared = runHere({"compare"});
    EXPECT_EQ(compared.code, 1);
    EXPECT_NE(compared.err.find(missing), std::string::npos) << compared.err;

    Outcome built = runHere({"build"}, reuse);
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_TRUE(fs::exists(dir("build/art.hak")));
    EXPECT_EQ(hakList(resource(readModule(), "module")), std::vector<std::string>{"art"});
    EXPECT_EQ(runHere({"compare"}).code, 0);
  }
}

// The Build Module block says what the module's HAK list came from: the
// manifest reused, or, when that was cut short, the plan made afresh.
TEST_F(ModuleBuildCLITest, BuildModuleSaysWhatItsHAKListCameFrom) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  const std::string whole = Slurp(dir("build/haks.json"));
  const std::string head = "Build Module ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n";
  for (const auto& [manifest, status] : std::vector<std::pair<std::string, std::string>>{
           {whole, "reused"},
           {whole.substr(0, 30), "cut short, taken as none; the module names the HAKs planned afresh"},
       }) {
    SCOPED_TRACE(status);
    dir.Write("build/haks.json", manifest);
    Outcome o = runHere({"build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, head + "hak manifest: " + status + " (build/haks.json)\n");
  }
}

// The module archive, a HAK archive and the HAK manifest replace only a
// file that is one of them: another file of the user's in the place of one
// is refused by name, with a hint naming the setting, and stays byte for
// byte; the outputs themselves are replaced as always.
TEST_F(ModuleBuildCLITest, OutputsReplaceOnlyTheirOwnFiles) {
  struct Case {
    std::string what, config, file, command;
    std::string hint;
  };
  const std::string mine = "{\"editor.tabSize\": 2}\n";
  const std::string manifestHint =
      "hint: the HAK build keeps its manifest at that name; move what stands there out of the build folder (the next "
      "build then plans the HAKs afresh), or point outputs.hak_manifest at a name of its own\n";
  const std::vector<Case> cases = {
      {"HAK manifest", "outputs:\n  hak_manifest: settings.json\n", ".vscode/settings.json", "build-haks",
       manifestHint},
      {"HAK manifest", "", "build/haks.json", "build", manifestHint},
      {"HAK archive", "", "build/core.hak", "build",
       "hint: the HAK build writes an archive at that name; move what stands there out of the build folder, or "
       "point outputs.hak_archive at a name of its own\n"},
      {"module archive", "", "build/demo.mod", "build",
       "hint: the module build writes its archive at that name; move what stands there out of the build folder, or "
       "point outputs.module_archive at a name of its own\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir("build"));
    fs::remove_all(dir(".vscode"));
    writeConfig(c.config);
    if (c.file.starts_with(".vscode")) {
      std::string yaml = Slurp(dir("modbench.yaml"));
      yaml.replace(yaml.find("build: build"), 12, "build: .vscode");
      dir.Write("modbench.yaml", yaml);
    }
    ASSERT_EQ(runHere({"build"}).code, 0);
    dir.Write(c.file, mine);
    Outcome o = runHere({c.command}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find(c.what + " " + dir(c.file) + " is no " + c.what + " ("), std::string::npos) << o.err;
    EXPECT_TRUE(o.err.ends_with("; refusing to replace it\n" + c.hint)) << o.err;
    EXPECT_EQ(Slurp(dir(c.file)), mine);
    fs::remove(dir(c.file));
    ASSERT_EQ(runHere({"build"}).code, 0);
    ASSERT_EQ(runHere({c.command}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}}).code, 0);
  }
}

// A build folder that is a link leading out of the project is written where
// it leads, as one set outside: the HAK and module builds build, and
// compare reads it back.
TEST_F(ModuleBuildCLITest, BuildFolderLinkedOutsideBuilds) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), dir("build"));
  ASSERT_EQ(runHere({"build-haks"}).code, 0);
  Outcome o = runHere({"build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::Names(outside.path()),
            (std::vector<std::string>{".kilncraft.lock", "core.hak", "demo.mod", "haks.json"}));
  Outcome compare = runHere({"compare"});
  EXPECT_EQ(compare.code, 0) << compare.err;
}

// The build directory is held from the look on: a link on the way that is
// turned to the assets tree after it leads none of the module's or the
// HAK step's writes and removals there.
TEST_F(ModuleBuildCLITest, WritesGoThroughTheBuildDirectoryHeld) {
  dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n"
                             "  build: bl\nhaks: [{name: core, priority: 1, max_bytes: 0, split: false, include: "
                             "[\"**\"]}]\n");
  fs::create_directory(dir("bsafe"));
  fs::create_directory_symlink("bsafe", dir("bl"));
  dir.Write("assets/core.hak", "the user's");
  ASSERT_EQ(runHere({"build-haks"}).code, 0);
  const auto assets = testkit::treeSnapshot(dir("assets"));
  int calls = 0;
  int flips = 0;
  base::SetHeldFolderHookForTest([&](const std::string& d) {
    if (d != dir("bl") || ++calls != 2 || flips++ > 0) return;  // once the folder is held
    fs::create_directory_symlink("assets", dir("bl.new"));
    fs::rename(dir("bl.new"), dir("bl"));
  });
  Outcome o = runHere({"build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  base::SetHeldFolderHookForTest(nullptr);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(flips, 1);
  EXPECT_EQ(testkit::treeChanges(assets, testkit::treeSnapshot(dir("assets"))), "");
  EXPECT_EQ(testkit::Names(dir("bsafe")),
            (std::vector<std::string>{".kilncraft.lock", "core.hak", "demo.mod", "haks.json"}));
}

// Each command holds paths.build once: its link turned to a user's folder
// once the command holds it leads none of its looks, reads, writes or
// removals there. The user's folder stays as it was, and the outputs in the
// folder held name each other: the manifest the archives there, the module
// the manifest's HAK list; extraction reads the module built there.
TEST_F(ModuleBuildCLITest, EachCommandWorksInTheBuildFolderItHolds) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  erf::StringSink intruder;
  ASSERT_TRUE(erf::Write(intruder, erf::New("MOD", {erf::Resource{.Name = "intruder", .Type = 2009,
                                                                    .Data = erf::Bytes("void main() {}")}}))
                  .has_value());
  struct Case {
    std::string command;
    std::vector<std::string> before;  // run before, the link as it was (with the HAK renamed)
  };
  const std::vector<Case> cases = {
      {"build-haks", {}},
      {"build", {}},
      {"build-module", {"build-haks"}},
      {"extract", {"build"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (const std::string d : {"bl", "bsafe", "userdir"}) fs::remove_all(dir(d));
    fs::create_directory(dir("bsafe"));
    fs::create_directory_symlink("bsafe", dir("bl"));
    renameHAK("core", "bl");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art", "bl");
    for (const auto& b : c.before) ASSERT_EQ(runHere({b}, reuse).code, 0) << b;
    dir.Write("userdir/core.hak", "the user's hak");
    dir.Write("userdir/art.hak", "the user's other hak");
    dir.Write("userdir/haks.json", "{\"module_haks\": [\"core\"], \"haks\": [{\"name\": \"core\"}]}\n");
    dir.Write("userdir/demo.mod", intruder.out);
    const auto user = testkit::treeSnapshot(dir("userdir"));
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& d) {
      if (d != dir("bl") || ++calls != 2) return;  // once the folder is held
      fs::create_directory_symlink("userdir", dir("bl.new"));
      fs::rename(dir("bl.new"), dir("bl"));
    });
    Outcome o = runHere({c.command}, reuse);
    base::SetHeldFolderHookForTest(nullptr);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_GE(calls, 2);
    EXPECT_EQ(testkit::treeChanges(user, testkit::treeSnapshot(dir("userdir"))), "");
    EXPECT_EQ(testkit::Names(dir("bsafe")),
              (std::vector<std::string>{".kilncraft.lock", "art.hak", "demo.mod", "haks.json"}));
    auto manifest = pipeline::decodeBuildManifest(Slurp(dir("bsafe/haks.json")));
    ASSERT_TRUE(manifest) << manifest.error().text();
    ASSERT_EQ(manifest->HAKs.size(), 1u);
    EXPECT_EQ(manifest->HAKs[0].Name, "art");
    auto module = erf::Read(Slurp(dir("bsafe/demo.mod")));
    ASSERT_TRUE(module.has_value());
    if (c.command != "build-haks") {
      EXPECT_EQ(hakList(resource(*module, "module")), std::vector<std::string>{"art"});
    }
    EXPECT_FALSE(fs::exists(dir("src/scripts/intruder.nss")));
  }
}

// The build folder turned between the project's check and its open: a
// folder that lay inside the project when the command began and leads out
// of it once held is refused before anything is written there.
TEST_F(ModuleBuildCLITest, BuildFolderTurnedOutOfTheProjectBeforeItsOpenIsRefused) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  for (const std::string command : {"build-haks", "build", "build-module", "extract"}) {
    SCOPED_TRACE(command);
    for (const std::string d : {"bl", "bsafe"}) fs::remove_all(dir(d));
    fs::create_directory(dir("bsafe"));
    fs::create_directory_symlink("bsafe", dir("bl"));
    renameHAK("core", "bl");
    ASSERT_EQ(runHere({"build"}).code, 0);
    renameHAK("art", "bl");
    TempDir outside;
    outside.Write("core.hak", "the user's hak");
    outside.Write("haks.json", "{\"module_haks\": [\"core\"], \"haks\": [{\"name\": \"core\"}]}\n");
    outside.Write(".kilncraft-stale-haks.json", "{\"haks\": [\"core.hak\"]}\n");
    const auto user = testkit::treeSnapshot(outside.path());
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& d) {
      if (d != dir("bl") || ++calls != 1) return;  // before the open
      fs::create_directory_symlink(outside.path(), dir("bl.new"));
      fs::rename(dir("bl.new"), dir("bl"));
    });
    Outcome o = runHere({command}, reuse);
    base::SetHeldFolderHookForTest(nullptr);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("refusing to write in " + dir("bl") + ": it now leads out of the project, to " +
                         outside.path()),
              std::string::npos)
        << o.err;
    EXPECT_EQ(testkit::treeChanges(user, testkit::treeSnapshot(outside.path())), "");
  }
}

// Every file under `root`, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = Slurp(e.path().string());
  }
  return out;
}

// The folder outputs.hak_archive puts the archives in, when it cannot be
// one (a link out of the build folder, into the project or out of it, a
// link that leads nowhere, a file), is refused alike by config validate
// and every build that writes or names the archives: the archive, the
// setting and what stands there, with a hint; nothing is written or
// removed.
TEST_F(ModuleBuildCLITest, AnArchiveFolderThatCannotBeOneIsRefusedAlike) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  ASSERT_EQ(runHere({"build"}).code, 0);
  writeConfig("outputs:\n  hak_archive: \"sub/{hak.name}.hak\"\n");
  ASSERT_EQ(runHere({"build"}, reuse).code, 0);
  const std::map<std::string, std::string> built = filesUnder(dir("build"));
  TempDir outside;
  fs::create_directory(dir("other"));
  fs::rename(dir("build/sub"), dir("sub.was"));
  const std::string archive = "hak archive " + dir("build/sub/core.hak") +
                              " (outputs.hak_archive \"sub/{hak.name}.hak\"): ";
  const std::string outOfBuild = "\nhint: the HAK step writes its archives only inside the build folder; put a "
                                 "folder in place of the link " + dir("build/sub") +
                                 ", or point outputs.hak_archive at a folder inside the build folder\n";
  const struct {
    std::string name, target;  // the link's target; "": a file at the folder's place
    std::string want;
  } cases[] = {
      {"a link into the project", dir("other"),
       archive + dir("build/sub") + ": link points outside " + dir("build") + " (" + dir("other") + ")" + outOfBuild},
      {"a link out of the project", outside.path(),
       archive + dir("build/sub") + ": link points outside the project (" + outside.path() + ")" + outOfBuild},
      {"a link that leads nowhere", outside("unmounted"),
       archive + dir("build/sub") + " is a link that leads nowhere (" + dir("build/sub") + " -> " +
           outside("unmounted") + ")\nhint: the link leads nowhere: nothing is at \"" + outside("unmounted") +
           "\" (a drive not mounted?); remove the link and the HAK step makes the folder, or point "
           "outputs.hak_archive at another folder\n"},
      {"a file", "",
       archive + dir("build/sub") + " is a file, not a folder\nhint: the HAK step writes its archives in that "
       "folder; move the file out of the way, or point outputs.hak_archive at another folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.target.empty()) {
      dir.Write("build/sub", "a file of the user's");
    } else {
      fs::create_directory_symlink(c.target, dir("build/sub"));
    }
    const std::map<std::string, std::string> before = filesUnder(dir("build"));
    for (const std::string command : {"config", "build-haks", "build", "build-module"}) {
      std::vector<std::string> args{command};
      if (command == "config") args.push_back("validate");
      Outcome o = runHere(args, reuse);
      EXPECT_EQ(o.code, 1) << command;
      EXPECT_TRUE(o.err.ends_with(c.want)) << command << ": " << o.err;
      EXPECT_EQ(o.err.find("hak archive "), o.err.rfind("hak archive ")) << command << ", said once: " << o.err;
      EXPECT_EQ(filesUnder(dir("build")), before) << command;
    }
    fs::remove(dir("build/sub"));
  }
  fs::rename(dir("sub.was"), dir("build/sub"));
  EXPECT_EQ(filesUnder(dir("build")), built);
}

// A tree root that is, or lies behind, a link leading nowhere (a drive not
// mounted) is no empty tree: config validate and every build refuse it as
// they refuse a linked root, saying the link leads nowhere, and the
// archives built before stay. A tree that is plainly missing keeps its
// meaning: no assets; a link on its way that leads somewhere is read
// through.
TEST_F(ModuleBuildCLITest, TreeRootLinkedNowhereIsRefused) {
  ASSERT_EQ(runHere({"build"}).code, 0);
  const std::map<std::string, std::string> built = filesUnder(dir("build"));
  TempDir outside;
  const std::string unmounted = outside.path() + "/unmounted";
  const std::string nowhere = "hint: the link leads nowhere: nothing is at \"" + unmounted + "\" (a drive not mounted?); ";
  struct Case {
    std::string tree, setting, value;  // the tree moved aside; its setting and the value it is given
    std::string link;                  // the link made, leading nowhere
    std::string want;
  };
  const std::vector<Case> cases = {
      {"assets", "paths.assets", "assets", "assets",
       "paths.assets \"assets\" is a link (assets -> " + unmounted +
           "), and the assets tree is not read through links\n" + nowhere +
           "put the folder itself at assets, in place of the link\n"},
      {"src", "paths.source", "src", "src",
       "paths.source \"src\" is a link (src -> " + unmounted + "), and the source tree is not read through links\n" +
           nowhere + "put the folder itself at src, in place of the link\n"},
      {"assets", "paths.assets", "mnt/assets", "mnt",
       "paths.assets \"mnt/assets\" lies behind a link that leads nowhere (mnt -> " + unmounted + ")\n" + nowhere +
           "mount it, or correct paths.assets in modbench.yaml\n"},
      {"src", "paths.source", "mnt/src", "mnt",
       "paths.source \"mnt/src\" lies behind a link that leads nowhere (mnt -> " + unmounted + ")\n" + nowhere +
           "mount it, or correct paths.source in modbench.yaml\n"},
  };
  const std::string yaml = Slurp(dir("modbench.yaml"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string config = yaml;
    const std::string key = c.setting.substr(6) + ": " + c.tree + "\n";
    config.replace(config.find(key), key.size(), c.setting.substr(6) + ": " + c.value + "\n");
    dir.Write("modbench.yaml", config);
    fs::rename(dir(c.tree), dir(c.tree + ".was"));
    fs::create_directory_symlink(unmounted, dir(c.link));
    for (const std::string command : {"config", "build-haks", "build", "build-module", "validate", "extract"}) {
      std::vector<std::string> args{command};
      if (command == "config") args.push_back("validate");
      Outcome o = runHere(args, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
      EXPECT_EQ(o.code, 1) << command;
      EXPECT_TRUE(o.err.ends_with(c.want)) << command << ": " << o.err;
      EXPECT_EQ(filesUnder(dir("build")), built) << command;
    }
    // Mounted, the link on the way is read through.
    if (c.link == "mnt") {
      fs::remove(dir("mnt"));
      fs::create_directory(dir("mnt"));
      fs::rename(dir(c.tree + ".was"), dir(c.value));
      Outcome o = runHere({"build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
      EXPECT_EQ(o.code, 0) << o.err;
      EXPECT_EQ(filesUnder(dir("build")), built);
      fs::rename(dir(c.value), dir(c.tree + ".was"));
      fs::remove_all(dir("mnt"));
    } else {
      fs::remove(dir(c.link));
    }
    fs::rename(dir(c.tree + ".was"), dir(c.tree));
    dir.Write("modbench.yaml", yaml);
  }
  fs::remove_all(dir("assets"));
  Outcome o = runHere({"build-haks"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(fs::exists(dir("build/core.hak")));
}

// The assets root (the HAK step) and the source root (the module step) are
// held where the scan looks at them, and every file below is walked, read
// and hashed through that hold: a root turned into a link to a folder
// outside, or moved away, at its open is refused before anything is written
// or removed; one turned once held is read where it was held, and no byte of
// the folder outside is packed.
TEST_F(ModuleBuildCLITest, TreeRootsAreReadThroughTheirHolds) {
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  ASSERT_EQ(runHere({"build"}).code, 0);
  ASSERT_EQ(runHere({"build"}, reuse).code, 0);
  const std::map<std::string, std::string> built = filesUnder(dir("build"));
  TempDir outside;
  fs::copy(dir("assets"), outside("assets"), fs::copy_options::recursive);
  outside.Write("assets/textures/b.tga", "outside bytes");
  outside.Write("assets/textures/evil.tga", "outside bytes");
  fs::copy(dir("src"), outside("src"), fs::copy_options::recursive);
  outside.Write("src/scripts/evil.nss", "// outside bytes\n");
  struct Case {
    std::string command, tree;
    int at;     // the hook's call on the root: 1 before its open, 2 once held
    bool gone;  // moved away, else turned into a link to the copy outside
  };
  const std::vector<Case> cases = {
      {"build-haks", "assets", 1, false}, {"build-haks", "assets", 1, true}, {"build-haks", "assets", 2, false},
      {"build-module", "src", 1, false},  {"build-module", "src", 1, true},  {"build-module", "src", 2, false},
      {"build", "assets", 2, false},      {"build", "src", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.tree + " at " + std::to_string(c.at) + (c.gone ? ", gone" : ", a link"));
    int calls = 0;
    base::SetHeldFolderHookForTest([&](const std::string& d) {
      if (d != dir(c.tree) || ++calls != c.at) return;
      fs::rename(dir(c.tree), dir(c.tree + ".was"));
      if (!c.gone) fs::create_directory_symlink(outside(c.tree), dir(c.tree));
    });
    Outcome o = runHere({c.command}, reuse);
    base::SetHeldFolderHookForTest(nullptr);
    EXPECT_GE(calls, c.at);
    if (c.at == 1) {
      EXPECT_EQ(o.code, 1);
      EXPECT_NE(o.err.find("refusing to read the " + std::string(c.tree == "src" ? "source" : "assets") +
                           " tree: " + dir(c.tree) + " (paths." + (c.tree == "src" ? "source" : "assets") + " \"" +
                           c.tree + "\") was a folder when the command looked at it, and " +
                           (c.gone ? "is gone" : "is now a link (" + dir(c.tree) + " -> " + outside(c.tree) + ")")),
                std::string::npos)
          << o.err;
    } else {
      EXPECT_EQ(o.code, 0) << o.err;
    }
    EXPECT_EQ(filesUnder(dir("build")), built);
    fs::remove(dir(c.tree));
    fs::rename(dir(c.tree + ".was"), dir(c.tree));
  }
}

TEST_F(ModuleBuildCLITest, SkipSwitch) {
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  const std::string ifo = Slurp(dir("src/module/module.ifo.json"));
  Outcome first = run({"module", "build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", " TRUE "}});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out,
            "Build Module ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n"
            "hak manifest: reused (build/haks.json)\n");
  EXPECT_FALSE(fs::exists(dir("rec/args")));
  EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), ifo);
  const std::string mod = Slurp(dir("build/demo.mod"));
  ASSERT_EQ(run({"module", "build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}}).code, 0);
  EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);

  for (const std::string v : {"0", "no", "enabled"}) {
    fs::remove(dir("rec/args"));
    Outcome o = run({"module", "build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", v}});
    ASSERT_EQ(o.code, 0) << v << o.err;
    EXPECT_TRUE(fs::exists(dir("rec/args"))) << v;
  }

  // A missing manifest: the hint says what writes the one looked for. The
  // HAK build writes the configured one; another that
  // DKH_HAK_MANIFEST_PATH names comes from the refresh script alone.
  fs::remove(dir("build/haks.json"));
  fs::create_directories(dir("src/areas"));
  const struct {
    std::string path, hint;  // path: DKH_HAK_MANIFEST_PATH
  } cases[] = {
      {"nope.json",
       "DKH_HAK_MANIFEST_PATH names nope.json, which scripts/fetch-upstream-manifests.ps1 writes when `kilncraft "
       "module build` (or `kilncraft module build-module`) runs without DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH; "
       "`kilncraft hak build` writes build/haks.json"},
      {"build/haks.json", "run `kilncraft hak build` first; it writes build/haks.json"},
      {"", "run `kilncraft hak build` first; it writes build/haks.json"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env = {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "yes"}};
    if (!c.path.empty()) env["DKH_HAK_MANIFEST_PATH"] = c.path;
    Outcome missing = run({"module", "build-module"}, env, "src/areas");
    EXPECT_EQ(missing.code, 1) << c.path;
    EXPECT_NE(missing.err.find("DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH is set, but " +
                               dir(c.path.empty() ? "build/haks.json" : c.path) + " does not exist\nhint: " +
                               c.hint + "\n"),
              std::string::npos)
        << c.path << ": " << missing.err;
    EXPECT_EQ(missing.err.find("PowerShell"), std::string::npos) << missing.err;
  }
}

TEST_F(ModuleBuildCLITest, RefreshRunsPwshWhenPowershellIsMissing) {
  // The archive the refreshed manifest names is there to be named.
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  Outcome o = run({"module", "build-module"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("running scripts/fetch-upstream-manifests.ps1 with powershell\n"), std::string::npos) << o.err;

  // PowerShell 7 on Linux installs only pwsh.
  dir.Write("pwsh-only/pwsh", kFakePowershell, 0755);
  o = run({"module", "build-module"}, {{"PATH", dir("pwsh-only") + ":/usr/bin:/bin"}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.err.find("running scripts/fetch-upstream-manifests.ps1 with pwsh\n"), std::string::npos) << o.err;
  EXPECT_EQ(testkit::Slurp(dir("rec/args")), "-NoProfile\n-File\n" + dir("scripts/fetch-upstream-manifests.ps1") +
                                                  "\n" + dir("build/haks.json") + "\n");
}

TEST_F(ModuleBuildCLITest, RefreshFailuresBuildNothing) {
  Outcome bad = run({"module", "build-module"}, {{"FAKE_EXIT", "3"}});
  EXPECT_EQ(bad.code, 1);
  const size_t own = bad.err.find("fake stderr line");
  const size_t status = bad.err.find("exit status 3\n");
  ASSERT_NE(status, std::string::npos) << bad.err;
  EXPECT_LT(own, status);
  EXPECT_FALSE(fs::exists(dir("build/demo.mod")));

  // A script that ran and failed says nothing more; one that cannot run
  // says, on a line of its own, how to go on: what is missing of the script
  // and a PowerShell to run it, or the skip switch with a manifest to reuse.
  EXPECT_EQ(bad.err.find("hint:"), std::string::npos) << bad.err;
  const std::string script = dir("scripts/fetch-upstream-manifests.ps1");
  const std::string scriptMissing = "required project script is missing: " + script;
  const std::string noPowershell = "exec: \"powershell\": executable file not found in $PATH";
  const std::string skip = "set DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH=1";
  const std::string reuseBuilt = skip + " to reuse build/haks.json (which `kilncraft hak build` writes)";
  dir.Write("pwsh-only/pwsh", kFakePowershell, 0755);
  dir.Write("no-host/pwsh", "#!/nonexistent/pwsh-host\n", 0755);
  dir.Write("pwsh-noexec/pwsh", kFakePowershell, 0644);
  fs::create_directories(dir("no-tools"));
  dir.Write("other/h.json", kManifest);
  const struct {
    std::string name;
    bool script, manifest;  // whether the script and build/haks.json are there
    std::string path;       // PATH, a folder of the fixture
    std::map<std::string, std::string> env;
    std::string want;  // the error and its hint
  } cases[] = {
      {"no PowerShell", true, true, "no-tools", {},
       noPowershell + "\nhint: install PowerShell (powershell or pwsh), or " + reuseBuilt},
      // A pwsh on PATH that cannot be run is named, with what to do.
      {"pwsh not executable", true, true, "pwsh-noexec", {},
       noPowershell + " (" + dir("pwsh-noexec/pwsh") + " is there, but cannot be run: permission denied)\nhint: make " +
           dir("pwsh-noexec/pwsh") + " executable (chmod +x) or install PowerShell (powershell or pwsh), or " +
           reuseBuilt},
      // A PowerShell that is there, but not the interpreter its first line names.
      {"no interpreter", true, true, "no-host", {},
       "fork/exec " + dir("no-host/pwsh") + ": no such file or directory (the interpreter its first line names, "
       "/nonexistent/pwsh-host, is not there)"},
      {"no script", false, true, "bin", {}, scriptMissing + "\nhint: add scripts/fetch-upstream-manifests.ps1, or " +
                                               reuseBuilt},
      {"no script, pwsh", false, true, "pwsh-only", {},
       scriptMissing + "\nhint: add scripts/fetch-upstream-manifests.ps1, or " + reuseBuilt},
      {"neither", false, true, "no-tools", {},
       scriptMissing +
           "\nhint: add scripts/fetch-upstream-manifests.ps1 and install PowerShell (powershell or pwsh), or " +
           reuseBuilt},
      // No manifest to reuse yet: the HAK build comes first.
      {"no manifest", false, false, "bin", {},
       scriptMissing + "\nhint: add scripts/fetch-upstream-manifests.ps1, or run `kilncraft hak build`, then " +
           reuseBuilt},
      {"named manifest", false, false, "bin", {{"DKH_HAK_MANIFEST_PATH", "other/h.json"}},
       scriptMissing + "\nhint: add scripts/fetch-upstream-manifests.ps1, or " + skip +
           " to reuse other/h.json (named by DKH_HAK_MANIFEST_PATH)"},
      {"named manifest missing", false, true, "bin", {{"DKH_HAK_MANIFEST_PATH", "other/none.json"}},
       scriptMissing + "\nhint: add scripts/fetch-upstream-manifests.ps1, or " + skip +
           " once other/none.json (named by DKH_HAK_MANIFEST_PATH) holds a manifest; `kilncraft hak build` writes "
           "one to build/haks.json"},
  };
  for (const auto& c : cases) {
    if (c.script) {
      dir.Write("scripts/fetch-upstream-manifests.ps1", "# fetched by the tests' fake\n");
    } else {
      fs::remove(script);
    }
    if (c.manifest) {
      dir.Write("build/haks.json", kManifest);
    } else {
      fs::remove(dir("build/haks.json"));
    }
    auto env = c.env;
    env["PATH"] = dir(c.path);
    Outcome o = run({"module", "build"}, env);
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(c.want + "\n"), std::string::npos) << c.name << ": " << o.err;
    EXPECT_FALSE(fs::exists(dir("build/demo.mod"))) << c.name;
  }
}

TEST_F(ModuleBuildCLITest, BuildErrorsKeepThePreviousArchive) {
  // The archive the refreshed manifest names is there to be named.
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  ASSERT_EQ(run({"module", "build-module"}).code, 0);
  const std::string mod = Slurp(dir("build/demo.mod"));
  struct Case {
    std::string name, file, content, want;
  };
  const std::vector<Case> cases = {
      {"missing Mod_Name", "src/module/module.ifo.json", doc("IFO ", {field("Mod_Tag", "CExoString", "\"D\"")}),
       "validation failed with 1 error(s): error: missing required field \"Mod_Name\" [module/module.ifo.json]"},
      {"long resref", "src/scripts/abcdefghijklmnopq.nss", "void main() {}\n",
       "validation failed with 1 error(s): error: resource \"abcdefghijklmnopq\" exceeds 16-byte resref limit "
       "[scripts/abcdefghijklmnopq.nss]"},
  };
  for (const auto& c : cases) {
    const std::string before = fs::exists(dir(c.file)) ? Slurp(dir(c.file)) : "";
    dir.Write(c.file, c.content);
    Outcome o = runHere({"build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(c.want + "\n"), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(Slurp(dir("build/demo.mod")), mod) << c.name;
    EXPECT_FALSE(fs::exists(dir("build/demo.mod.tmp"))) << c.name;
    if (before.empty()) {
      fs::remove(dir(c.file));
    } else {
      dir.Write(c.file, before);
    }
  }
}

// GFF values the game cannot hold: `module validate` names the file and the
// field, and `module build` refuses before it writes the module or a HAK.
TEST_F(ModuleBuildCLITest, FieldsTheGameCannotHoldAreRefused) {
  struct Case {
    std::string name, blueprint, want;  // want: the summary line
  };
  const auto ring = [](const std::string& extra) {
    return doc("UTI ", {field("TemplateResRef", "ResRef", "\"ring\""), field("Tag", "CExoString", "\"T\""), extra});
  };
  const std::vector<Case> cases = {
      {"17-byte resref", item("abcdefghijklmnopq", "Ring"),
       "error: resref \"abcdefghijklmnopq\" of field \"TemplateResRef\" in root exceeds 16 bytes "
       "[blueprints/ring.uti.json]"},
      {"empty label", ring(field("", "Int", "1")),
       "error: field 2 in root has an empty label [blueprints/ring.uti.json]"},
      {"17-byte label", ring(field("ABCDEFGHIJKLMNOPQ", "Int", "1")),
       "error: field label \"ABCDEFGHIJKLMNOPQ\" in root exceeds 16 bytes [blueprints/ring.uti.json]"},
      // Read back, Tag\0x would be a second Tag.
      {"label with a NUL", ring(field("Tag\\u0000x", "Int", "1")),
       "error: field label \"Tag\\x00x\" in root holds a NUL byte [blueprints/ring.uti.json]"},
      {"resref with a NUL", item("ri\\u0000ng", "Ring"),
       "error: resref \"ri\\x00ng\" of field \"TemplateResRef\" in root holds a NUL byte "
       "[blueprints/ring.uti.json]"},
  };
  for (const auto& c : cases) {
    dir.Write("src/blueprints/ring.uti.json", c.blueprint);
    Outcome v = run({"module", "validate"});
    EXPECT_EQ(v.code, 1) << c.name;
    EXPECT_NE(v.err.find(c.want + "\n"), std::string::npos) << c.name << ": " << v.err;
    EXPECT_TRUE(v.err.ends_with("\nvalidation failed with 1 error(s)\n")) << c.name << ": " << v.err;
    Outcome b = run({"module", "build"});
    EXPECT_EQ(b.code, 1) << c.name;
    EXPECT_NE(b.err.find("validation failed with 1 error(s): " + c.want + "\n"), std::string::npos)
        << c.name << ": " << b.err;
    EXPECT_FALSE(fs::exists(dir("build/demo.mod"))) << c.name;
    EXPECT_FALSE(fs::exists(dir("build/core.hak"))) << c.name;
  }
  // Sixteen bytes build.
  dir.Write("src/blueprints/ring.uti.json", item("abcdefghijklmnop", "Ring"));
  Outcome ok = run({"module", "build"});
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(std::get<gff::ResRefValue>(resource(readModule(), "ring").Root.Fields[0].Value).value, "abcdefghijklmnop");
}

// The module archive is published: a source file linked from outside the
// project must not be packed; links inside keep working.
TEST_F(ModuleBuildCLITest, SourceLinksOutOfTheProjectAreRefused) {
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  fs::create_symlink("on_load.nss", dir("src/scripts/alias.nss"));
  Outcome inside = run({"module", "build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  ASSERT_EQ(inside.code, 0) << inside.err;
  const std::string mod = Slurp(dir("build/demo.mod"));

  fs::create_symlink("/etc/passwd", dir("src/scripts/secret.nss"));
  Outcome o = run({"module", "build-module"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("validation failed with 1 error(s): error: " + dir("src/scripts/secret.nss") +
                       ": link points outside the project (/etc/passwd) [scripts/secret.nss]\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
}

TEST_F(ModuleBuildCLITest, ApplyHAKManifest) {
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  Outcome o = run({"hak", "manifest"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "Apply HAK Manifest ----------\nproject: Demo\nmanifest: build/haks.json\n"
            "module source: src/module/module.ifo.json\nhak entries: 2\n");
  // Run again, the source already holds the list: it is not rewritten (a
  // new time stamp would make the built archives look older than it).
  const std::string first = stamp("src/module/module.ifo.json");
  for (const char* builder : {"hak", "module"}) {
    ASSERT_EQ(run({builder, "manifest"}).code, 0);
    EXPECT_EQ(stamp("src/module/module.ifo.json"), first) << builder;
  }

  // A relative argument is taken from the working directory. A manifest
  // whose module_haks is empty or missing names no HAKs: the module keeps
  // its list, and its file is not written.
  const std::string applied = Slurp(dir("src/module/module.ifo.json"));
  for (const std::string text : {"{\"module_haks\": []}", "{\"haks\": []}"}) {
    dir.Write("src/areas/empty.json", text);
    Outcome empty = run({"module", "manifest", "empty.json"}, {}, "src/areas");
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out, "Apply HAK Manifest ----------\nproject: Demo\nmanifest: src/areas/empty.json\n"
                         "module source: src/module/module.ifo.json\nhak entries: 0\n" +
                             kKeptLine)
        << text;
    EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), applied) << text;
    EXPECT_EQ(stamp("src/module/module.ifo.json"), first) << text;
  }
  fs::remove(dir("src/areas/empty.json"));

  // The source root a link: refused as the builds refuse it, the folder it
  // leads to left as it was.
  fs::rename(dir("src"), dir("real-src"));
  fs::create_directory_symlink("real-src", dir("src"));
  Outcome linked = run({"hak", "manifest"});
  EXPECT_EQ(linked.code, 1);
  EXPECT_TRUE(linked.err.ends_with("paths.source \"src\" is a link (src -> real-src), and the source tree is not "
                                   "read through links\nhint: set paths.source in modbench.yaml to the folder the "
                                   "link points to (\"real-src\")\n"))
      << linked.err;
  EXPECT_EQ(stamp("real-src/module/module.ifo.json"), first);
  fs::remove(dir("src"));
  fs::rename(dir("real-src"), dir("src"));

  dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: \"\"\n  assets: assets\n");
  Outcome unset = run({"hak", "manifest"});
  EXPECT_EQ(unset.code, 1);
  EXPECT_NE(unset.err.find("cannot apply hak manifest: paths.source is not configured"), std::string::npos)
      << unset.err;
}

// A project that configures no module.hak_order (as `module extract` makes
// one) records no module HAK list: `hak manifest`, `module manifest` and the
// refresh before a build leave the source's list and its file as they are,
// and the built module carries that list.
TEST_F(ModuleBuildCLITest, WithoutHAKOrderTheModuleKeepsItsHAKList) {
  dir.Write("modbench.yaml",
            "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\n"
            "haks: [{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
  ASSERT_EQ(run({"hak", "build"}).code, 0);
  const std::string manifest = Slurp(dir("build/haks.json"));
  ASSERT_TRUE(manifest.starts_with("{\n  \"module_haks\": null,\n")) << manifest;
  dir.Write("rec/manifest.json", manifest);  // what the refresh fetches
  const std::string before = stamp("src/module/module.ifo.json");
  for (const char* builder : {"hak", "module"}) {
    Outcome o = run({builder, "manifest"});
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Apply HAK Manifest ----------\nproject: Demo\nmanifest: build/haks.json\n"
                     "module source: src/module/module.ifo.json\nhak entries: 0\n" +
                         kKeptLine)
        << builder;
  }
  Outcome b = run({"module", "build"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_TRUE(b.out.starts_with("Build ----------\nproject: Demo\nmodule: build/demo.mod\nresources: 7\n"
                                "hak manifest: refreshed (build/haks.json)\n" +
                                kKeptLine))
      << b.out;
  EXPECT_TRUE(fs::exists(dir("rec/args")));
  EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), kIFOWithOldHak);
  EXPECT_EQ(stamp("src/module/module.ifo.json"), before);
  EXPECT_EQ(hakList(resource(readModule(), "module")), std::vector<std::string>{"old"});
}

// `hak manifest` writes what it reads into the module source: it refuses a
// source linked from outside the project as the build does, also through a
// folder on its way, and HAK names that are not resrefs; either way the
// source stays as it was.
TEST_F(ModuleBuildCLITest, HAKManifestRefusesWhatTheBuildRefuses) {
  TempDir outside;
  const std::string foreign = outside.Write("module.ifo.json", kIFOWithOldHak);
  struct Case {
    std::string name;
    std::string manifest;
    std::string link;  // made a link to the outside file (or folder); "" for none
    std::string want;
  };
  const std::vector<Case> cases = {
      {"name with separators", R"({"module_haks": ["core", "../../etc"]})", "",
       "parse hak manifest " + dir("m.json") +
           ": module_haks[1] \"../../etc\" is not a valid hak name: \"/\" is a path separator"},
      // As Windows PowerShell writes UTF-8: said, with how to write it.
      {"a byte order mark", "\xEF\xBB\xBF" + kManifest, "",
       "parse hak manifest " + dir("m.json") +
           ": it begins with a UTF-8 byte order mark (bytes EF BB BF), which JSON does not allow\nhint: write the "
           "file as UTF-8 without a byte order mark (Windows PowerShell's -Encoding UTF8 adds one; PowerShell 7 "
           "writes none unless told to)"},
      {"source linked from outside", kManifest, "src/module/module.ifo.json",
       dir("src/module/module.ifo.json") + ": link points outside the project (" + foreign + ")"},
      {"source folder linked from outside", kManifest, "src/module",
       dir("src/module") + ": link points outside the project (" + outside.path() + ")"},
  };
  for (const auto& c : cases) {
    dir.Write("m.json", c.manifest);
    if (!c.link.empty()) {
      fs::remove_all(dir(c.link));
      fs::create_symlink(c.link.ends_with(".json") ? foreign : outside.path(), dir(c.link));
    }
    const std::string before = Slurp(dir("src/module/module.ifo.json"));
    Outcome o = run({"hak", "manifest", "m.json"});
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(c.want + "\n"), std::string::npos) << c.name << ": " << o.err;
    EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), before) << c.name;
    if (!c.link.empty()) {
      EXPECT_TRUE(fs::is_symlink(dir(c.link))) << c.name;
    }
    EXPECT_EQ(Slurp(foreign), kIFOWithOldHak) << c.name;
  }
}

// A module of GFF sources and scripts alone, naming a dialog of the base
// game: the HAK build records an empty plan, and the module build that is
// told to reuse it builds, with the dialog only a warning.
TEST_F(ModuleBuildCLITest, ProjectWithoutAssetsBuildsItsModule) {
  fs::remove_all(dir("assets"));
  dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  build: build\n");
  dir.Write("src/creatures/cat.utc.json", doc("UTC ", {field("Conversation", "ResRef", "\"nw_g_fam\"")}));
  Outcome haks = run({"hak", "build"});
  ASSERT_EQ(haks.code, 0) << haks.err;
  EXPECT_NE(haks.out.find("manifest: build/haks.json\n"), std::string::npos) << haks.out;
  EXPECT_EQ(Slurp(dir("build/haks.json")), "{\n  \"module_haks\": null,\n  \"haks\": []\n}\n");

  Outcome o = run({"module", "build"}, {{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("resources: 8\nhak manifest: not refreshed; the module names the HAKs this build plans "
                       "(build/haks.json)\n"),
            std::string::npos)
      << o.out;
  std::vector<std::string> names;
  for (const auto& r : readModule().Resources) names.push_back(r.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"axe", "cat", "foo", "itempalcus", "module", "on_load", "sword", "town"}));
  // The module keeps the HAK list of its source.
  const gff::Document ifo = resource(readModule(), "module");
  ASSERT_EQ(ifo.Root.Fields.size(), 4u);
  const auto& list = std::get<gff::ListValue>(ifo.Root.Fields[2].Value).value;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::get<gff::StringValue>(list[0].Fields[0].Value).value, "old");
}

// A mistyped paths.source, or a source tree without module/module.ifo.json
// (or with it behind a link, which the source tree is not read through),
// gives no module the game could load: validate, build, build-module and
// compare refuse it before the refresh script, topdata or any archive is
// run or written, and never report success.
TEST_F(ModuleBuildCLITest, ModuleCommandsRefuseAProjectWithoutItsModuleInformation) {
  ASSERT_EQ(run({"module", "build"}).code, 0);
  const std::map<std::string, std::string> built = filesUnder(dir("build"));
  ASSERT_TRUE(built.contains("demo.mod"));
  // A valid topdata tree, which a build that went on would package.
  dir.Write(".editorconfig", "root = true\n");
  dir.Write("topdata/data/skills/base.json",
            R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}}]})");
  dir.Write("topdata/base_dialog.json", R"({"entries":{}})");

  const std::string config =
      "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\", top_pkg]\n%SOURCE%  assets: assets\n"
      "  build: build\nhaks: [{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n"
      "topdata:\n  source: topdata\n";
  const std::string fix = "correct paths.source in modbench.yaml, or run `kilncraft module extract` to unpack a "
                          "built module there\n";
  // A folder moved out of the project, a link leading to it left in its place.
  TempDir outside;
  const std::string away = fs::canonical(outside.path()).string() + "/away";
  const auto linkedOut = [&](const std::string& folder) {
    const std::string named = folder == "src" ? "paths.source \"src\"" : folder;
    return named + " is a link (" + folder + " -> " + away +
           "), and the source tree is not read through links\nhint: move the folder the link points to (\"" + away +
           "\") to " + folder + ", in place of the link\n";
  };
  // A folder moved elsewhere inside the project, a link to it in its place:
  // the inventory reads no link, and the message says so.
  const auto linkedIn = [&](const std::string& named, const std::string& link, const std::string& target,
                            const std::string& hint) {
    return named + " (" + link + " -> " + target + "), and the source tree is not read through links\nhint: " + hint +
           "\n";
  };
  struct Case {
    std::string name, paths, want;
    bool ifo = true;
    std::string linked;  // the folder made a link
    std::string inside;  // the link's text, to where the folder moved inside the project; "": outside it
  };
  const std::vector<Case> cases = {
      {"mistyped paths.source", "paths:\n  source: sourc\n",
       "source directory " + dir("sourc") + " (paths.source \"sourc\") does not exist\nhint: " + fix},
      {"no module information source", "paths:\n  source: src\n",
       "module information source " + dir("src/module/module.ifo.json") +
           " not found (paths.source \"src\")\nhint: a module is built from module/module.ifo.json under its "
           "source directory; " + fix,
       false},
      {"paths.source not configured", "paths:\n",
       "no module information source: paths.source is not configured\nhint: set paths.source in modbench.yaml to "
       "the folder that holds module/module.ifo.json\n"},
      {"source folder linked outside", "paths:\n  source: src\n", linkedOut("src"), true, "src"},
      {"module folder linked outside", "paths:\n  source: src\n", linkedOut("src/module"), true, "src/module"},
      {"source folder linked inside", "paths:\n  source: src\n",
       linkedIn("paths.source \"src\" is a link", "src", "real-src",
                "set paths.source in modbench.yaml to the folder the link points to (\"real-src\")"),
       true, "src", "real-src"},
      {"module folder linked inside", "paths:\n  source: src\n",
       linkedIn("src/module is a link", "src/module", "src/real-module",
                "move the folder the link points to (\"src/real-module\") to src/module, in place of the link"),
       true, "src/module", "real-module"},
  };
  const std::string ifo = Slurp(dir("src/module/module.ifo.json"));
  for (const auto& c : cases) {
    std::string yaml = config;
    yaml.replace(yaml.find("%SOURCE%"), 8, c.paths);
    dir.Write("modbench.yaml", yaml);
    if (!c.ifo) fs::rename(dir("src/module/module.ifo.json"), dir("module.ifo.json.away"));
    // Where the linked folder goes.
    const std::string moved =
        c.inside.empty() ? away : (fs::path(dir(c.linked)).parent_path() / c.inside).string();
    if (!c.linked.empty()) {
      fs::rename(dir(c.linked), moved);
      fs::create_directory_symlink(c.inside.empty() ? away : c.inside, dir(c.linked));
    }
    for (const std::string command : {"validate", "build-module", "build", "compare"}) {
      fs::remove(dir("rec/args"));
      Outcome o = runHere({command});
      EXPECT_EQ(o.code, 1) << c.name << ", " << command;
      EXPECT_EQ(o.out, "") << c.name << ", " << command;
      EXPECT_EQ(o.err, "Loaded config: modbench.yaml\n" + c.want) << c.name << ", " << command;
      EXPECT_FALSE(fs::exists(dir("rec/args"))) << c.name << ", " << command << ": the refresh script ran";
      EXPECT_EQ(filesUnder(dir("build")), built) << c.name << ", " << command;
    }
    if (!c.inside.empty()) {
      // Extraction refuses the linked folder as the builds do, in the same words.
      Outcome x = runHere({"extract"});
      EXPECT_EQ(x.code, 1) << c.name;
      EXPECT_EQ(x.err, "Loaded config: modbench.yaml\n" + c.want) << c.name;
      EXPECT_EQ(filesUnder(dir("build")), built) << c.name;
    }
    if (!c.ifo) fs::rename(dir("module.ifo.json.away"), dir("src/module/module.ifo.json"));
    if (!c.linked.empty()) {
      fs::remove(dir(c.linked));
      fs::rename(moved, dir(c.linked));
    }
  }
  EXPECT_EQ(Slurp(dir("src/module/module.ifo.json")), ifo);
}

// The top package takes the name an asset HAK had: the old asset HAK, left
// at build/dkh_top.hak and written after the tables, is not taken for the
// package. One `module build` packs the tables there; the next reuses them.
TEST_F(ModuleBuildCLITest, TopPackageTakesTheNameOfAnOldAssetHAK) {
  const auto config = [&](const std::string& hak, const std::string& package) {
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:" + hak + "\", " +
                                   package + "]\npaths:\n  source: src\n  assets: assets\n  build: build\nhaks: "
                                   "[{name: " + hak + ", priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n"
                                   "topdata:\n  source: topdata\n  package_hak: " + package + ".hak\n");
  };
  dir.Write(".editorconfig", "root = true\n");
  dir.Write("topdata/data/skills/base.json",
            R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}}]})");
  dir.Write("topdata/base_dialog.json", R"({"entries":{}})");
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};
  config("dkh_top", "old_top");
  for (const auto& step : std::vector<std::vector<std::string>>{{"build-topdata"}, {"build-haks"}, {"build"}}) {
    Outcome o = runHere(step, reuse);
    ASSERT_EQ(o.code, 0) << step[0] << ": " << o.err;
  }
  const auto names = [&](const std::string& rel) {
    std::vector<std::string> out;
    auto a = erf::Read(Slurp(dir(rel)));
    EXPECT_TRUE(a.has_value()) << rel;
    if (a) {
      for (const auto& r : a->Resources) out.push_back(r.Name);
    }
    return out;
  };
  ASSERT_EQ(names("build/dkh_top.hak"), (std::vector<std::string>{"a", "b"}));

  config("core", "dkh_top");
  Outcome o = runHere({"build"}, reuse);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("left build/dkh_top.hak in place"), std::string::npos) << o.out;
  EXPECT_EQ(names("build/dkh_top.hak"), std::vector<std::string>{"skills"});
  EXPECT_EQ(hakList(resource(readModule(), "module")), (std::vector<std::string>{"core", "dkh_top"}));
  const std::string packed = stamp("build/dkh_top.hak");
  ASSERT_EQ(runHere({"build"}, reuse).code, 0);
  EXPECT_EQ(stamp("build/dkh_top.hak"), packed);
}

TEST_F(ModuleBuildCLITest, TopdataIsPackagedBeforeTheModule) {
  ASSERT_EQ(run({"module", "build"}).code, 0);
  const std::string mod = Slurp(dir("build/demo.mod"));
  const std::string hak = Slurp(dir("build/core.hak"));
  const std::map<std::string, std::string> reuse{{"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}};

  // A topdata tree that fails validation stops the build before the module
  // step: the archives stay as they were.
  dir.Write("src/scripts/extra.nss", "void main() {}\n");
  writeConfig("topdata:\n  source: topdata\n");
  dir.Write(".editorconfig", "root = true\n");
  dir.Write("topdata/data/skills/base.json", "{not json");
  Outcome bad = run({"module", "build"}, reuse);
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("topdata validation failed"), std::string::npos) << bad.err;
  EXPECT_EQ(Slurp(dir("build/demo.mod")), mod);
  EXPECT_EQ(Slurp(dir("build/core.hak")), hak);
  EXPECT_FALSE(fs::exists(dir("build/dkh_top.hak")));

  dir.Write("topdata/data/skills/base.json",
            R"({"columns":["Label","Name"],"rows":[{"key":"skills:hide","Label":"Hide","_tlk":{"name":"Hide"}}]})");
  dir.Write("topdata/base_dialog.json", R"({"entries":{}})");
  const std::string lines =
      "hak manifest: not refreshed; the module names the HAKs this build plans (build/haks.json)\n"
      "top package hak: build/dkh_top.hak\n"
      "top package tlk: build/dkh_tlk.tlk\nhak archives: 1\n";
  for (int pass = 0; pass < 2; ++pass) {  // compiled, then current
    Outcome o = runHere({"build"}, reuse);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.out.find(lines), std::string::npos) << pass << o.out;
    EXPECT_TRUE(fs::exists(dir("build/dkh_top.hak")));
    EXPECT_TRUE(fs::exists(dir("build/dkh_tlk.tlk")));
  }
  EXPECT_NE(Slurp(dir("build/demo.mod")), mod);

  writeConfig("topdata:\n  source: \"  \"\n");
  Outcome blank = run({"module", "build"});
  ASSERT_EQ(blank.code, 0) << blank.err;
  EXPECT_EQ(blank.out.find("top package"), std::string::npos);
}

}  // namespace
}  // namespace kilncraft::app
