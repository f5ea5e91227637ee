// Template output, alignments, references and links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "topdata/core/data_fixture.hpp"
#include "topdata/wiki/internal/template_links.hpp"
#include "topdata/wiki/internal/visibility.hpp"

namespace kilncraft::topdata {
namespace {

using testing::Val;

TEST(WikiTemplateOutput, HTMLUnchangedOtherValuesEscaped) {
  // Both quote characters become numeric entities, not named ones, so comparisons must use &#34;
  // and &#39;.
  EXPECT_EQ(stringifyWikiTemplateOutput(wikiExprValue("a & <b> \"c\" 'd'")), "a &amp; &lt;b&gt; &#34;c&#34; &#39;d&#39;");
  EXPECT_EQ(stringifyWikiTemplateOutput(wikiExprValue(wikiTemplateHTML{"<a href=\"x\">&</a>"})),
            "<a href=\"x\">&</a>");
  // Link brackets and the bar pass through, but the label between them is still escaped.
  EXPECT_EQ(stringifyWikiTemplateOutput(wikiExprValue("[[Feats/A|A & B]]")), "[[Feats/A|A &amp; B]]");
  EXPECT_EQ(stringifyWikiTemplateOutput(wikiExprValue()), "");
  // Fractions are cut off, not rounded: 2.9 gives 2.
  EXPECT_EQ(stringifyWikiTemplateOutput(wikiExprValue(2.9)), "2");
}

TEST(WikiTemplateAlignments, ValuesNamesAndErrors) {
  // Hex text is read as two-digit chunks, so "0x0A0C" yields 10 and 12, Lawful Good and Chaotic
  // Good. Zeros are dropped, which is why [10, 0] names one alignment, and input with nothing left
  // becomes "Any". Duplicates survive. A number within 0-31 can still be unnamed, as 7 is, while
  // hex 0xFF is reported as unknown rather than out of range. Text that is not fully decimal, such
  // as "1 0", falls through to the two-letter code rules.
  struct Case {
    std::string name;
    Value v;
    std::string want;  // the formatted text, or "error:..."
  } cases[] = {
      {"hex pairs", Value("0x0A0C"), "Lawful Good, Chaotic Good"},
      {"codes", Value("LG, CE"), "Lawful Good, Chaotic Evil"},
      {"list", Val("[10, 0]"), "Lawful Good"},
      {"list of codes", Val(R"(["tn", "0x14"])"), "True Neutral, Chaotic Evil"},
      {"none", Value(), "Any"},
      {"null cell", Value("****"), "Any"},
      {"zero", Value(0.0), "Any"},
      {"hex zero", Value("0X00"), "Any"},
      {"two zero pairs", Value("0x0000"), "Any"},
      {"prefix alone", Value("0x"), "Any"},
      {"empty list", Val("[]"), "Any"},
      {"duplicates kept", Value("LG,LG"), "Lawful Good, Lawful Good"},
      {"map list", Val(R"({"list":"TN"})"), "True Neutral"},
      {"map alignments", Val(R"({"alignments":[12]})"), "Chaotic Good"},
      {"empty map", Val("{}"), "Any"},
      {"unnamed", Value(int64_t{7}), "error:unknown alignment value 0x07"},
      {"unnamed hex", Value("0xFF"), "error:unknown alignment value 0xFF"},
      {"odd hex", Value("0x0A0"), R"(error:alignment hex list "0x0A0" must contain two-character chunks)"},
      {"bad chunk", Value(" 0x0G"), R"(error:alignment hex list " 0x0G" contains invalid chunk "0G")"},
      {"both keys", Val(R"({"alignments":[],"list":[]})"),
       "error:alignment list object cannot contain both alignments and list"},
      {"other key", Val(R"({"list":[],"zz":1,"aa":2})"), R"(error:alignment list object contains unsupported key "aa")"},
      {"out of range", Value(int64_t{40}), "error:alignment value 40 outside range 0-31"},
      {"bad code", Value("LX"), R"(error:alignment code "LX" has invalid good-evil letter "X")"},
      {"bad list element", Val(R"([10, "Q"])"), R"(error:alignment code "Q" must use two letters)"},
      {"boolean", Value(true), "error:alignment value true must be a two-letter code or integer"},
      // Decimal texts, as class cells are often authored.
      {"decimal text", Value(" 10 "), "Lawful Good"},
      {"decimal parts", Value("10, +20"), "Lawful Good, Chaotic Evil"},
      {"decimal list texts", Val(R"(["9", "LE"])"), "Neutral Good, Lawful Evil"},
      {"decimal out of range", Value("40"), "error:alignment value 40 outside range 0-31"},
      {"negative decimal", Value("-1"), "error:alignment value -1 outside range 0-31"},
      {"decimal part out of range", Value("10,32"), "error:alignment value 32 outside range 0-31"},
      {"not quite decimal", Value("1 0"), R"(error:alignment code "1 0" must use two letters)"},
  };
  for (const auto& c : cases) {
    // Without a context there is no link pattern, so each success must be plain text.
    auto got = formatWikiTemplateAlignments(nullptr, wikiExprValue(c.v));
    // Folding errors into the same string lets one table cover both outcomes.
    const std::string text = got ? stringifyWikiTableValue(*got) : "error:" + got.error().text();
    EXPECT_EQ(text, c.want) << c.name;
    // Only a successful result has a kind to check.
    if (got) {
      EXPECT_EQ(got->kind(), wikiExprValue::Kind::Text) << c.name;
    }
  }
}

// The pattern decides whether names are linked, and the format decides how. Both are trimmed, and
// an empty format behaves like wiki_markup. {alignment} is filled with the underscored name and
// {label} with the name as shown, so "A/{alignment}?l={label}" gives "A/Lawful_Good?l=Lawful
// Good". In anchors the finished href is escaped, as the "<&>" pattern shows.
TEST(WikiTemplateAlignments, LinkedThroughThePattern) {
  wikiContext ctx;
  struct Case {
    std::string pattern, format, want;
    // Needed beside the text because the first two cases read the same and differ only in kind:
    // html_anchor yields HTML even with an empty pattern.
    bool html;
  } cases[] = {
      {"", "", "Lawful Good, Chaotic Evil", false},
      {"", "html_anchor", "Lawful Good, Chaotic Evil", true},  // HTML, but nothing to link
      {"Alignment/{alignment}", "", "[[Alignment/Lawful_Good|Lawful Good]], [[Alignment/Chaotic_Evil|Chaotic Evil]]",
       false},
      {" Alignment/{alignment} ", " wiki_markup ", "[[Alignment/Lawful_Good|Lawful Good]], "
                                                   "[[Alignment/Chaotic_Evil|Chaotic Evil]]",
       false},
      {"A/{alignment}?l={label}", "html_anchor",
       "<a class=\"wiki-internal-link\" href=\"A/Lawful_Good?l=Lawful Good\">Lawful Good</a>, "
       "<a class=\"wiki-internal-link\" href=\"A/Chaotic_Evil?l=Chaotic Evil\">Chaotic Evil</a>",
       true},
      {"<&>", "html_anchor",
       "<a class=\"wiki-internal-link\" href=\"&lt;&amp;&gt;\">Lawful Good</a>, "
       "<a class=\"wiki-internal-link\" href=\"&lt;&amp;&gt;\">Chaotic Evil</a>",
       true},
  };
  for (const auto& c : cases) {
    // The context is shared by the cases, so both fields are set each time to keep one case's
    // settings out of the next.
    ctx.alignmentLinkPattern = c.pattern;
    ctx.alignmentLinkFormat = c.format;
    auto got = formatWikiTemplateAlignments(&ctx, wikiExprValue("LG, CE"));
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(got->kind() == wikiExprValue::Kind::HTML, c.html) << c.pattern;
    EXPECT_EQ(stringifyWikiTableValue(*got), c.want) << c.pattern;
    // HTML is written unescaped; text escaped.
    if (c.html) {
      EXPECT_EQ(stringifyWikiTemplateOutput(*got), c.want);
    }
  }

  // The loop leaves its last pattern in the context, so both fields are set again before the
  // single-label checks.
  ctx.alignmentLinkPattern = "Alignment/{alignment}";
  ctx.alignmentLinkFormat = "html_anchor";
  EXPECT_EQ(renderWikiTemplateAlignmentLabel(&ctx, "Lawful Good"),
            R"(<a class="wiki-internal-link" href="Alignment/Lawful_Good">Lawful Good</a>)");
  // A null context is accepted and means no link.
  EXPECT_EQ(renderWikiTemplateAlignmentLabel(nullptr, "Lawful Good"), "Lawful Good");
  ctx.alignmentLinkPattern = "{alignment}";
  EXPECT_EQ(renderWikiTemplateAlignmentLabel(&ctx, "  "), "  ");  // blank target: the name
  // Outer spaces are trimmed before inner ones become underscores; otherwise the segment would
  // begin and end with one.
  EXPECT_EQ(wikiTemplateAlignmentTargetSegment(" True Neutral "), "True_Neutral");
}

// Context with one row in each of six datasets. Classes, feats, skills and races also get a
// numeric id; spells and baseitems are reachable by key only, which the reference cases rely on.
// The maps point into ctx.rowStorage, so use the object in place instead of copying it.
struct LinkContext {
  wikiContext ctx;
  LinkContext() {
    Add(ctx.classRows, "classes:fighter", R"({"Name":"Fighter"})");
    // Id 0 is a real id here, so a lookup that treated zero as "no reference" would fail the first
    // dataset case.
    ctx.classIDToKey[0] = "classes:fighter";
    Add(ctx.featRows, "feat:cleave", R"({"FEAT":"Cleave"})");
    ctx.featIDToKey[6] = "feat:cleave";
    Add(ctx.skillRows, "skills:hide", R"({"Name":"Hide"})");
    ctx.skillIDToKey[3] = "skills:hide";
    Add(ctx.raceRows, "racialtypes:elf", R"({"Name":"Elf"})");
    ctx.raceIDToKey[1] = "racialtypes:elf";
    Add(ctx.spellRows, "spells:bolt", R"({"Name":"Bolt"})");
    Add(ctx.baseitemRows, "baseitems:sword", R"({"Name":"Sword"})");
  }
  // The json must be the text of an object, and rows must be one of this context's own maps, since
  // the pointer stored in it refers to ctx.rowStorage.
  void Add(wikiRowMap& rows, const std::string& key, std::string_view json) {
    auto v = parseJSONValue(json);
    // Each row gets its own one-element block instead of extending an earlier block, so adding a
    // row does not resize a block that already has pointers into it.
    ctx.rowStorage.push_back({v->object()});
    rows[key] = &ctx.rowStorage.back().front();
    // The same pointer is also filed by key alone, so a row can be found without knowing its
    // dataset.
    ctx.rowsByKey[key] = rows[key];
  }
};

TEST(WikiTemplateReferences, ByDataset) {
  LinkContext lc;
  // A number goes through the dataset's id map to a key, then to a page and a name: 6.0 becomes
  // feat:cleave, then "[[Feats/Cleave|Cleave]]". Whole doubles and numeric text such as "3" count
  // as ids. An id missing from the map, like class 5, gives empty text rather than an error.
  struct Case {
    Value v;
    std::string dataset, want;
  } cases[] = {
      {Value(int64_t{0}), "classes", "[[Classes/Fighter|Fighter]]"},
      {Value(6.0), "feat", "[[Feats/Cleave|Cleave]]"},
      {Value("3"), "skills", "[[Skills/Hide|Hide]]"},
      {Value(int64_t{1}), "racialtypes", "[[Races/Elf|Elf]]"},
      {Value(int64_t{0}), "spells", ""},  // no id map: numeric ids give nothing
      {Value(int64_t{0}), "baseitems", ""},
      {Value(int64_t{0}), "", ""},
      {Value("spells:bolt"), "spells", "[[Spells/Bolt|Bolt]]"},
      {Value("baseitems:sword"), "baseitems", "[[Item_Types/Sword|Sword]]"},
      {Value("spells:bolt"), "", "[[Spells/Bolt|spells:bolt]]"},  // no resolver: labelled with the key
      {Value("misc:x"), "feat", "misc:x"},                        // no page: the label alone
      {Value(int64_t{5}), "classes", ""},
      {Value("****"), "classes", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderTemplateReference(lc.ctx, wikiExprValue(c.v), c.dataset), c.want)
        << goValueText(c.v) << " " << c.dataset;
  }
  // Compares addresses: the function must hand back the context's own map, not a copy. A dataset
  // without an id map gives null, so callers have to check.
  EXPECT_EQ(wikiIDMapForDataset(lc.ctx, "classes"), &lc.ctx.classIDToKey);
  EXPECT_EQ(wikiIDMapForDataset(lc.ctx, "spells"), nullptr);
  EXPECT_EQ(wikiNameResolverForDataset(lc.ctx, "baseitems")("baseitems:sword"), "Sword");
  // An unsupported dataset still gives a resolver that can be called; it answers with an empty
  // name even though this key has a row.
  EXPECT_EQ(wikiNameResolverForDataset(lc.ctx, "items")("baseitems:sword"), "");
}

TEST(WikiTemplateLinks, KeysLabelsAndItemRows) {
  LinkContext lc;
  const Value::Object item{{"Label", Value("From Row")}, {"Empty", Value("")}};
  // With an item row, the label names a field to read: "label" finds "Label" regardless of case,
  // and an empty field falls back to the key, not to the word "Empty". Without a row the label is
  // used literally. A key with no known page still links to itself, as in "[[misc:x|X]]", unlike a
  // reference, which writes only the label. A null, "****" or empty value makes no link and leaves
  // just the label.
  struct Case {
    wikiExprValue v;
    std::string label;
    const Value::Object* item;
    std::string want;
  } cases[] = {
      {wikiExprValue("classes:fighter"), "", nullptr, "[[Classes/Fighter|classes:fighter]]"},
      {wikiExprValue("classes:fighter"), "The Fighter", nullptr, "[[Classes/Fighter|The Fighter]]"},
      {wikiExprValue("classes:fighter"), "label", &item, "[[Classes/Fighter|From Row]]"},
      {wikiExprValue("classes:fighter"), "Empty", &item, "[[Classes/Fighter|classes:fighter]]"},
      {wikiExprValue("misc:x"), "X", nullptr, "[[misc:x|X]]"},
      {wikiExprValue(wikiTemplateHTML{"feat:cleave"}), "", nullptr, "[[Feats/Cleave|feat:cleave]]"},
      {wikiExprValue(), "Only Label", nullptr, "Only Label"},
      {wikiExprValue("****"), "Only Label", nullptr, "Only Label"},
      {wikiExprValue(""), "", nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderTemplateLink(lc.ctx, c.v, c.label, c.item), c.want) << stringifyWikiTableValue(c.v);
  }
}

TEST(WikiVisibility, Datasets) {
  for (std::string_view ds : {"feat", "skills", "spells", "classes", "baseitems", "racialtypes"}) {
    EXPECT_TRUE(isWikiVisibilityDataset(ds)) << ds;
  }
  // Names must match exactly: case and surrounding spaces count, and related names such as
  // "masterfeats" are not accepted.
  for (std::string_view ds : {"items", "Feat", " feat", "masterfeats", ""}) EXPECT_FALSE(isWikiVisibilityDataset(ds)) << ds;
}

}  // namespace
}  // namespace kilncraft::topdata
