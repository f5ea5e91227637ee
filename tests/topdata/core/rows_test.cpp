/*
 * Checks how authored JSON rows become canonical rows, with a cell for each column, an id, and an
 * optional key and meta. The tests start with the whole conversion in canonicalizeBaseRow and
 * canonicalizeEntry, then take up the parts it rests on: column lists, name lookup, null tests,
 * metadata, and the _tlk and inherit shorthands. Most are tables whose expected text is either
 * compact JSON or the exact error message. JSON members appear in byte order of their names, so
 * the expected strings follow that order and not the column order.
 */
#include "topdata/core/rows.hpp"

#include <gtest/gtest.h>

#include "data_fixture.hpp"
#include "topdata/core/internal/authoring_sugar.hpp"
#include "topdata/core/internal/metadata_fields.hpp"
#include "topdata/core/row_metadata.hpp"
#include "topdata/core/sugar.hpp"
#include "topdata/core/family_expansion.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;
using testing::Val;

// The Spec is looked up by name, so the name a test picks decides dataset-specific behaviour, such
// as whether WIKIGENERATE stays a column.
nativeDataset named(const char* name) {
  nativeDataset d;
  d.Kind = "plain";
  d.Name = name;
  d.Spec = specForDataset(name);
  return d;
}

TEST(CanonicalizeBaseRowTest, Rows) {
  const std::vector<std::string> cols{"LABEL", "NAME"};
  struct Case {
    const char* raw;
    // Used as the id only when the row has none: a row without id at position 3 gets id 3, while
    // "12" at position 0 gives 12. A fractional id is cut, 4.9 to 4.
    int64_t position;
    const char* want;  // compact JSON, or the error
  } cases[] = {
      {R"({"id": "12", "LABEL": "x"})", 0, R"({"LABEL":"x","NAME":"****","id":12})"},
      {R"({"LABEL": "x"})", 3, R"({"LABEL":"x","NAME":"****","id":3})"},
      {R"({"id": 4.9, "key": " feat:a ", "Label": 1})", 0, R"({"LABEL":1,"NAME":"****","id":4,"key":" feat:a "})"},
      {R"({"key": null, "NAME": null})", 1, R"({"LABEL":"****","NAME":null,"id":1})"},
      {R"({"inherit": {"ref": "x:y"}, "_tlk": {}})", 0, R"({"LABEL":"****","NAME":"****","id":0,"inherit":{"ref":"x:y"}})"},
      // Of two spellings of one column the first in byte order wins.
      {R"({"LABEL": "upper", "label": "lower"})", 0, R"({"LABEL":"upper","NAME":"****","id":0})"},
      {R"({"id": "abc"})", 0, "row id abc is not numeric"},
      {R"({"id": true})", 0, "row id true is not numeric"},
      {R"({"key": 7})", 0, "row key must be a string"},
      {R"({"Colour": "red"})", 0, "unknown column \"Colour\""},
      {R"({"meta": "text"})", 0, "meta must be an object"},
  };
  for (const auto& c : cases) {
    // Columns the row leaves out are filled with "****", but an authored null stays null. A null
    // key is dropped, and a key that is text keeps its spaces.
    auto row = canonicalizeBaseRow(cols, Obj(c.raw), c.position, named("x"));
    EXPECT_EQ(row ? JSON(*row) : row.error().text(), c.want) << c.raw;
  }
}

