#include "base/resref.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kilncraft::base {
namespace {

// Entries of a module's HAK list: what real modules name in the game's HAK
// folder passes as written; what would leave that folder, or be cut short,
// does not.
TEST(ResRef, HAKListNames) {
  struct Case {
    std::string name;
    std::string want;  // "" when accepted
  };
  const Case cases[] = {
      {"cep2_top_2_65", ""},
      {"the ccp 2.2", ""},
      {" lead.blank.", ""},
      {"Group:x", ""},
      {"..core", ""},
      {"caf\xe9", ""},
      {"caf\xc3\xa9", ""},
      {std::string(16, 'a'), ""},
      {"", "empty"},
      {std::string(17, 'a'), "longer than 16 bytes"},
      {".", "\".\" and \"..\" name folders"},
      {"..", "\".\" and \"..\" name folders"},
      {"../x", "\"/\" is a path separator"},
      {"a/b", "\"/\" is a path separator"},
      {"a\\b", "\"\\\\\" is a path separator"},
      {std::string("a\0b", 3), "\"\\x00\" is a control byte"},
      {"a\tb", "\"\\t\" is a control byte"},
      {"a\x1f", "\"\\x1f\" is a control byte"},
      {"a\x7f", "\"\\x7f\" is a control byte"},
  };
  for (const Case& c : cases) {
    auto st = CheckHAKListName(c.name);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.want) << c.name;
    }
  }
}

TEST(ResRef, LengthAloneForArchiveNames) {
  EXPECT_TRUE(CheckResRefLength(std::string(16, '\xff')));
  EXPECT_TRUE(CheckResRefLength("a b.c"));
  auto st = CheckResRefLength("abcdefghijklmnopq");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "resource \"abcdefghijklmnopq\" exceeds 16-byte resref limit");
}

// Archive names that become file names (extraction, NWSync clients): what
// real archives hold passes, whatever would leave the folder, hide a byte or
// not read back does not; a separator wins over bytes that are not UTF-8.
TEST(ResRef, ResourceNameFaults) {
  using F = ResourceNameFault;
  const std::pair<std::string, F> cases[] = {
      {"creature1", F::kNone},
      {"...", F::kNone},
      {".x", F::kNone},
      {"a b", F::kNone},
      {"caf\xC3\xA9", F::kNone},
      {"", F::kEmpty},
      {".", F::kUnsafe},
      {"..", F::kUnsafe},
      {"../../../pwn", F::kUnsafe},
      {"a/b", F::kUnsafe},
      {"a\\b", F::kUnsafe},
      {std::string("a\0b", 3), F::kUnsafe},
      {"a\x1f", F::kUnsafe},
      {"\x7f", F::kUnsafe},
      {"caf\xE9/", F::kUnsafe},
      {"caf\xE9", F::kNotUTF8},
  };
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(FindResourceNameFault(name), want) << name;
  }
}

}  // namespace
}  // namespace kilncraft::base
