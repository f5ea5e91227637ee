/*
 * Runs collected dataset rows through reference, inheritance, text and encoding resolution and
 * compares the finished table, as compact JSON, or the error text. A test fills a Build with
 * datasets; its resolve() rebuilds the key maps from the current rows and passes them to
 * resolveNativeDataset, along with the TLK compiler and sidecar collector if the test supplies
 * them. Rows may therefore be changed between runs without further steps. A compiler or collector
 * used for several runs keeps what earlier runs put into it, so the order of runs within a test
 * affects the expected numbers and sidecar rows.
 */
#include "topdata/core/resolve.hpp"
#include "topdata/generation/generation.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "data_fixture.hpp"
#include "project/settings.hpp"
#include "topdata/core/family_expansion.hpp"
#include "topdata/core/internal/resolve_rows.hpp"

namespace kilncraft::topdata {
namespace {

using testing::JSON;
using testing::Obj;

// A canonical row from JSON text: "id" as an integer.
Value::Object row(std::string_view json) {
  Value::Object r = Obj(json);
  // The id can come out of the JSON text as a floating value, while index() reads it with
  // integer(). A row without an id is returned as it is.
  if (auto id = r.find("id"); id != r.end() && id->second.isFloat()) {
    id->second = Value(static_cast<int64_t>(id->second.number()));
  }
  return r;
}

// Collected datasets of one build, in memory, with the key maps over them.
struct Build {
  // A deque keeps references to its elements valid when more are appended at the end, so the
  // dataset returned by add() can still be used after further add() calls.
  std::deque<nativeCollectedDataset> datasets;
  lockData keyToID;
  // Holds pointers to rows inside datasets. Moving or removing rows makes them stale until index()
  // runs again.
  keyRowMap keyToRow;
  // Lets {"table":"feats"} resolve to "feat"; other table names are unknown to a Build.
  std::map<std::string, std::string> tableStems{{"feats", "feat"}};
  std::map<std::string, resolvedTable> tablesByKey;
  project::TopDataClassFeatInjectionConfig injections;
  std::vector<project::TopDataClassFeatGlobalRule> racialRules;