TEST(CanonicalizeBaseRowTest, LegacyWikiFieldsAndMetadata) {
  const std::vector<std::string> cols{"LABEL", "WIKIGENERATE"};
  // Outside classes/core every WIKI field moves into meta.wiki.
  auto row = canonicalizeBaseRow({"LABEL"}, Obj(R"({"WIKISTATUS": "draft", "WIKIREQFEATS": "a", "WIKI_STATUS": "x"})"),
                                 0, named("feat"));
  ASSERT_TRUE(row) << row.error().text();
  // WIKI_STATUS is accepted here too instead of failing as an unknown column, yet status holds
  // "draft", the value of WIKISTATUS.
  EXPECT_EQ(JSON(*row), R"({"LABEL":"****","id":0,"meta":{"wiki":{"reqfeats":"a","status":"draft"}}})");

  // In classes/core WIKIGENERATE stays a column; WIKISTATUS still moves.
  auto core = canonicalizeBaseRow(cols, Obj(R"({"WIKIGENERATE": "1", "WIKISTATUS": "done"})"), 0, named("classes/core"));
  ASSERT_TRUE(core) << core.error().text();
  EXPECT_EQ(JSON(*core), R"({"LABEL":"****","WIKIGENERATE":"1","id":0,"meta":{"wiki":{"status":"done"}}})");

  // "meta" is applied first, so the legacy fields add to it instead of being
  // replaced by it.
  auto both = canonicalizeBaseRow({"LABEL"}, Obj(R"({"WIKISTATUS": "old", "meta": {"wiki": {"generate": true}}})"), 0,
                                  named("feat"));
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(JSON(*both), R"({"LABEL":"****","id":0,"meta":{"wiki":{"generate":true,"status":"old"}}})");

  // A null-like legacy value removes the key, then the empty wiki and meta.
  auto removed = canonicalizeBaseRow({"LABEL"}, Obj(R"({"meta": {"wiki": {"status": "a"}}, "WIKISTATUS": " **** "})"), 0,
                                     named("feat"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(JSON(*removed), R"({"LABEL":"****","id":0})");
}

TEST(ColumnsTest, ParseAndExtend) {
  // META and names beginning with Wiki are dropped whatever their case or padding, as they are not
  // table columns. The repeated LABEL stays, because parseColumns does not remove duplicates.
  auto cols = parseColumns(Obj(R"({"columns": ["LABEL", "META", " meta ", "WikiNotes", "WIKIGENERATE", "LABEL"]})"), "feat");
  ASSERT_TRUE(cols);
  EXPECT_EQ(*cols, (std::vector<std::string>{"LABEL", "LABEL"}));
  // A backslash in the dataset name counts as a slash, so this is classes/core, where WIKIGENERATE
  // is a real column and WIKISTATUS is not.
  auto core = parseColumns(Obj(R"({"columns": ["WIKIGENERATE", "WIKISTATUS"]})"), "classes\\core");
  ASSERT_TRUE(core);
  EXPECT_EQ(*core, (std::vector<std::string>{"WIKIGENERATE"}));

  // Unlike parseColumns, extending skips a name already present in any case: "label" meets LABEL,
  // and "ICON" meets the Icon added just before it.
  auto more = extendColumns({"LABEL"}, Obj(R"({"columns": ["label", "Icon", "ICON", "Meta", "WikiX"]})"), "feat", "m.json");
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, (std::vector<std::string>{"LABEL", "Icon"}));
  // An absent "columns" leaves the list as it was, whereas parseColumns reports it as an error.
  EXPECT_EQ(*extendColumns({"A"}, Obj("{}"), "feat", "m.json"), (std::vector<std::string>{"A"}));

  struct Case {
    const char* file;
    const char* want;
  } errors[] = {
      {"{}", "dataset feat: columns must be an array"},
      {R"({"columns": "A"})", "dataset feat: columns must be an array"},
      {R"({"columns": ["A", 1]})", "dataset feat: columns must contain strings"},
  };
  for (const auto& c : errors) {
    auto r = parseColumns(Obj(c.file), "feat");
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_EQ(extendColumns({}, Obj(R"({"columns": {}})"), "feat", "m.json").error().text(),
            "dataset feat: columns in m.json must be an array");
  EXPECT_EQ(extendColumns({}, Obj(R"({"columns": [null]})"), "feat", "m.json").error().text(),
            "dataset feat: columns in m.json must contain strings");
}

TEST(CanonicalizeEntryTest, IdAndKeyAreColumns) {
  // The row's own id and key come from the arguments 7 and "feat:x". An "id" inside the entry is
  // therefore an ordinary cell and lands in the ID column.
  auto row = canonicalizeEntry({"LABEL", "ID"}, 7, "feat:x", Obj(R"({"label": "X", "id": "col"})"), named("feat"));
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(JSON(*row), R"({"ID":"col","LABEL":"X","id":7,"key":"feat:x"})");
  // With no such column, "key" is unknown even though canonical rows carry a key; an entry cannot
  // rename itself.
  auto bad = canonicalizeEntry({"LABEL"}, 7, "feat:x", Obj(R"({"key": "feat:y"})"), named("feat"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "entry \"feat:x\" references unknown column \"key\"");
}

// A row read for the last time (passed as an rvalue) gives its members to
// the canonical row instead of having them copied: the row must be the one
// the read-only form makes, the errors too.
TEST(CanonicalizeBaseRowTest, TakenRowsMatchReadRows) {
  const std::vector<std::string> cols{"LABEL", "Name", "id", "key", "ICON"};
  const canonicalRowShape shape(cols);
  const char* raws[] = {
      R"({"id": "12", "LABEL": "x"})",
      R"({"key": "feat:a", "Label": 1, "icon": [1, {"id": "feat:b"}]})",
      // Two spellings of one column, the columns named id and key, and a
      // case spelling of them.
      R"({"LABEL": "upper", "label": "lower", "ID": 9, "KEY": "k"})",
      R"({"id": 3, "key": "x:y", "Key": "col"})",
      R"({"key": null, "Name": null, "meta": {"wiki": {"status": "a"}}, "WIKISTATUS": "draft"})",
      // The authoring sugar looks at the authored names again.
      R"({"Label": "x", "_tlk": {"name": "N"}})",
      R"({"inherit": {"from": "p:q", "fields": ["ICON"]}, "key": "d:e", "LABEL": "own"})",
      R"({"LABEL": "x", "Colour": "red"})",
      R"({"Name": "x", "key": 7})",
  };
  for (const char* raw : raws) {
    // A const object selects the reading form, while the temporary from Obj(raw) selects the
    // taking form. This object is read twice, for the base row and for the entry, so the reading
    // form must leave it unchanged.
    const Value::Object authored = Obj(raw);
    auto read = canonicalizeBaseRow(shape, authored, 5, named("x"));
    auto taken = canonicalizeBaseRow(shape, Obj(raw), 5, named("x"));
    EXPECT_EQ(taken ? JSON(*taken) : taken.error().text(), read ? JSON(*read) : read.error().text()) << raw;
    // The same texts go through the entry form as well, because it treats id and key as column
    // names where a base row treats them as the row's identity.
    auto readEntry = canonicalizeEntry(shape, 7, "feat:e", authored, named("feat"));
    auto takenEntry = canonicalizeEntry(shape, 7, "feat:e", Obj(raw), named("feat"));
    EXPECT_EQ(takenEntry ? JSON(*takenEntry) : takenEntry.error().text(),
              readEntry ? JSON(*readEntry) : readEntry.error().text())
        << raw;
  }
}

// The prepared shape answers from a table for exact names; it must still
// give the first column equal ignoring case, as the plain search does.
TEST(CanonicalRowShapeTest, AnswersAsThePlainColumnSearch) {
  // The list holds spellings that differ only in case, an exact repeat of Icon, and U+212A, the
  // Kelvin sign, which equals k when case is ignored.
  const std::vector<std::string> cols{"label", "Label", "Icon", "LABEL", "k", "\u212A", "id", "Icon"};
  const canonicalRowShape shape(cols);
  for (const char* name : {"label", "Label", "LABEL", "lAbEl", "Icon", "ICON", "k", "K", "\u212A", "id", "ID", "x", ""}) {
    EXPECT_EQ(shape.columnIndex(name), canonicalColumnIndex(cols, name)) << name;
  }
  // Copies and moves keep answering.
  canonicalRowShape copy = shape;
  canonicalRowShape moved = std::move(copy);
  // An exact match must not win over an earlier column: LABEL stands at index 3, but "label" at
  // index 0 is equal ignoring case. Likewise the Kelvin sign at index 5 gives way to "k" at 4.
  EXPECT_EQ(moved.columnIndex("LABEL"), std::optional<size_t>(0));
  EXPECT_EQ(moved.columnIndex("\u212A"), std::optional<size_t>(4));
  // The id passed in takes the place of the column named id, so that member holds 3 and not
  // "****". The two Icon columns fall together into one member.
  EXPECT_EQ(JSON(moved.blankRow(3)),
            R"({"Icon":"****","LABEL":"****","Label":"****","id":3,"k":"****","label":"****",")"
            "\u212A"
            R"(":"****"})");
}

TEST(LookupFieldTest, ExactThenFirstByteOrder) {
  auto row = Obj(R"({"Label": 1, "LABEL": 2, "label": 3, "n": null})");
  EXPECT_EQ(JSON(*lookupField(row, "Label")), "1");
  EXPECT_EQ(JSON(*lookupField(row, "lAbEl")), "2");  // "LABEL" < "Label" < "label"
  // A field that is present with a null value gives a pointer to that null; only a missing field
  // gives nullptr. Callers can thus tell the two apart.
  ASSERT_NE(lookupField(row, "N"), nullptr);
  EXPECT_EQ(lookupField(row, "x"), nullptr);
}

TEST(IsNativeAllocationNullRowTest, Cases) {
  // C appears in none of the rows, so the true cases also show that a missing column counts as
  // null.
  const std::vector<std::string> cols{"A", "B", "C"};
  struct Case {
    const char* row;
    bool want;
  } cases[] = {
      {R"({"id": 1, "A": "****", "B": " "})", true},
      {R"({"id": 1, "key": " **** ", "A": null})", true},
      {R"({"id": 1, "key": "", "A": "****"})", true},
      {R"({"id": 1, "A": 0})", false},
      {R"({"id": 1, "A": false})", false},
      {R"({"id": 1, "A": []})", false},
      {R"({"id": 1, "key": "x:a"})", false},
  };
  // The id plays no part: a row with an id is still null when its key and its columns are blank,
  // null or "****". Zero, false and an empty list are real values and keep the row from being
  // null.
  for (const auto& c : cases) EXPECT_EQ(isNativeAllocationNullRow(Obj(c.row), cols), c.want) << c.row;
}

TEST(NullTestsTest, TheTwoTestsDiffer) {
  Value empty(""), stars(" **** "), zero(0.0), null;
  // The empty string is where they part: isNullLike takes it for a value, the other two for null.
  // Padded "****", JSON null and a null pointer are null to both isNullLike and isNullLikeValue,
  // and zero to neither.
  EXPECT_FALSE(isNullLike(&empty));
  EXPECT_TRUE(isNullLikeValue(&empty));
  EXPECT_TRUE(isTopDataNullLike(&empty));
  EXPECT_TRUE(isNullLike(&stars) && isNullLikeValue(&stars));
  EXPECT_TRUE(isNullLike(nullptr) && isNullLikeValue(nullptr) && isNullLike(&null));
  EXPECT_FALSE(isNullLike(&zero) || isNullLikeValue(&zero));
}

// Names and cells are trimmed of white space in the Unicode sense, at either end.
TEST(NullTestsTest, TrimmingAtTheEnds) {
  struct Case {
    std::string text;
    // One text is put to three functions, so a case states all three answers. U+2028 or a vertical
    // tab alone trims to nothing and is null-like, and the stray byte 0xff is kept as text.
    bool meta, wiki, nullLike;
  } cases[] = {
      {"meta", true, false, false},
      {"\tMETA\n", true, false, false},
      {"\u00a0meta\u2003", true, false, false},
      {"\u3000WikiNotes", false, true, false},
      {"metax", false, false, false},
      {"\x1fmeta", false, false, false},  // a control byte that is no white space
      {"****\u00a0", false, false, true},
      {"\u2028", false, false, true},
      {"\v", false, false, true},
      {"*\xff", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMetadataField(c.text), c.meta) << c.text;
    EXPECT_EQ(isAuthoringOnlyField(c.text), c.wiki) << c.text;
    Value v(c.text);
    EXPECT_EQ(isNullLikeValue(&v), c.nullLike) << c.text;
  }
}

TEST(ParseRowMetadataTest, KeysAndErrors) {
  struct Case {
    const char* meta;
    // "none" and "{}" are different results: null or absent meta gives no object at all, while
    // meta whose fields were all removed gives an empty one.
    const char* want;  // compact JSON, "none", or the error
  } cases[] = {
      {"null", "none"},
      {"{}", "{}"},
      {R"({"Wiki": {"Progression-Notes": "p", "req-feats": "r", "CANONICAL": "feat:x"}})",
       R"({"wiki":{"canonical":"feat:x","progression_notes":"p","reqfeats":"r"}})"},
      {R"({" wiki ": {"class progression notes": "n"}})", R"({"wiki":{"progression_notes":"n"}})"},
      {R"({"wiki": {"status": "****"}})", "{}"},
      // Two keys that read alike: the later in byte order wins.
      {R"({" wiki ": {"status": "a"}, "wiki": {"status": "b"}})", R"({"wiki":{"status":"b"}})"},
      {R"({"wiki": {"status": "a", "wikistatus": null}})", "{}"},
      {R"({"family": {"parent": " feat:x ", "child": " c ", "source": " ", "template": 3, "other": 1}})",
       R"({"family":{"child":"c","parent":"feat:x"}})"},
      {R"("text")", "meta must be an object"},
      {R"({"colour": 1})", "unknown metadata key \"colour\""},
      {R"({"wiki": {"wikireqfeats": "x"}})", "meta.wiki: unknown field \"wikireqfeats\""},
      {R"({"wiki": []})", "meta.wiki: must be an object"},
      {R"({"family": []})", "meta.family: must be an object"},
      {R"({"family": {"parent": "  "}})", "meta.family: parent must be a non-empty string"},
  };
  for (const auto& c : cases) {
    Value v = Val(c.meta);
    // Wiki names are matched after normalizing, with aliases: "req-feats" becomes reqfeats, and
    // "wikistatus": null removes the status set before it. Unknown wiki fields are errors, but in
    // family an unknown "other", a blank source and a template that is no text are dropped
    // silently. A blank parent is refused.
    auto meta = parseRowMetadata(&v);
    // The result has two layers, so failure is tested first, then absence, and only then is the
    // object read.
    std::string got = !meta ? meta.error().text() : !meta->has_value() ? "none" : JSON(**meta);
    EXPECT_EQ(got, c.want) << c.meta;
  }
  auto missing = parseRowMetadata(nullptr);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // The ends are trimmed, letters are lowered, and both the hyphen and the inner tab become
  // underscores.
  EXPECT_EQ(normalizeMetadataKey(" Progression-Notes\tX "), "progression_notes_x");
}

TEST(MergeMetadataMapsTest, OverlayWins) {
  auto base = Obj(R"({"wiki": {"status": "a", "generate": "b"}, "family": {"parent": "p"}})");
  auto overlay = Obj(R"({"wiki": {"status": "c"}})");
  // The merge goes into wiki instead of replacing it: status changes from a to c, and generate
  // survives from the base.
  EXPECT_EQ(JSON(*mergeMetadataMaps(&base, &overlay)),
            R"({"family":{"parent":"p"},"wiki":{"generate":"b","status":"c"}})");
  auto text = Obj(R"({"wiki": "replaced"})");
  // When one side is not an object there is nothing to merge, so the overlay's text replaces the
  // whole wiki value.
  EXPECT_EQ(JSON(*mergeMetadataMaps(&base, &text)), R"({"family":{"parent":"p"},"wiki":"replaced"})");
  auto empty = Obj("{}");
  // An empty result is reported as no value, the same as when both inputs are absent.
  EXPECT_FALSE(mergeMetadataMaps(&empty, nullptr).has_value());
  EXPECT_FALSE(mergeMetadataMaps(nullptr, nullptr).has_value());
  auto emptyWiki = Obj(R"({"wiki": {}})");
  // Only the outer map is tested for emptiness, so an empty wiki inside it is kept.
  EXPECT_EQ(JSON(*mergeMetadataMaps(&emptyWiki, &emptyWiki)), R"({"wiki":{}})");
}

// ---------------------------------------------------------------- shorthand

TEST(TLKSugarTest, PlacesRolesInTextColumns) {
  // For skills the name and description roles go to the columns Name and Description, matched
  // without regard to case.
  const std::vector<std::string> cols{"Label", "Name", "Description"};
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {R"({"_tlk": {"name": "Fire"}})", R"({"Description":"****","Label":"****","Name":{"tlk":{"text":"Fire"}},"id":0})"},
      {R"({"_tlk": {"Description": {"text": "d"}, "NAME": {"tlk": {"key": "k"}}}})",
       R"({"Description":{"tlk":{"text":"d"}},"Label":"****","Name":{"tlk":{"key":"k"}},"id":0})"},
      {R"({"_tlk": {"name": "Fire"}, "Name": "x"})", "dataset skills: cannot use _tlk.name and field Name together"},
      {R"({"_tlk": {"colour": "x"}})", "dataset skills: unsupported _tlk role \"colour\""},
      {R"({"_tlk": {"name": 3}})", "dataset skills: _tlk.name must be a string or object"},
      {R"({"_tlk": "Fire"})", "dataset skills: _tlk must be an object"},
  };
  for (const auto& c : cases) {
    // Plain text and a bare object are wrapped in a "tlk" member: "Fire" becomes
    // {"tlk":{"text":"Fire"}}. An object that already has "tlk" is not wrapped again. The _tlk
    // member itself does not reach the row, and a column may not be given both ways.
    auto row = canonicalizeBaseRow(cols, Obj(c.raw), 0, named("skills"));
    EXPECT_EQ(row ? JSON(*row) : row.error().text(), c.want) << c.raw;
  }
  // Label alone is no home for the name role, so the text is refused instead of being lost.
  auto none = canonicalizeBaseRow({"Label"}, Obj(R"({"_tlk": {"name": "x"}})"), 0, named("skills"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "dataset skills: _tlk.name has no matching text column");
}

TEST(InheritanceSugarTest, ListedEmptyColumnsReferToTheParent) {
  const std::vector<std::string> cols{"MASTERFEAT", "Description", "Icon", "Label"};
  auto row = canonicalizeBaseRow(
      cols,
      Obj(R"({"MASTERFEAT": "masterfeats:x", "Label": "own",
              "inherit": {"from": "MASTERFEAT", "fields": ["Description", "description", "Icon", "label"]}})"),
      0, named("d"));
  ASSERT_TRUE(row) << row.error().text();
  // Description and Icon were not authored, so they become references built from the MASTERFEAT
  // value and the column name. Label is listed too but keeps "own". The second spelling
  // "description" adds nothing, and the inherit member is consumed.
  EXPECT_EQ(JSON(*row),
            R"({"Description":{"field":"Description","ref":"masterfeats:x"},"Icon":{"field":"Icon","ref":"masterfeats:x"},)"
            R"("Label":"own","MASTERFEAT":"masterfeats:x","id":0})");

  // Authored "****" or null stays; a reference object in the from field works.
  auto kept = canonicalizeBaseRow(
      cols, Obj(R"({"MASTERFEAT": {"id": "masterfeats:y"}, "icon": "****", "inherit": {"from": "masterfeat", "fields": ["Icon"]}})"),
      0, named("d"));
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(JSON(kept->at("Icon")), R"("****")");

  // Whole messages are compared, so it counts that the unknown inherited column is reported
  // without the "dataset d:" prefix the others have.
  struct Case {
    const char* raw;
    const char* want;
  } errors[] = {
      {R"({"MASTERFEAT": 12, "inherit": {"from": "MASTERFEAT", "fields": ["Icon"]}})",
       "dataset d: inherit.from field \"MASTERFEAT\" must resolve to a keyed parent row reference"},
      {R"({"inherit": {"from": "Parent", "fields": ["Icon"]}})",
       "dataset d: inherit.from field \"Parent\" was not found on row"},
      {R"({"MASTERFEAT": "m:x", "inherit": {"from": "MASTERFEAT", "fields": ["Colour"]}})",
       "inherit field \"Colour\" is not a known column"},
      {R"({"inherit": {"from": "MASTERFEAT", "ref": "x:y"}})",
       "dataset d: inherit cannot mix row sugar (from/fields) with object inheritance (ref)"},
  };
  for (const auto& c : errors) {
    auto r = canonicalizeBaseRow(cols, Obj(c.raw), 0, named("d"));
    ASSERT_FALSE(r) << c.raw;
    EXPECT_EQ(r.error().text(), c.want) << c.raw;
  }
}

