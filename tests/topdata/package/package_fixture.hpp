// The packaging fixture: the compile driver's skills/ref project with a base
// dialog and an asset tree holding a texture, a palette in its JSON form and
// files the package leaves out.
#pragma once

#include <string>
#include <vector>

#include "topdata/driver/project_fixture.hpp"
#include "erf/erf.hpp"
#include "kit/kit.hpp"

namespace kilncraft::topdata::testing {

inline std::string PaletteJSON(const std::string& fileType = "ITP ") {
  return R"({"file_type":")" + fileType + R"(","file_version":"V3.2","root":{"fields":[]}})";
}

inline void PutPackageFixture(const TopdataProject& p) {
  PutSkillsAndRef(p);
  p.Put("base_dialog.json", R"({"entries":{}})");
  p.Put("assets/tex/alpha.tga", std::string(3000, 'a'));
  p.Put("assets/_pal/Custom.ITP.json", PaletteJSON());
  p.Put("assets/_x/a.tga", "x");
  p.Put("assets/.h.tga", "h");
  p.Put("assets/notes.md", "notes");
  p.Put("assets/noext", "n");
}

// "name.ext" of every resource of an archive, in archive order.
inline std::vector<std::string> ArchiveNames(const std::string& path) {
  std::vector<std::string> out;
  auto a = erf::Read(testkit::Slurp(path));
  EXPECT_TRUE(a.has_value()) << path;
  if (!a) return out;
  for (const auto& r : a->Resources) out.push_back(r.Name + "." + erf::ExtensionForResourceType(r.Type).value_or("?"));
  return out;
}

}  // namespace kilncraft::topdata::testing