  // The output name is what follows the last slash: classes/feats/fighter gives fighter.2da.
  // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept. A
  // backslash does not split the name.
  nativeCollectedDataset& add(std::string name, std::vector<std::string> columns, std::vector<std::string> rows) {
    nativeCollectedDataset& d = datasets.emplace_back();
    d.Dataset.Name = name;
    d.Dataset.OutputName = name.substr(name.rfind('/') + 1) + ".2da";
    d.Dataset.Spec = specForDataset(name);
    d.Columns = std::move(columns);
    for (const auto& r : rows) d.Rows.push_back(row(r));
    return d;
  }
  // Both maps are cleared first, so that keys and row pointers from before a change to the rows do
  // not survive into the next run.
  void index() {
    keyToID.clear();
    keyToRow.clear();
    for (const auto& d : datasets) {
      for (const auto& r : d.Rows) {
        const Value* key = findMember(r, "key");
        // Rows without a usable key still get resolved, but nothing can refer to them.
        if (key == nullptr || !key->isString() || key->str().empty()) continue;
        // A row with a key must also have an id, since at() requires the member. If two rows share
        // a key, the later one wins in both maps.
        keyToID[key->str()] = r.at("id").integer();
        keyToRow[key->str()] = &r;
      }
    }
  }
  nativeCollectedDataset& get(std::string_view name) {
    for (auto& d : datasets) {
      if (d.Dataset.Name == name) return d;
    }
    throw std::runtime_error("no dataset");
  }
  // A null tlk or sidecars is a case of its own: cells that need the absent helper must fail with
  // an error that says so.
  base::Result<table2DA> resolve(std::string_view name, tlkCompiler* tlk = nullptr,
                                 nativeSidecarCollector* sidecars = nullptr) {
    index();
    return resolveNativeDataset(get(name), {.keyToID = keyToID,
                                            .keyToRow = keyToRow,
                                            .tableStems = tableStems,
                                            .tablesByKey = tablesByKey,
                                            .tlk = tlk,
                                            .injections = injections,
                                            .racialRules = racialRules,
                                            .sidecars = sidecars});
  }
  // The resolved rows as compact JSON, or the error.
  std::string rows(std::string_view name, tlkCompiler* tlk = nullptr, nativeSidecarCollector* sidecars = nullptr) {
    // Folding the error into the text lets one string comparison cover success and failure alike.
    auto t = resolve(name, tlk, sidecars);
    return t ? JSON(t->rows) : "error: " + t.error().text();
  }
};

// A TLK compiler over an empty source directory.
struct TLK {
  // Declared before the compiler so that it is destroyed after it, and the directory outlasts its
  // user.
  testkit::TempDir dir;
  tlkCompiler c;
  TLK() {
    auto opened = newTLKCompiler(dir.path());
    EXPECT_TRUE(opened);
    // A failed open is recorded by the EXPECT above and leaves the default compiler in place; a
    // constructor cannot use ASSERT, which returns from a void function.
    if (opened) c = std::move(*opened);
  }
};

TEST(ResolveRowsTest, ReferencesAndPlainValues) {
  struct Case {
    std::string cell;
    std::string want;  // the resolved cell as JSON, or "error: ..."
  };
  // An object becomes a reference by its shape: {"id":"skills:hide"} gives 4, while an id of 5 or
  // "x" leaves the object alone. A known row that lacks the field gives "****", but an unknown row
  // is an error. In the ids case every value takes four hex digits, so 9 and 1 become 0x00090001.
  // Resolution also reaches into lists and nested objects.
  const std::vector<Case> cases = {
      {R"("skills:hide")", R"("skills:hide")"},  // a text that looks like a key stays text
      {R"({"id":"skills:hide"})", "4"},
      {R"([{"id":"skills:hide"},{"id":"skills:spot"},3])", "[4,9,3]"},
      {R"({"id":5})", R"({"id":5})"},
      {R"({"id":"x"})", R"({"id":"x"})"},
      {R"({"table":"feats"})", R"("feat")"},
      {R"({"table":5})", R"({"table":5})"},
      {R"({"ref":"skills:hide","field":"Label"})", R"("Hide")"},
      {R"({"ref":"skills:hide","field":"Nothing"})", R"("****")"},
      {R"({"nested":{"id":"skills:spot"},"n":null})", R"({"n":null,"nested":9})"},
      {R"({"alignments":["LG","CE"]})", R"("0x101")"},
      {R"({"ids":["skills:spot",1]})", R"("0x00090001")"},
      {R"({"id":"skills:none"})", "error: dataset t: unknown key reference: skills:none (row=t:id:0 field=Cell)"},
      {R"({"ref":"skills:none","field":"Label"})", "error: dataset t: unknown row reference: skills:none"},
      {R"({"table":"none"})", "error: dataset t: unknown table reference: none"},
      {R"({"alignments":"abc"})", "error: dataset t: field Cell: alignment code \"abc\" must use two letters"},
      {R"({"spellradial":{"id":"feat:x"}})", "error: dataset t: spellradial reference is only valid for spells.FeatID"},
      {R"({"spellradial":{"id":"skills:spot"},"other":1})", R"({"other":1,"spellradial":9})"},
      {R"({"text":"Hi"})", "error: dataset t: field Cell: TLK text needs the TLK compiler"},
      {R"({"tlk":"some.key"})", "error: dataset t: field Cell: TLK text needs the TLK compiler"},
      {R"({"list":[1]})", R"({"list":[1]})"},
  };
  for (const auto& tc : cases) {
    Build b;
    b.add("skills", {"Label"}, {R"({"id":4,"key":"skills:hide","Label":"Hide"})", R"({"id":9,"key":"skills:spot"})"});
    b.add("t", {"Cell"}, {R"({"id":0,"Cell":)" + tc.cell + "}"});
    // A successful want is just the cell and is wrapped into the full row here. Capitals sort
    // before small letters, which puts Cell ahead of id.
    std::string want = tc.want.starts_with("error: ") ? tc.want : R"([{"Cell":)" + tc.want + R"(,"id":0}])";
    EXPECT_EQ(b.rows("t"), want) << tc.cell;
  }
}

TEST(ResolveRowsTest, DefaultsColumnsAndCycles) {
  Build b;
  // The bare "****" in A gives way to the default, but " **** " with blanks around it stays text.
  // Members outside the columns, such as Extra, are kept, whereas key and meta are dropped. Gone
  // has no cell in the row yet remains in the table's columns.
  auto& d = b.add("t", {"B", "A", "Gone"},
                  {R"({"id":0,"A":"****","B":" **** ","zeta":1,"Extra":2,"meta":{"x":1},"key":""})"});
  // Defaults are stored under the lower-case field name, so "a" serves column A.
  d.Dataset.ValueDefaults["a"] = Value(7);
  EXPECT_EQ(b.rows("t"), R"([{"A":7,"B":" **** ","Extra":2,"id":0,"zeta":1}])");
  auto table = b.resolve("t");
  ASSERT_TRUE(table);
  EXPECT_EQ(JSON(table->columns), R"(["B","A","Gone"])");
  // Declared columns come first in their own order, as far as the row has them, then the extra
  // members sorted by name. The id, key and meta members are not columns.
  auto names = rowColumns(d.Rows[0], d.Columns);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"B", "A", "Extra", "zeta"}));

  // A default for a field the row lacks, reached through a reference.
  Build ref;
  // X points at a field of its own row that is absent, so the default of Y is what it receives.
  // The row itself gains no Y.
  auto& r = ref.add("r", {"X", "Y"}, {R"({"id":1,"key":"r:a","X":{"ref":"r:a","field":"Y"}})"});
  r.Dataset.ValueDefaults["y"] = Value("dflt");
  EXPECT_EQ(ref.rows("r"), R"([{"X":"dflt","id":1}])");

  Build cycle;
  // P leads to Q and Q back to P. The error names P, the field where the loop closes.
  cycle.add("c", {"P", "Q"},
            {R"({"id":1,"key":"c:a","P":{"ref":"c:a","field":"Q"},"Q":{"ref":"c:a","field":"P"}})"});
  EXPECT_EQ(cycle.rows("c"), "error: dataset c: cyclic row/field reference detected at c:a.P");

  // Class feat tables are expanded first, also under a back-slashed name.
  Build feats;
  feats.add("classes/feats/fighter", {"FeatIndex"}, {});
  EXPECT_EQ(feats.rows("classes/feats/fighter"), "[]");
  // The message speaks of a masterfeat reference, not of an unknown key reference, which shows
  // that the expansion saw the row before the general cell resolution did.
  feats.add("classes\\feats\\wizard", {"FeatIndex"}, {R"({"id":3,"FeatIndex":{"id":"masterfeats:nope"}})"});
  EXPECT_EQ(feats.rows("classes\\feats\\wizard"),
            "error: dataset classes\\feats\\wizard: unknown masterfeat reference \"masterfeats:nope\"");
}

