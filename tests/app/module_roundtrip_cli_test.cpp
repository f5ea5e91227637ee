// A module as real ones come: Windows-1252 texts with colour bytes, a dialog
// of the base game, a custom palette and a compiled script. Extracted into an
// empty project and built again, every resource comes back byte for byte,
// and a second extraction finds nothing to rewrite.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/command_here.hpp"
#include "erf/erf.hpp"
#include "gff/binary.hpp"
#include "kit/kit.hpp"

namespace kilncraft::app {
namespace {

using testkit::Outcome;
using testkit::Slurp;
using testkit::TempDir;

std::string gffBytes(const std::string& type, std::vector<gff::Field> fields) {
  gff::Document doc{.FileType = type, .FileVersion = "V3.2", .Root = {}};
  doc.Root.Type = 0xFFFFFFFF;
  doc.Root.Fields = std::move(fields);
  auto bytes = gff::Encode(doc);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : std::string();
}

gff::LocString text(std::string s) { return gff::LocString{0xFFFFFFFF, {{0, std::move(s)}}, false}; }

// name.ext -> bytes of every resource of the archive at `path`.
std::map<std::string, std::string> resourcesOf(const std::string& path) {
  std::map<std::string, std::string> out;
  auto a = erf::Read(Slurp(path));
  EXPECT_TRUE(a.has_value()) << path;
  if (!a) return out;
  for (const erf::Resource& r : a->Resources) out[r.Name + "." + erf::ExtensionForResourceType(r.Type).value_or("?")] = r.Data.str();
  return out;
}

TEST(ModuleRoundTrip, RealModuleComesBackByteForByte) {
  gff::Struct hak;
  hak.Type = 8;
  hak.Fields = {gff::NewField("Mod_Hak", gff::StringValue{"core"})};
  const std::map<std::string, std::string> original = {
      {"module.ifo", gffBytes("IFO ", {gff::NewField("Mod_Name", text("Demo")),
                                       gff::NewField("Mod_Tag", gff::StringValue{"Demo"}),
                                       gff::NewField("Mod_HakList", gff::ListValue{{hak}})})},
      {"red_sword.uti", gffBytes("UTI ", {gff::NewField("TemplateResRef", gff::ResRefValue{"red_sword"}),
                                          gff::NewField("LocalizedName", text("<c\xff\x00\x00>Red Sword</c>")),
                                          gff::NewField("Tag", gff::StringValue{"caf\xe9"})})},
      {"familiar.utc", gffBytes("UTC ", {gff::NewField("TemplateResRef", gff::ResRefValue{"familiar"}),
                                         gff::NewField("Conversation", gff::ResRefValue{"nw_g_fam"})})},
      {"creaturepalcus.itp", gffBytes("ITP ", {gff::NewField("MAIN", gff::ListValue{})})},
      {"onload.ncs", std::string("NCS V1.0B\x00\x00\x00\x0d\x42\xff", 15)},
  };
  std::vector<erf::Resource> resources;
  for (const auto& [file, bytes] : original) {
    const auto dot = file.find('.');
    auto type = erf::ResourceTypeForExtension(file.substr(dot + 1));
    ASSERT_TRUE(type.has_value()) << file;
    resources.push_back(erf::Resource{.Name = file.substr(0, dot), .Type = *type, .Data = bytes});
  }
  erf::StringSink sink;
  ASSERT_TRUE(erf::Write(sink, erf::New("MOD", resources)).has_value());

  TempDir dir;
  dir.Write("modbench.yaml",
            "module:\n  name: Demo\n  resref: demo\npaths:\n  source: src\n  assets: assets\n  build: build\n"
            "haks: [{name: core, priority: 1, max_bytes: 0, split: false, include: [\"**\"]}]\n");
  dir.Write("build/demo.mod", sink.out);
  const testkit::RunOptions opts{
      .dir = dir.path(),
      .setEnv = {{"DKH_TOOLS_TTY_MODE", "off"}, {"DKH_MODULE_SKIP_HAK_MANIFEST_REFRESH", "1"}},
      .unsetEnv = {"DKH_HAK_MANIFEST_PATH"}};

  Outcome o = here::RunLegacyCommand({"extract", "demo.mod"}, opts);
  ASSERT_EQ(o.code, 0) << o.err;
  // The compiled script is not a default asset: said so, with the setting.
  EXPECT_NE(o.err.find("add \".ncs\" to inventory.asset_extensions"), std::string::npos) << o.err;
  dir.Write("modbench.yaml", Slurp(dir("modbench.yaml")) + "inventory:\n  asset_extensions: [ncs]\n");

  // The base game's dialog is only a warning.
  o = here::RunLegacyCommand({"validate"}, opts);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE((o.out + o.err).find("missing dialog reference \"nw_g_fam\""), std::string::npos) << o.out << o.err;
  o = here::RunLegacyCommand({"build-haks"}, opts);
  ASSERT_EQ(o.code, 0) << o.err;
  o = here::RunLegacyCommand({"build-module"}, opts);
  ASSERT_EQ(o.code, 0) << o.err;

  // Every resource comes back, in the module or (the script) in the HAK.
  auto rebuilt = resourcesOf(dir("build/demo.mod"));
  for (const auto& [file, bytes] : resourcesOf(dir("build/core.hak"))) rebuilt[file] = bytes;
  for (const auto& [file, bytes] : original) {
    ASSERT_TRUE(rebuilt.contains(file)) << file;
    EXPECT_EQ(rebuilt[file], bytes) << file;
  }

  o = here::RunLegacyCommand({"extract", "demo.mod"}, opts);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("written: 0\noverwritten: 0\n"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace kilncraft::app