TEST(InheritanceSpecTest, BothParsers) {
  struct Case {
    const char* object;
    // Each parser calls the other's form absent, so a caller can try both on one row. An empty
    // inherit object or a mix of from and ref is an error to both.
    const char* row;      // parseRowInheritanceSpec: "from|f1,f2", "absent" or the error
    const char* generic;  // parseGenericInheritanceSpec: "ref|field", "absent" or the error
  } cases[] = {
      {"{}", "absent", "absent"},
      {R"({"inherit": 1})", "inherit must be an object", "inherit must be an object"},
      {R"({"inherit": {"from": "a", "ref": "b"}})", "inherit cannot mix row sugar (from/fields) with object inheritance (ref)",
       "inherit cannot mix row sugar (from/fields) with object inheritance (ref)"},
      {R"({"inherit": {"ref": " k:x ", "field": " F "}})", "absent", "k:x|F"},
      {R"({"inherit": {"from": " A ", "fields": ["x", "X", "y"]}})", " A |x,y", "absent"},
      {R"({"inherit": {}})", "inherit.from is required", "inherit.ref is required"},
      {R"({"inherit": {"from": " ", "fields": ["x"]}})", "inherit.from must be a non-empty string", "absent"},
      {R"({"inherit": {"from": "a"}})", "inherit.fields is required", "absent"},
      {R"({"inherit": {"from": "a", "fields": []}})", "inherit.fields must be a non-empty array", "absent"},
      {R"({"inherit": {"from": "a", "fields": [" "]}})", "inherit.fields must contain non-empty strings", "absent"},
      {R"({"inherit": {"ref": 3}})", "absent", "inherit.ref must be a non-empty string"},
      {R"({"inherit": {"ref": "k:x", "field": ""}})", "absent", "inherit.field must be a non-empty string when present"},
  };
  for (const auto& c : cases) {
    auto obj = Obj(c.object);
    auto row = parseRowInheritanceSpec(obj);
    // The lambda joins the fields with commas and runs only when a spec is present. In " A |x,y"
    // the from name keeps its spaces, and "X" is dropped as a repeat of "x".
    std::string gotRow = !row ? row.error().text() : !row->Present ? "absent" : row->From + "|" + [&] {
      std::string s;
      for (const auto& f : row->Fields) s += (s.empty() ? "" : ",") + f;
      return s;
    }();
    EXPECT_EQ(gotRow, c.row) << c.object;
    auto gen = parseGenericInheritanceSpec(obj);
    // Here the values are trimmed, unlike From above: " k:x " and " F " give "k:x|F".
    std::string gotGen = !gen ? gen.error().text() : !gen->Present ? "absent" : gen->Ref + "|" + gen->Field;
    EXPECT_EQ(gotGen, c.generic) << c.object;
  }
}