// A cell reached again (a reference to a row resolved before, or a row
// whose cell a reference resolved first) is the cell resolved the first
// time, whatever kind of value it holds.
TEST(ResolveRowsTest, CellsResolvedBeforeAreReused) {
  struct Case {
    std::string cell;  // row t:a's "C", or "" for none
    bool withDefault;  // "C" defaults to 7
    std::string want;  // the resolved cell as JSON
  };
  // Each cell is read three ways: by a reference before its row is resolved, by the row itself,
  // and by a reference afterwards. The default of 7 replaces "****" and a missing cell, but not
  // the text "x y".
  const std::vector<Case> cases = {
      {R"("x y")", true, R"("x y")"},
      {"2.5", false, "2.5"},
      {"", false, R"("****")"},
      {R"("****")", true, "7"},
      {"", true, "7"},
      {R"({"id":"skills:hide"})", false, "4"},
      {R"([1,{"id":"skills:hide"}])", false, "[1,4]"},
      {R"({"n":{"id":"skills:hide"},"s":"t"})", false, R"({"n":4,"s":"t"})"},
  };
  for (const auto& tc : cases) {
    Build b;
    b.add("skills", {"Label"}, {R"({"id":4,"key":"skills:hide"})"});
    const std::string a = tc.cell.empty() ? R"({"id":1,"key":"t:a"})" : R"({"id":1,"key":"t:a","C":)" + tc.cell + "}";
    // t:z reaches t:a's cell before t:a is resolved, t:b after.
    b.add("t", {"C"}, {R"({"id":0,"key":"t:z","C":{"ref":"t:a","field":"C"}})", a,
                       R"({"id":2,"key":"t:b","C":{"ref":"t:a","field":"C"}})"});
    if (tc.withDefault) b.get("t").Dataset.ValueDefaults["c"] = Value(7);
    // A row without the cell is written without it, even where references to that cell yield the
    // default or "****".
    const std::string own = tc.cell.empty() ? "" : R"("C":)" + tc.want + ",";
    const std::string want =
        R"([{"C":)" + tc.want + R"(,"id":0},{)" + own + R"("id":1},{"C":)" + tc.want + R"(,"id":2}])";
    EXPECT_EQ(b.rows("t"), want) << tc.cell;
  }
}

