#include "base/resref.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kilncraft::base {
namespace {

// Names that reach the game's HAK list and the build directory: what real
// modules use passes; what would escape a directory, split a name or be
// cut short by the archive does not.
TEST(ResRef, PlainNames) {
  struct Case {
    std::string name;
    std::string want;  // "" when accepted
  };
  const Case cases[] = {
      {"cep2_top_2_65", ""},
      {"CEP2_Core0", ""},
      {"tdc-tiles", ""},
      {std::string(16, 'a'), ""},
      {"", "empty"},
      {std::string(17, 'a'), "longer than 16 bytes"},
      {std::string(31, 'a'), "longer than 16 bytes"},
      {std::string(40, 'x'), "longer than 16 bytes"},
      {"../x", "\".\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"../../etc", "\".\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"a/b", "\"/\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"a\\b", "\"\\\\\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"a b", "\" \" is not an ASCII letter, digit, \"_\" or \"-\""},
      {std::string("a\0b", 3), "\"\\x00\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"a\tb", "\"\\t\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"caf\xc3\xa9", "\"\\xc3\" is not an ASCII letter, digit, \"_\" or \"-\""},
      {"caf\xe9", "\"\\xe9\" is not an ASCII letter, digit, \"_\" or \"-\""},
  };
  for (const Case& c : cases) {
    auto st = CheckPlainResRef(c.name);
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