TEST(ResolveInheritanceParentKeyTest, Forms) {
  struct Case {
    const char* value;
    // Text containing a colon is returned as written, spaces included. In an object id is taken
    // before ref, and a ref with a field beside it is refused.
    const char* want;
  } cases[] = {
      {R"(" feat:x ")", " feat:x "},
      {R"({"id": "feat:y", "ref": "feat:z"})", "feat:y"},
      {R"({"ref": "feat:z"})", "feat:z"},
      {R"({"ref": "feat:z", "field": "F"})", "inherit.from field \"p\" must resolve to a keyed parent row reference"},
      {R"("nocolon")", "inherit.from field \"p\" must resolve to a keyed parent row reference"},
  };
  for (const auto& c : cases) {
    // The row spells the field "P" and the call asks for "p", so the lookup must ignore case.
    Value::Object row{{"P", Val(c.value)}};
    auto key = resolveInheritanceParentKey(row, "p");
    EXPECT_EQ(key ? *key : key.error().text(), c.want) << c.value;
  }
}

TEST(RowFieldWasAuthoredTest, DirectCaseAndTLK) {
  const std::vector<std::string> cols{"Name", "Icon"};
  // The spec is needed to tell which column a _tlk role stands for.
  auto spec = specForDataset("skills");
  EXPECT_TRUE(rowFieldWasAuthored(Obj(R"({"icon": 1})"), cols, "Icon", spec));
  // A cell written through _tlk counts as authored although the row has no Name member. The
  // description role below must not count for Name.
  EXPECT_TRUE(rowFieldWasAuthored(Obj(R"({"_tlk": {"NAME": "x"}})"), cols, "Name", spec));
  EXPECT_FALSE(rowFieldWasAuthored(Obj(R"({"_tlk": {"description": "x"}})"), cols, "Name", spec));
  EXPECT_FALSE(rowFieldWasAuthored(Obj("{}"), cols, "Icon", spec));
}

}  // namespace
}  // namespace kilncraft::topdata