TEST(ResolveRowsTest, InlineTextAndTLKReferences) {
  TLK tlk;
  Build b;
  // Strings are numbered upwards from 16777216 as they are first resolved, column by column. Row 0
  // reaches feat:b's Name and then its FEAT, which take IDs 0 and 1. Row 2 follows with LABEL at
  // 16777218 and FEAT at 16777219.
  b.add("feat", {"LABEL", "FEAT", "DESCRIPTION"},
        {R"({"id":0,"key":"feat:a","FEAT":{"ref":"feat:b","field":"Name"},"DESCRIPTION":{"tlk":{"ref":"feat:b","field":"FEAT"}}})",
         R"({"id":1,"key":"feat:b","FEAT":{"tlk":{"text":"Bee"}},"Name":{"tlk":{"text":"Bee"}}})",
         R"({"id":2,"key":"feat:power_attack","FEAT":{"tlk":{"text":"Power Attack"}},"LABEL":{"text":"x","key":"custom"}})"});
  auto table = b.resolve("feat", &tlk.c);
  ASSERT_TRUE(table) << table.error().text();
  const auto& rows = table->rows.list();
  // The reference shares the referenced row's string, registered once.
  EXPECT_EQ(rows[0].find("FEAT")->integer(), rows[1].find("Name")->integer());
  EXPECT_EQ(rows[0].find("DESCRIPTION")->integer(), rows[1].find("FEAT")->integer());
  EXPECT_EQ(JSON(rows[2]), R"({"FEAT":16777219,"LABEL":16777218,"id":2})");
  std::vector<std::string> keys;
  // Without an explicit key, an entry is named after the row key and the lower-case field. Entries
  // go by key and not by text, so the two cells saying "Bee" stay separate.
  for (const auto& [k, v] : tlk.c.active()) keys.push_back(k + "=" + v.Text);
  EXPECT_EQ(keys, (std::vector<std::string>{"custom=x", "feat:b.feat=Bee", "feat:b.name=Bee",
                                            "feat:power_attack.feat=Power Attack"}));
  EXPECT_EQ(tlk.c.state().Entries.at("feat:b.name").ID, 0);
  EXPECT_EQ(tlk.c.state().Entries.at("feat:b.feat").ID, 1);

  // Outside a text column {"ref","field"} is a row field reference; with a
  // number behind it the TLK reference passes the number on.
  Build plain;
  plain.add("things", {"Cost", "Name"},
            {R"({"id":0,"key":"things:a","Cost":12,"Name":{"tlk":{"ref":"things:a","field":"Cost"}}})",
             R"({"id":1,"key":"things:b","Cost":{"ref":"things:a","field":"Cost"},"Name":{"tlk":{"ref":"things:a","field":"Other"}}})"});
  // A list is neither text nor a number, so the TLK reference from row 1 has nothing it can pass
  // on.
  plain.get("things").Rows[0].insert_or_assign("Other", Value(Value::List{}));
  EXPECT_EQ(plain.rows("things", &tlk.c), "error: dataset things: TLK ref things:a.Other does not resolve to TLK-backed text");
  // With the faulty cell gone the same Build resolves, and row 0's Name receives the plain 12 of
  // its Cost.
  plain.get("things").Rows[1].erase("Name");
  EXPECT_EQ(plain.rows("things", &tlk.c), R"([{"Cost":12,"Name":12,"Other":[],"id":0},{"Cost":12,"id":1}])");

  Build missing;
  // Name is a text column, so the same {"ref","field"} shape is taken as a TLK reference here, and
  // the error differs from that of an ordinary row reference.
  missing.add("m", {"Name"}, {R"({"id":0,"Name":{"ref":"m:none","field":"Name"}})"});
  EXPECT_EQ(missing.rows("m", &tlk.c), "error: dataset m: unknown TLK ref row m:none");
  // A bare TLK key carries no text of its own, and nothing has registered one under that name.
  missing.get("m").Rows[0].insert_or_assign("Name", Value(Value::Object{{"tlk", "nowhere"}}));
  EXPECT_EQ(missing.rows("m", &tlk.c),
            "error: dataset m: unknown TLK reference: nowhere (inline TLK text is required for native builds)");
}

