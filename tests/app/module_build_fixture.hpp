// The Demo project of the module build's command tests: a small module with
// one HAK group and a fake `powershell` that records how it was run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "app/gff_fixtures.hpp"
#include "base/fileio.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "gff/json.hpp"
#include "kit/kit.hpp"
#include "pipeline/manifest.hpp"
#include "kit/process.hpp"

namespace kilncraft::app {
namespace {

namespace fs = std::filesystem;
using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;

using fixtures::doc;
using fixtures::field;
using fixtures::loc;
std::string item(const std::string& resref, const std::string& name) {
  return doc("UTI ", {field("TemplateResRef", "ResRef", "\"" + resref + "\""), field("Tag", "CExoString", "\"T\""),
                      field("BaseItem", "Int", "1"), field("LocalizedName", "CExoLocString", loc(name)),
                      field("PaletteID", "Byte", "3")});
}

const std::string kIFOWithOldHak = doc(
    "IFO ", {field("Mod_Name", "CExoLocString", loc("Demo")), field("Mod_Tag", "CExoString", "\"Demo\""),
             field("Mod_HakList", "List", "[{\"struct_type\": 8, \"fields\": [" +
                                              field("Mod_Hak", "CExoString", "\"old\"") + "]}]"),
             field("Mod_Entry_Area", "ResRef", "\"town\"")});

// A palette with one category (id 3) holding the entry of a blueprint the
// module does not hold (a HAK's).
const std::string kPaletteWithStaleEntry = doc(
    "ITP ", {field("MAIN", "List",
                   "[{\"struct_type\": 0, \"fields\": [" + field("ID", "Byte", "3") + ", " +
                       field("LIST", "List",
                             "[{\"struct_type\": 0, \"fields\": [" + field("RESREF", "ResRef", "\"gone\"") + "]}]") +
                       ", " + field("STRREF", "DWord", "7") + "]}]")});

const std::string kFakePowershell = R"sh(#!/bin/sh
rec="$FAKE_RECORD"
printf '%s\n' "$@" > "$rec/args"
pwd > "$rec/cwd"
cat > "$rec/stdin"
echo "fake stdout line"
echo "fake stderr line" >&2
if [ -n "$FAKE_RUN" ]; then eval "$FAKE_RUN"; fi
mkdir -p "$(dirname "$4")"
[ -f "$rec/manifest.json" ] && cp "$rec/manifest.json" "$4"
exit "${FAKE_EXIT:-0}"
)sh";

const std::string kManifest = "{\"module_haks\": [\"core\", \"top_pkg\"], \"haks\": []}\n";

class ModuleBuildCLITest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeConfig("");
    dir.Write("src/module/module.ifo.json", kIFOWithOldHak);
    dir.Write("src/areas/town.are.json",
              doc("ARE ", {field("Tag", "CExoString", "\"town\""), field("ResRef", "ResRef", "\"town\""),
                           field("Name", "CExoLocString", loc("Town")), field("Width", "Int", "1"),
                           field("Height", "Int", "1")}));
    dir.Write("src/blueprints/sword.uti.json", item("sword", "Sword"));
    dir.Write("src/blueprints/axe.uti.json", item("axe", "axe"));
    dir.Write("src/palettes/itempalcus.itp.json", kPaletteWithStaleEntry);
    dir.Write("src/scripts/on_load.nss", "void main() {}\n");
    dir.Write("src/scripts/Foo.NSS", "void main() {}\n");
    dir.Write("assets/models/a.mdl", "model bytes");
    dir.Write("assets/textures/b.tga", "texture bytes");
    dir.Write("scripts/fetch-upstream-manifests.ps1", "# fetched by the tests' fake\n");
    dir.Write("bin/powershell", kFakePowershell, 0755);
    dir.Write("rec/manifest.json", kManifest);
  }
  // The configuration with its one HAK group named `name` (the module
  // loading it alone).
  void renameHAK(const std::string& name, const std::string& build = "build") {
    dir.Write("modbench.yaml", "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:" + name +
                                   "\"]\npaths:\n  source: src\n  assets: assets\n  build: " + build +
                                   "\nhaks: [{name: " + name +
                                   ", priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
  }
  void writeConfig(const std::string& extra) {
    dir.Write("modbench.yaml",
              "module:\n  name: Demo\n  resref: demo\n  hak_order: [\"group:core\", top_pkg]\npaths:\n  source: "
              "src\n  assets: assets\n  build: build\nhaks: [{name: core, priority: 1, max_bytes: 0, split: false, "
              "include: [\"**\"]}]\n" +
                  extra);
  }
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
              const std::string& sub = "") const {
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    env.try_emplace("PATH", dir("bin") + ":/usr/bin:/bin");
    env.try_emplace("FAKE_RECORD", dir("rec"));
    return testkit::RunProgram(args, {.dir = sub.empty() ? dir.path() : dir(sub),
                                      .setEnv = std::move(env),
                                      .unsetEnv = {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "DKH_HAK_MANIFEST_PATH"}});
  }
  // The same in-process, the command named as in the command table ("build",
  // "build-module"); for the tables of cases. The PowerShell fake is a
  // child: it is found on, and reads, the process environment.
  Outcome runHere(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    env.try_emplace("DKH_TOOLS_TTY_MODE", "off");
    const testkit::EnvGuard path("PATH", dir("bin") + ":/usr/bin:/bin");
    const testkit::EnvGuard record("FAKE_RECORD", dir("rec"));
    return here::RunLegacyCommand(args, {.dir = dir.path(),
                                         .setEnv = std::move(env),
                                         .unsetEnv = {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "DKH_HAK_MANIFEST_PATH"}});
  }
  erf::Archive readModule() const {
    auto a = erf::Read(Slurp(dir("build/demo.mod")));
    EXPECT_TRUE(a.has_value());
    return a ? *a : erf::Archive{};
  }
  // The identity and time stamp of a file: a rewrite changes it.
  std::string stamp(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(::stat(dir(rel).c_str(), &st), 0) << rel;
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
  }
  // The names of a document's Mod_HakList, in order.
  static std::vector<std::string> hakList(const gff::Document& ifo) {
    std::vector<std::string> names;
    for (const auto& f : ifo.Root.Fields) {
      if (f.Label != "Mod_HakList") continue;
      for (const auto& s : std::get<gff::ListValue>(f.Value).value) {
        names.push_back(std::get<gff::StringValue>(s.Fields.at(0).Value).value);
      }
    }
    return names;
  }
  gff::Document resource(const erf::Archive& a, const std::string& name) const {
    for (const auto& r : a.Resources) {
      if (r.Name == name) {
        auto d = gff::Read(std::string(r.Data.view()));
        EXPECT_TRUE(d.has_value()) << name;
        return d ? *d : gff::Document{};
      }
    }
    ADD_FAILURE() << "no resource " << name;
    return {};
  }
  TempDir dir;
};

}  // namespace
}  // namespace kilncraft::app
