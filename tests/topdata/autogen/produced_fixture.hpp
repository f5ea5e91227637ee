// The producer tree both the library and the command tests scan, and the
// manifest it gives.
#pragma once

#include <string>

#include "kit/kit.hpp"

namespace kilncraft::topdata::fixture {

// Writes the producer's models under `dir`/assets/vfx, plain.mdl among
// them (no row number: no entry).
inline void WriteProducerTree(const testkit::TempDir& dir) {
  for (const char* f : {"head_accessories/elf/hat/hfx_hat03.mdl", "belt/pfb0_belt012.mdl", "belt/x0.mdl",
                        "belt/plain.mdl"}) {
    dir.Write(std::string("assets/vfx/") + f, "model");
  }
}

// The manifest of that tree, with its repo, ref and time.
inline std::string ProducedManifest(const std::string& repo, const std::string& ref, const std::string& time) {
  return R"({
  "id": "vfx",
  "repo": ")" + repo + R"(",
  "ref": ")" + ref + R"(",
  "generated_at": ")" + time + R"(",
  "accessory_visualeffects": {
    "groups": {
      "head_accessories": {
        "prefix": "hfx"
      }
    },
    "delimiter": "-"
  },
  "entries": [
    {
      "source": "belt/pfb0_belt012.mdl",
      "group": "belt",
      "model_stem": "pfb0_belt012",
      "row_id": 12
    },
    {
      "source": "belt/x0.mdl",
      "group": "belt",
      "model_stem": "x0"
    },
    {
      "source": "head_accessories/elf/hat/hfx_hat03.mdl",
      "group": "head_accessories",
      "subgroup": "elf/hat",
      "category": "hat",
      "model_stem": "hfx_hat03",
      "row_id": 3
    }
  ]
}
)";
}

}  // namespace kilncraft::topdata::fixture