TEST(ResolveRowsTest, SpellRadialAndLiteralFeatObjects) {
  Build b;
  // Whether MinLevelClass is resolved depends on the row's key: feat:dodge gets the class id 4,
  // while the two weapon focus rows keep the object as text in single quotes. The listed SUCCESSOR
  // and PREREQFEAT1 objects are kept the same way, even where the key they name exists.
  b.add("feat", {"MinLevelClass", "SUCCESSOR", "PREREQFEAT1"},
        {R"({"id":300,"key":"feat:weaponfocus_longsword","MinLevelClass":{"id":"classes:fighter"},"SUCCESSOR":{"key":"feat:improveddodge"}})",
         R"({"id":301,"key":"feat:dodge","MinLevelClass":{"id":"classes:fighter"},"PREREQFEAT1":{"key":"feat:dodge"},"SUCCESSOR":{"id":"feat:weaponproficiencysimple"}})",
         R"({"id":302,"key":"masterfeats:Weapon_Focus","MinLevelClass":{"id":"classes:fighter"}})",
         R"({"id":303,"key":"feat:weaponproficiencysimple"})"});
  b.add("classes", {}, {R"({"id":4,"key":"classes:fighter"})"});
  b.add("spells", {"FeatID"}, {R"({"id":12,"FeatID":{"spellradial":{"id":"feat:weaponfocus_longsword"}}})"});
  // The spell's id goes in the upper bits and the feat's in the lower 16: 12 * 65536 + 300 =
  // 786732.
  EXPECT_EQ(b.rows("spells"), R"([{"FeatID":786732,"id":12}])");
  EXPECT_EQ(b.rows("feat"),
            R"([{"MinLevelClass":"{'id': 'classes:fighter'}","SUCCESSOR":"{'key': 'feat:improveddodge'}","id":300},)"
            R"({"MinLevelClass":4,"PREREQFEAT1":"{'key': 'feat:dodge'}","SUCCESSOR":"{'id': 'feat:weaponproficiencysimple'}","id":301},)"
            R"({"MinLevelClass":"{'id': 'classes:fighter'}","id":302},{"id":303}])");
  EXPECT_TRUE(shouldPreserveFeatMinLevelClass(row(R"({"key":" masterfeats:Greater Weapon_Focus "})")));
  EXPECT_FALSE(shouldPreserveFeatMinLevelClass(row(R"({"key":" feat:weaponfocus_x"})")));
  // Case, underscores, inner spaces and outer whitespace do not count when keys are compared. An
  // inner tab is kept.
  EXPECT_EQ(normalizeKeyIdentity(" Skill_Focus\n"), "skillfocus");
  EXPECT_EQ(normalizeKeyIdentity("Weapon of\tChoice"), "weaponof\tchoice");

  // PREREQFEAT1 holding an unknown key is a TLK key reference.
  b.get("feat").Rows[1].insert_or_assign("PREREQFEAT1", Value(Value::Object{{"key", "feat:nothing"}}));
  EXPECT_EQ(b.rows("feat"), "error: dataset feat: field PREREQFEAT1: TLK text needs the TLK compiler");

  struct Radial {
    std::string cell;
    std::string want;
  };
  for (const Radial& tc : std::vector<Radial>{
           {R"({"spellradial":{"id":"feat:none"}})", "unknown spellradial feat reference: feat:none"},
           {R"({"spellradial":{"id":"feat:dodge","x":1}})", "spellradial reference requires exactly one id"},
           {R"({"spellradial":{"id":3}})", "spellradial reference requires exactly one id"},
       }) {
    // Replacing the cell is enough, since the next run indexes the rows again.
    b.get("spells").Rows[0].insert_or_assign("FeatID", testing::Val(tc.cell));
    EXPECT_EQ(b.rows("spells"), "error: dataset spells: " + tc.want) << tc.cell;
  }
}

TEST(ResolveRowsTest, ConfiguredEncodingsAndSidecars) {
  Build b;
  // Between them the two rows feed the encodings a list, an exclusion, the null text, plain text,
  // ids and one malformed list.
  auto& d = b.add("classes", {"AlignRestrict", "Align", "Mask", "Ids", "Packed"},
                  {R"({"id":0,"key":"classes:fighter","AlignRestrict":{"list":[1,2]},"Align":"****","Mask":"LG","Ids":{"ids":["classes:fighter"]},"Packed":{"all_except":{"values":[0]}}})",
                   R"({"id":1,"AlignRestrict":{"all_except":{"values":[0,1]}},"Align":["LG","CE"],"Mask":{"list":"x"}})"});
  // The numbers are the lowest value, the highest value and the hex digits per value. With a range
  // of 0 to 3, excluding 0 and 1 leaves 2 and 3, written with two digits as 0x02 and 0x03.
  d.Dataset.ValueEncodings["alignrestrict"] = {"classes", "AlignRestrict", "external_hex_list", 0, 3, 2};
  d.Dataset.ValueEncodings["align"] = {"classes", "Align", "alignment_hex_list", 0, 31, 2};
  // A configured mode with blanks, as the run reads it (trimmed once at load).
  d.Dataset.ValueEncodings["mask"] = project::NormalizedValueEncoding({"classes", "Mask", " packed_hex_list ", 0, 3, 1});
  d.Dataset.ValueEncodings["ids"] = {"classes", "Ids", "id_hex_list", 0, 255, 2};
  // One digit per value: the range 0 to 2 without 0 leaves 1 and 2, packed as 0x12.
  d.Dataset.ValueEncodings["packed"] = {"classes", "Packed", "packed_hex_list", 0, 2, 1};
  EXPECT_EQ(b.rows("classes"), "error: dataset classes: field AlignRestrict: external hex list sidecar collector is not available");
  // With a collector, the cell holds a label and the values go to the sidecar table. The label is
  // the part of the key after the colon, or, for the row without a key, the dataset name and id:
  // classes_1.
  auto sidecars = newNativeSidecarCollector({{"classes.2da", "classes"}});
  // "LG" in a list-encoded column is no list object: it stays text; {"list":"x"} fails.
  EXPECT_EQ(b.rows("classes", nullptr, &sidecars), "error: dataset classes: field Mask: list must be an array");
  // Removing the malformed list lets the run finish. The collector is the same one as before and
  // still holds the rows of the failed run.
  d.Rows[1].erase("Mask");
  EXPECT_EQ(b.rows("classes", nullptr, &sidecars),
            R"([{"Align":"0x00","AlignRestrict":"fighter","Ids":"0x00","Mask":"LG","Packed":"0x12","id":0},)"
            R"({"Align":"0x0A14","AlignRestrict":"classes_1","id":1}])");
  testkit::TempDir out;
  ASSERT_TRUE(sidecars.writeAll(out.path()));
  EXPECT_EQ(testkit::Slurp(out("classes_ar.2da")),
            "2DA V2.0\n\nLabel\tValue\n0\tfighter\t0x01\n1\tfighter\t0x02\n2\tclasses_1\t0x02\n3\tclasses_1\t0x03\n"
            // the failing and the passing resolution above both added their rows
            "4\tfighter\t0x01\n5\tfighter\t0x02\n6\tclasses_1\t0x02\n7\tclasses_1\t0x03\n");
}

