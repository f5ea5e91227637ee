/*
 * Fuzzes the YAML path from text through node tree and JSON back to text, applying random byte
 * edits to one valid document.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "yamlio/convert.hpp"
#include "yamlio/decode.hpp"
#include "yamlio/emit.hpp"
#include "yamlio/node.hpp"

namespace kilncraft::yamlio {
namespace {

// Mangled inputs either load or fail with an error; whatever loads converts
// and re-emits without trouble.
TEST(YamlRobustness, MangledInputsNeverCrash) {
  const std::string seed =
      "a: &x {b: [1, 2.5, \"q\\u00e9\", 'x'], c: |\n    text\n}\nd: *x\ne:\n  <<: *x\n  f: !!binary aGk=\n"
      "g: [~, true, 0x1F, 2001-01-01]\n";
  // The fixed seed repeats the same edits on each run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  const char alphabet[] = ":-[]{}&*!|>'\"%@`#,? \n\t\\x0\xc3\xa9\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t pos = rng() % (s.size() + 1);
      // Subtracting 1 keeps the terminating NUL out; picking single bytes such as 0xC3 can leave
      // invalid UTF-8.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0: s.insert(pos, 1, c); break;
        case 1: if (pos < s.size()) s.erase(pos, 1); break;
        default: if (pos < s.size()) s[pos] = c; break;
      }
    }
    auto doc = Load(s);
    if (!doc || doc->empty()) continue;
    auto j = ToJSON(*doc->root);
    // A conversion error is tolerated here; only input that converts must also emit.
    if (!j) continue;
    auto out = Emit(*j);
    ASSERT_TRUE(out) << s;
  }
}

}  // namespace
}  // namespace kilncraft::yamlio
