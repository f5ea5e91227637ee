// Described records decoded from YAML, strictly and leniently.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "jsonio/encode.hpp"
#include "yamlio/record.hpp"

namespace kilncraft::yamlio {
namespace {

struct Item {
  static constexpr std::string_view kTypeName = "side.Item";
  std::string Name;
  int64_t Count = 0;
  std::optional<bool> Enabled;
};

// Ties each key in the YAML text to its member by calling the visitor with both. A new member has
// to be added here too, or its key will be unknown to the decoder.
template <class V, base::RecordOf<Item> R>
void Fields(V& v, R& r) {
  v("name", r.Name);
  v("count", r.Count);
  v("enabled", r.Enabled);
}

// Has a member for each kind of target: records alone, in a list and in a map, text lists and
// maps, two integer widths, and raw JSON both held directly and through a pointer.
struct Side {
  static constexpr std::string_view kTypeName = "side.File";
  std::string Title;
  std::vector<Item> Items;
  std::map<std::string, Item> ByName;
  std::map<std::string, std::string> Labels;
  std::vector<std::string> Tags;
  int32_t Small = 0;
  uint64_t Big = 0;
  double Ratio = 0;
  bool Flag = false;
  Item Main;
  nlohmann::ordered_json Raw;
  // Starts out pointing at an empty value, so there is an object to look at even before decoding.
  std::unique_ptr<nlohmann::ordered_json> Held = std::make_unique<nlohmann::ordered_json>();
};

template <class V, base::RecordOf<Side> R>
void Fields(V& v, R& r) {
  v("title", r.Title);
  v("items", r.Items);
  v("by_name", r.ByName);
  v("labels", r.Labels);
  v("tags", r.Tags);
  v("small", r.Small);
  v("big", r.Big);
  v("ratio", r.Ratio);
  v("flag", r.Flag);
  v("main", r.Main);
  v("raw", r.Raw);
  v("held", r.Held);
}

TEST(YamlRecord, DecodesEveryMemberType) {
  Side s;
  auto st = DecodeDocument(
      "title: 5\n"
      "items:\n"
      "  - {name: a, count: 2}\n"
      "  - ~\n"
      "  - &i {name: c, enabled: false}\n"
      "by_name: {x: *i, y: {<<: *i, count: 9}}\n"
      "labels: {k: v}\n"
      "tags: [t, ~, 1.5]\n"
      "small: -7\n"
      "big: 18446744073709551615\n"
      "ratio: 3\n"
      "flag: true\n"
      "main: {name: m}\n"
      "raw: {b: [1, x]}\n"
      "held: 2.5\n",
      s, Mode::Strict);
  ASSERT_TRUE(st) << st.error().text();
  // A text member takes the number as it was written.
  EXPECT_EQ(s.Title, "5");
  ASSERT_EQ(s.Items.size(), 3u);
  EXPECT_EQ(s.Items[0].Count, 2);
  EXPECT_EQ(s.Items[1].Name, "");  // a null item is a zero record
  // A written false has to stay distinct from a missing key, which would leave the optional empty.
  EXPECT_EQ(s.Items[2].Enabled, std::optional<bool>(false));
  EXPECT_EQ(s.ByName.at("x").Name, "c");
  // The name comes from the merged anchor, while the count of 9 is the entry's own.
  EXPECT_EQ(s.ByName.at("y").Name, "c");
  EXPECT_EQ(s.ByName.at("y").Count, 9);
  EXPECT_EQ(s.Labels.at("k"), "v");
  EXPECT_EQ(s.Tags, (std::vector<std::string>{"t", "", "1.5"}));
  EXPECT_EQ(s.Small, -7);
  EXPECT_EQ(s.Big, UINT64_MAX);
  EXPECT_EQ(s.Ratio, 3.0);
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Main.Name, "m");
  // Raw members keep the generic types, so 1 stays a number and x becomes text.
  EXPECT_EQ(jsonio::Encode(s.Raw).value(), R"({"b":[1,"x"]})");
  EXPECT_EQ(*s.Held, 2.5);
}

// The modes differ only for the first two cases, at the top level and inside a list item. Wrong
// types fail in both, including 2147483648, which is INT32_MAX + 1, and a document whose root is a
// sequence.
TEST(YamlRecord, StrictReportsUnknownKeysLenientIgnoresThem) {
  struct Case {
    const char* doc;
    const char* strict;   // "" when it decodes
    const char* lenient;  // "" when it decodes
  };
  const Case cases[] = {
      {"title: a\nextra: 1\n", "line 2: unknown key extra", ""},
      {"items:\n  - {name: a, colour: red}\n", "line 2: unknown key colour", ""},
      {"main: {count: x}\n", "line 1: expected a 64-bit integer, got !!str `x`",
       "line 1: expected a 64-bit integer, got !!str `x`"},
      {"items: {a: 1}\n", "line 1: expected a sequence, got !!map",
       "line 1: expected a sequence, got !!map"},
      {"by_name: [1]\n", "line 1: expected a mapping, got !!seq",
       "line 1: expected a mapping, got !!seq"},
      {"main: {enabled: 5}\n", "line 1: expected true or false, got !!int `5`",
       "line 1: expected true or false, got !!int `5`"},
      {"small: 2147483648\n", "line 1: expected a 32-bit integer, got !!int `2147483648`",
       "line 1: expected a 32-bit integer, got !!int `2147483648`"},
      {"main: [x]\n", "line 1: expected a mapping, got !!seq", "line 1: expected a mapping, got !!seq"},
      {"- 1\n", "line 1: expected a mapping, got !!seq", "line 1: expected a mapping, got !!seq"},
  };
  for (const auto& c : cases) {
    for (Mode mode : {Mode::Strict, Mode::Lenient}) {
      const std::string want = mode == Mode::Strict ? c.strict : c.lenient;
      // A new record for each run keeps values of an earlier decode out of the next.
      Side s;
      auto st = DecodeDocument(c.doc, s, mode);
      if (want.empty()) {
        EXPECT_TRUE(st) << c.doc << st.error().text();
      } else {
        ASSERT_FALSE(st) << c.doc;
        // The table holds a single line per case, so the heading and indent are added here.
        EXPECT_EQ(st.error().text(), "yaml: decode errors:\n  " + want) << c.doc;
      }
    }
  }
}

TEST(YamlRecord, NullEmptiesListsMapsAndOptionalsAndLeavesTheRest) {
  Side s;
  s.Title = "keep";
  s.Tags = {"a"};
  s.Labels = {{"k", "v"}};
  s.Main.Name = "kept";
  s.Main.Enabled = true;
  s.Flag = true;
  s.Small = 3;
  // The key labels has no value at all, which counts as null just like ~ and the word null.
  auto st = DecodeDocument("title: ~\ntags: ~\nlabels:\nmain: {name: ~, enabled: ~}\nflag: null\nsmall: ~\n", s,
                           Mode::Strict);
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(s.Title, "keep");
  EXPECT_TRUE(s.Tags.empty());
  EXPECT_TRUE(s.Labels.empty());
  // The nested record is decoded in place: its null name leaves the old one standing, while its
  // null optional is cleared.
  EXPECT_EQ(s.Main.Name, "kept");
  EXPECT_FALSE(s.Main.Enabled.has_value());
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Small, 3);

  // A null document leaves the record alone.
  ASSERT_TRUE(DecodeDocument("---\n", s, Mode::Strict));
  EXPECT_EQ(s.Main.Name, "kept");
}

TEST(YamlRecord, DocumentErrorsComeFromTheLoader) {
  Side s;
  // Load accepts empty text, so it is DecodeDocument that turns the lack of a document into this
  // error.
  EXPECT_EQ(DecodeDocument("", s, Mode::Lenient).error().text(), "EOF");
  EXPECT_EQ(DecodeDocument("title: [a\n", s, Mode::Lenient).error().text(),
            "yaml: line 1: did not find expected ',' or ']'");
  // Lenient mode forgives unknown keys but not repeated ones, because the load fails before any
  // member is decoded.
  EXPECT_EQ(DecodeDocument("title: a\ntitle: b\n", s, Mode::Lenient).error().text(),
            "yaml: decode errors:\n  line 2: mapping key \"title\" already defined at line 1");
}

}  // namespace
}  // namespace kilncraft::yamlio