TEST(InheritanceTest, MergeRules) {
  struct Case {
    std::string target;
    std::string own;
    std::string want;
  };
  // The row's own values win, and plain objects merge member by member. An object with id, ref,
  // tlk or table on either side is one unit and is replaced whole, as lists are. Null and "****"
  // mean "take the inherited value", here even with blanks around the stars. The inherit member
  // itself does not reach the result.
  const std::vector<Case> cases = {
      {R"({"o":{"x":0,"y":2}})", R"({"o":{"x":1}})", R"({"o":{"x":1,"y":2}})"},
      {R"({"o":{"x":0,"y":2}})", R"({"o":{"id":"a:b"}})", R"({"o":{"id":"a:b"}})"},
      {R"({"o":{"ref":"a:b","y":2}})", R"({"o":{"x":1}})", R"({"o":{"x":1}})"},
      {R"({"o":{"x":0}})", R"({"o":{"tlk":"k"}})", R"({"o":{"tlk":"k"}})"},
      {R"({"o":{"table":"t"}})", R"({"o":{"x":1}})", R"({"o":{"x":1}})"},
      {R"({"l":[1,2],"s":"a"})", R"({"l":[3],"s":null})", R"({"l":[3],"s":"a"})"},
      {R"({"s":"a"})", R"({"s":" **** ","t":"new","inherit":{"ref":"x:y"}})", R"({"s":"a","t":"new"})"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(JSON(Value(mergeInheritedMaps(Obj(tc.target), Obj(tc.own)))), tc.want) << tc.own;
  }
}

TEST(InheritanceTest, ObjectAndRowInheritance) {
  struct Case {
    std::string cell;
    std::string want;
  };
  // Inheritance comes before the other steps: the last case takes over {"ids":[1]} and then
  // encodes it as 0x0001. A null member falls back to the inherited one, so x is 0 again. The
  // target must exist and be an object; a missing field or a plain text like Label is an error.
  const std::vector<Case> cases = {
      {R"({"inherit":{"ref":"things:a","field":"Obj"},"x":1})", R"({"x":1,"y":2})"},
      {R"({"inherit":{"ref":"things:a","field":"Obj"},"x":null})", R"({"x":0,"y":2})"},
      {R"({"inherit":{"ref":"things:a","field":"Deep"}})", R"({"x":0,"y":2,"z":3})"},
      {R"({"inherit":{"ref":"things:none"}})", "error: dataset t: inherit target \"things:none\" was not found"},
      {R"({"inherit":{"ref":"things:a","field":"Nope"}})",
       "error: dataset t: inherit target field \"Nope\" was not found on things:a"},
      {R"({"inherit":{"ref":"things:a","field":"Label"}})",
       "error: dataset t: inherit target things:a.Label must resolve to an object"},
      {R"({"inherit":{"ref":" "}})", "error: dataset t: inherit.ref must be a non-empty string"},
      {R"({"inherit":{"ref":"things:a","field":"Ids"}})", R"("0x0001")"},
  };
  for (const auto& tc : cases) {
    Build b;
    // Deep inherits from Obj in the same row, so a cell inheriting Deep has to follow two steps to
    // collect x, y and z.
    b.add("things", {"Label", "Obj"},
          {R"({"id":0,"key":"things:a","Label":"A","Obj":{"x":0,"y":2},"Deep":{"inherit":{"ref":"things:a","field":"Obj"},"z":3},"Ids":{"ids":[1]}})"});
    b.add("t", {"Cell"}, {R"({"id":0,"Cell":)" + tc.cell + "}"});
    std::string want = tc.want.starts_with("error: ") ? tc.want : R"([{"Cell":)" + tc.want + R"(,"id":0}])";
    EXPECT_EQ(b.rows("t"), want) << tc.cell;
  }

  Build cycle;
  // Rows a and b inherit from each other as a whole. No field is involved, so the error gives just
  // the row key.
  cycle.add("c", {"Label"},
            {R"({"id":0,"key":"c:a","inherit":{"ref":"c:b"}})", R"({"id":1,"key":"c:b","inherit":{"ref":"c:a"}})"});
  EXPECT_EQ(cycle.rows("c"), "error: dataset c: cyclic inheritance detected at c:a");
}

// Chains of references and inheritance, and values nested inside them, are
// followed up to kMaxResolveDepth levels and refused past it with the place
// the resolution began and where it stopped.
TEST(ResolveRowsTest, NestingStopsAtTheResolveDepth) {
  const int limit = kMaxResolveDepth;
  const std::string levels = " levels (stopped at ";
  // Rows c:r0 .. c:r<n-1>, row i made by `row(i, n)` (the members after
  // "id" and "key"), the first row resolved first.
  auto chain = [](int n, const std::function<std::string(int, int)>& row) {
    Build b;
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
      rows.push_back(R"({"id":)" + std::to_string(i) + R"(,"key":"c:r)" + std::to_string(i) + "\"" + row(i, n) + "}");
    }
    b.add("c", {"Label"}, rows);
    return b;
  };
  auto next = [](int i) { return "c:r" + std::to_string(i + 1); };
  // Row i refers to the Label of row i + 1, and the last row ends the chain with plain text.
  // Resolving row 0 therefore walks the full length in one go.
  auto refs = [&](int i, int n) {
    return i + 1 == n ? std::string(R"(,"Label":"end")") : R"(,"Label":{"ref":")" + next(i) + R"(","field":"Label"})";
  };
  // Same chain, but made of whole-row inheritance, so the text "end" has to travel back through
  // every row.
  auto inherits = [&](int i, int n) {
    return i + 1 == n ? std::string(R"(,"Label":"end")") : R"(,"inherit":{"ref":")" + next(i) + R"("})";
  };
  // Each reference wrapped in 60 lists: the resolved cells nest as deep.
  const std::string open(60, '['), close(60, ']');
  auto wrapped = [&](int i, int n) {
    return i + 1 == n ? std::string(R"(,"Label":"end")")
                      : R"(,"Label":)" + open + R"({"ref":")" + next(i) + R"(","field":"Label"})" + close;
  };
  // The row counts sit on both sides of the limit, to catch a bound that is off by one. With limit
  // + 1 reference rows, c:r0 takes the first level and c:r<limit> would need level limit + 1, so
  // that is where resolution stops. The wrapped case has just four rows: its lists, not the number
  // of references, exceed the depth.
  struct Case {
    const char* name;
    int rows;
    std::function<std::string(int, int)> row;
    std::string want;  // "" for success
  } cases[] = {
      {"references at the limit", limit, refs, ""},
      {"references past it", limit + 1, refs,
       "dataset c: resolving c:r0.Label: references and inheritance nest deeper than " + std::to_string(limit) +
           levels + "c:r" + std::to_string(limit) + ".Label)"},
      // The last row inherits nothing: one level fewer than rows.
      {"inheritance at the limit", limit + 1, inherits, ""},
      {"inheritance past it", limit + 2, inherits,
       "dataset c: resolving c:r0: references and inheritance nest deeper than " + std::to_string(limit) + levels +
           "c:r" + std::to_string(limit) + ")"},
      {"nested values count", 4, wrapped,
       "dataset c: resolving c:r0.Label: references and inheritance nest deeper than " + std::to_string(limit) +
           levels + "c:r2.Label)"},
  };
  for (const auto& c : cases) {
    Build b = chain(c.rows, c.row);
    auto table = b.resolve("c");
    if (!c.want.empty()) {
      ASSERT_FALSE(table) << c.name;
      EXPECT_EQ(table.error().text(), c.want) << c.name;
      continue;
    }
    ASSERT_TRUE(table) << c.name << ": " << table.error().text();
    ASSERT_EQ(table->rows.list().size(), static_cast<size_t>(c.rows)) << c.name;
    // Checking each row shows that the end text came through the whole chain, not just that no
    // error was raised.
    for (const Value& r : table->rows.list()) EXPECT_EQ(JSON(*r.find("Label")), R"("end")") << c.name;
  }
  // A list around each reference takes a level too: 128 rows fit.
  Build two = chain(limit / 2, [&](int i, int n) {
    return i + 1 == n ? std::string(R"(,"Label":"end")") : R"(,"Label":[{"ref":")" + next(i) + R"(","field":"Label"}])";
  });
  auto table = two.resolve("c");
  ASSERT_TRUE(table) << table.error().text();
  // The last row is the one whose Label is bare text; the rows before it hold it inside lists.
  EXPECT_EQ(JSON(*table->rows.list().back().find("Label")), R"("end")");

  // A cell resolved before (100 lists deep) counts where it lands: under 40
  // lists it would nest deeper than a value may.
  Build memo;
  // c:r1 comes first so that its cell is already resolved when c:r0 asks for it. Neither cell is
  // too deep alone, but 40 lists around 100 make 140, so reuse must count the depth of the stored
  // value as well.
  memo.add("c", {"Label"},
           {R"({"id":1,"key":"c:r1","Label":)" + std::string(100, '[') + std::string(100, ']') + "}",
            R"({"id":0,"key":"c:r0","Label":)" + std::string(40, '[') + R"({"ref":"c:r1","field":"Label"})" +
                std::string(40, ']') + "}"});
  auto refused = memo.resolve("c");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "dataset c: resolving c:r0.Label: references and inheritance nest deeper than " +
                                        std::to_string(limit) + levels + "c:r1.Label)");
}

TEST(InheritanceTest, WholeRowKeepsItsOwnIdentity) {
  TLK tlk;
  Build b;
  // Row 1 overrides Label and Name and inherits Cost. Row 2 has "****" throughout and so takes
  // over all three cells. Row 3 reads row 2 by reference and must find the merged values there.
  b.add("things", {"Label", "Name", "Cost"},
        {R"({"id":0,"key":"things:a","Label":"A","Name":{"tlk":{"text":"Parent"}},"Cost":5,"meta":{"wiki":{"x":1}}})",
         R"({"id":1,"Label":"Own","Name":{"tlk":{"text":"Child"}},"Cost":"****","inherit":{"ref":"things:a"}})",
         R"({"id":2,"key":"things:c","Label":"****","Name":"****","Cost":"****","inherit":{"ref":"things:a"}})",
         R"({"id":3,"key":"things:d","Cost":{"ref":"things:c","field":"Cost"},"Label":{"ref":"things:c","field":"Label"}})"});
  b.add("other", {"Name"}, {R"({"id":0,"inherit":{"ref":"things:a"},"Name":{"tlk":{"text":"Elsewhere"}}})"});
  // Row 3 is resolved first in its own dataset run; the rows it reaches see
  // the merged row 2, and row 2 still resolves its inherited cells.
  std::swap(b.get("things").Rows[0], b.get("things").Rows[3]);
  // Numbers follow the new row order: Child is first, then the inherited Parent in row 2, then
  // Parent in row 0. Inherited text is registered under the inheriting row's own key, so the same
  // words get two entries, things:c.name and things:a.name.
  EXPECT_EQ(b.rows("things", &tlk.c),
            R"([{"Cost":5,"Label":"A","id":3},)"
            R"({"Cost":5,"Label":"Own","Name":16777216,"id":1},)"
            R"({"Cost":5,"Label":"A","Name":16777217,"id":2},)"
            R"({"Cost":5,"Label":"A","Name":16777218,"id":0}])");
  std::vector<std::string> keys;
  for (const auto& [k, v] : tlk.c.active()) keys.push_back(k + "=" + v.Text);
  EXPECT_EQ(keys, (std::vector<std::string>{"things:a.name=Parent", "things:c.name=Parent",
                                            "things:id:1.name=Child"}));
  // The shared compiler goes on counting, so this row gets the fourth number, 16777219. Its own
  // Name beats the inherited one, and Cost and Label arrive although the dataset declares Name
  // alone.
  EXPECT_EQ(b.rows("other", &tlk.c), R"([{"Cost":5,"Label":"A","Name":16777219,"id":0}])");
  // Without a key the row is known by dataset and id, not by the key of the row it inherits from.
  EXPECT_TRUE(tlk.c.active().contains("other:id:0.name"));
}

}  // namespace
}  // namespace kilncraft::topdata
