/*
 * Exercises the project validator on small modules written to disk, one rule or a few at a time,
 * and compares the complete list of findings. A ScratchModule takes sources and assets, optionally
 * with extra configuration, and Validate() returns a Report of diagnostics and text models.
 * ElementsAre fixes the order as well as the content, so an added finding or a changed sort order
 * breaks these tests. The last tests call the text model check directly, on samples and on files.
 */
#include "validator/validator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "validator_test_util.hpp"

namespace kilncraft::validator {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::Doc;
using testing::Err;
using testing::Field;
using testing::Ref;
using testing::ScratchModule;
using testing::Str;
using testing::StructJSON;
using testing::Warn;

const std::string kModuleIFO = Doc("IFO ", {Str("Mod_Name", "Dusk")});
// A field for documents that need nothing in particular: a source with no
// fields at all is an error of its own.
const std::string kTag = Str("Tag", "t");

TEST(ValidateProject, CleanModulePasses) {
  ScratchModule m;
  // The module holds no nw_c2_default1 script, yet the reference passes because the default list
  // of built-in prefixes covers it. "Start" and "Guard" show that references ignore case.
  m.Source("module/module.ifo.json", Doc("IFO ", {Str("Mod_Name", "Dusk"), Ref("Mod_Entry_Area", "Start"),
                                                   Ref("Mod_OnModLoad", "mod_load")}));
  m.Source("areas/start.are.json", Doc("ARE ", {Ref("ResRef", "start")}));
  m.Source("scripts/mod_load.nss", "void main() {}\n");
  m.Source("creatures/guard.utc.json",
           Doc("UTC ", {Ref("Conversation", "Guard"), Ref("ScriptHeartbeat", "nw_c2_default1")}));
  m.Source("dialogs/guard.dlg.json", Doc("DLG ", {kTag}));
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics, IsEmpty());
  EXPECT_THAT(r.TextMDLFiles, IsEmpty());
}

TEST(ValidateProject, SourceNames) {
  ScratchModule m;
  // The two names differ only in case, so this needs a file system that tells them apart. The
  // capital sorts first and therefore owns the resource; the second file is the duplicate.
  m.Source("Creature.utc.json", Doc("UTC ", {kTag}));
  m.Source("creature.utc.json", Doc("UTC ", {kTag}));
  m.Source("notes.json", Doc("", {kTag}));
  m.Source("a.dlg.json", Doc("DLG ", {kTag}));
  // The directory does not make a resource distinct: this is a.dlg again, and it also earns the
  // warning about capitals.
  m.Source("sub/A.dlg.json", Doc("DLG ", {kTag}));
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics,
              ElementsAre(Warn("Creature.utc.json", "resource filenames should be lowercase"),
                          Err("creature.utc.json", "duplicate resource creature.utc also defined by Creature.utc.json"),
                          Err("notes.json", "missing resource extension before .json"),
                          Err("sub/A.dlg.json", "duplicate resource a.dlg also defined by a.dlg.json"),
                          Warn("sub/A.dlg.json", "resource filenames should be lowercase")));
}

TEST(ValidateProject, LoadFailuresAreDiagnosticsAndLeaveSourcesUnindexed) {
  ScratchModule m;
  m.Source("broken.dlg.json", "{\"file_type\": ");
  m.Source("badtype.utc.json", Doc("UTC ", {Field("Tag", "Str", "\"x\"")}));
  m.Source("guard.utc.json", Doc("UTC ", {Ref("Conversation", "broken")}));
  // The link's target does not exist, so the file is listed but cannot be read.
  ASSERT_EQ(::symlink("missing-target", (m.root() + "/src/gone.uti.json").c_str()), 0);
  Report r = m.Validate();
  // The entries are indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(r.Diagnostics.size(), 4u);
  EXPECT_EQ(r.Diagnostics[0].Path, "badtype.utc.json");
  EXPECT_THAT(r.Diagnostics[0].Message, StartsWith("parse json: field \"Tag\": unknown field type \"Str\""));
  EXPECT_EQ(r.Diagnostics[1].Path, "broken.dlg.json");
  EXPECT_THAT(r.Diagnostics[1].Message, StartsWith("parse json: "));
  EXPECT_EQ(r.Diagnostics[2], Err("gone.uti.json", "read file: open " + m.root() +
                                                       "/src/gone.uti.json: no such file or directory"));
  // The broken dialog is not indexed, so the reference to it is missing.
  EXPECT_EQ(r.Diagnostics[3], Warn("guard.utc.json", "missing dialog reference \"broken\" from field \"Conversation\""));
}

// Texts marked Windows-1252 load as the bytes they encode to; a character
// the code page lacks is the file's finding, naming field and character.
TEST(ValidateProject, Windows1252Texts) {
  ScratchModule m;
  // The third argument is pasted as raw JSON, which lets it close the value and add the "encoding"
  // member. The escape reaches the JSON parser intact: U+00E9 has a Windows-1252 byte, while
  // U+2603 in the next file has none.
  m.Source("good.dlg.json", Doc("DLG ", {Field("Tag", "CExoString", R"("caf\u00e9","encoding":"windows-1252")")}));
  m.Source("bad.dlg.json", Doc("DLG ", {Field("Tag", "CExoString", R"("snow \u2603","encoding":"windows-1252")")}));
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics,
              ElementsAre(Err("bad.dlg.json", "parse json: field \"Tag\": character U+2603 has no Windows-1252 byte")));
}

TEST(ValidateProject, FileTypes) {
  struct Case {
    std::string fileType;
    bool ok;
  };
  // The expected type comes from the file name. Padding spaces are ignored and a blank type is
  // accepted, but case counts, so "utc " is refused.
  for (const Case& c : std::vector<Case>{{"UTC ", true}, {"UTC", true}, {"", true}, {"  ", true}, {"UTI ", false},
                                         {"utc ", false}}) {
    ScratchModule m;
    m.Source("x.utc.json", Doc(c.fileType, {kTag}));
    Report r = m.Validate();
    if (c.ok) {
      EXPECT_THAT(r.Diagnostics, IsEmpty()) << c.fileType;
    } else {
      // The message quotes the type as the file has it, padding included, but the expected one
      // without padding.
      EXPECT_THAT(r.Diagnostics, ElementsAre(Err("x.utc.json", "file_type \"" + c.fileType +
                                                                    "\" does not match expected \"UTC\"")));
    }
  }
}

TEST(ValidateProject, RequiredFieldsDefaultAndConfigured) {
  {
    ScratchModule m;
    // The nested Mod_Name does not satisfy the rule, which looks at the root's fields only.
    m.Source("module.ifo.json", Doc("IFO ", {Str("Mod_Tag", "x"), Field("Nested", "Struct",
                                                                          StructJSON({Str("Mod_Name", "x")}))}));
    EXPECT_THAT(m.Validate().Diagnostics,
                ElementsAre(Err("module.ifo.json", "missing required field \"Mod_Name\"")));
  }
  {
    // The extension in the configuration matches whatever its case, but the labels do not: the
    // field "tag" below leaves "Tag" missing, and each missing label gets its own finding.
    ScratchModule m("validation:\n  required_fields:\n    .UTC: [Tag, TemplateResRef]\n");
    m.Source("module.ifo.json", Doc("IFO ", {kTag}));  // the configured map replaces the default one
    m.Source("a.utc.json", Doc("UTC ", {Str("tag", "x")}));
    EXPECT_THAT(m.Validate().Diagnostics,
                ElementsAre(Err("a.utc.json", "missing required field \"Tag\""),
                            Err("a.utc.json", "missing required field \"TemplateResRef\"")));
  }
}

TEST(ValidateProject, DuplicateLabels) {
  ScratchModule m;
  // Labels have to be unique within one struct, so Tag in element 0 does not clash with those in
  // element 1. List positions in the reported path count from 0.
  const std::string list = "[" + StructJSON({Str("Tag", "a")}) + "," +
                           StructJSON({Str("Tag", "b"), Str("Tag", "c"),
                                       Field("Inner", "Struct", StructJSON({Str("X", ""), Str("X", "")}))}) +
                           "]";
  m.Source("store.utm.json", Doc("UTM ", {Field("ItemList", "List", list), Field("ItemList", "List", "[]")}));
  // A struct with many fields: its labels are looked up another way.
  std::vector<std::string> wide;
  // F0 to F39 are distinct and F5 then comes a second time, so exactly one finding is due.
  for (int i = 0; i < 40; ++i) wide.push_back(Str("F" + std::to_string(i), ""));
  wide.push_back(Str("F5", ""));
  m.Source("wide.utm.json", Doc("UTM ", wide));
  EXPECT_THAT(m.Validate().Diagnostics,
              ElementsAre(Err("store.utm.json", "duplicate field label \"ItemList\" in root"),
                          Err("store.utm.json", "duplicate field label \"Tag\" in root.ItemList[1]"),
                          Err("store.utm.json", "duplicate field label \"X\" in root.ItemList[1].Inner"),
                          Err("wide.utm.json", "duplicate field label \"F5\" in root")));
}

TEST(ValidateProject, References) {
  ScratchModule m("validation:\n  builtin_script_prefixes: [DKH_]\n");
  // The configured prefix is in capitals and still covers dkh_close, so prefixes are compared
  // without regard to case.
  m.Source("hb.nss", "");
  m.Source("Other/Door_Open.NSS", "");
  // Empty references are skipped, and so is OnSpawn, whose value is a number. Fields inside list
  // elements are checked like those of the root. The reference door_open finds its script in
  // another directory and in other case.
  m.Source("d.utd.json",
           Doc("UTD ", {Ref("OnOpen", "door_open"), Ref("OnClosed", "dkh_close"), Ref("ScriptHeartbeat", "HB"),
                        Ref("OnDeath", "nw_c2_death"),  // not built in: the configured list replaces the defaults
                        Str("UserScriptName", "nope"), Ref("OnUsed", ""), Ref("Conversation", ""),
                        Field("OnSpawn", "Int", "3"),
                        Field("VarTable", "List",
                              "[" + StructJSON({Ref("Conversation", "Guard"), Ref("Model", "C_Goblin"),
                                                Ref("Sound", "bell"), Str("Mod_Entry_Area", "Nowhere")}) +
                                  "]")}));
  // The explicit length is needed because a string built from the bare literal would stop at its
  // leading NUL and be empty.
  m.Asset("models/c_goblin.mdl", std::string("\0\1", 2));
  EXPECT_THAT(
      m.Validate().Diagnostics,
      ElementsAre(Warn("Other/Door_Open.NSS", "resource filenames should be lowercase"),
                  // Dialogs and areas may come from the game or a HAK, as
                  // scripts may: worth a warning, no more.
                  Warn("d.utd.json", "missing area reference \"Nowhere\" from field \"Mod_Entry_Area\""),
                  Warn("d.utd.json", "missing dialog reference \"Guard\" from field \"Conversation\""),
                  Warn("d.utd.json", "missing script reference \"nope\" from field \"UserScriptName\""),
                  Warn("d.utd.json", "missing script reference \"nw_c2_death\" from field \"OnDeath\""),
                  Warn("d.utd.json", "missing sound asset for \"bell\"")));
}

// What the build would refuse, the validator reports first, in the build's
// words: a link leading out of the project, a resref longer than an archive
// holds; and a source that is no resource at all.
TEST(ValidateProject, SourcesTheBuildRefuses) {
  // This directory is separate from each module's own, so a link to the file in it leaves the
  // project. It has to outlive the loop, or the links would dangle and fail for another reason.
  testkit::TempDir outside;
  const std::string secret = outside.Write("secret.json", Doc("UTI ", {kTag}));
  const std::string name21 = "abcdefghijklmnopqrstu";
  struct Case {
    std::string name;
    std::string path;                  // under the source directory
    std::optional<std::string> write;  // else a link to `secret`
    std::string want;                  // the one diagnostic, an error; "{}" stands for the full path
  };
  // In the first case "{}" is the file's JSON content; in the `want` column it is the placeholder
  // for the path. The 21-letter name is over the 16-byte limit for sources and scripts alike.
  const std::vector<Case> cases = {
      {"empty document", "items/ring.uti.json", "{}", "document has no fields"},
      {"no fields, typed", "items/ring.uti.json", Doc("UTI ", {}), "document has no fields"},
      {"long source resref", "items/" + name21 + ".uti.json", Doc("UTI ", {kTag}),
       "resource \"" + name21 + "\" exceeds 16-byte resref limit"},
      {"long script resref", "scripts/" + name21 + ".nss", "void main() {}\n",
       "resource \"" + name21 + "\" exceeds 16-byte resref limit"},
      {"source linked from outside", "items/ring.uti.json", std::nullopt,
       "{}: link points outside the project (" + secret + ")"},
      {"script linked from outside", "scripts/x.nss", std::nullopt,
       "{}: link points outside the project (" + secret + ")"},
  };
  for (const Case& c : cases) {
    ScratchModule m;
    const std::string full = m.root() + "/src/" + c.path;
    if (c.write) {
      m.Source(c.path, *c.write);
    } else {
      // Nothing has been written through Source() on this branch, so the link's directory has to
      // be made first.
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      ASSERT_EQ(::symlink(secret.c_str(), full.c_str()), 0) << c.name;
    }
    std::string want = c.want;
    // The full path is known only once the module's directory exists, so it is filled in here:
    // "{}: link points" becomes the path followed by ": link points".
    if (want.starts_with("{}")) want = full + want.substr(2);
    EXPECT_THAT(m.Validate().Diagnostics, ElementsAre(Err(c.path, want))) << c.name;
  }
  // A link that stays inside the project is fine: a source one is read
  // through (its findings are its target's).
  ScratchModule m;
  m.Source("scripts/x.nss", "void main() {}\n");
  ASSERT_EQ(::symlink("x.nss", (m.root() + "/src/scripts/y.nss").c_str()), 0);
  m.Source("items/real.uti.json", "{}");
  // The link target is relative to the link's own directory. The alias gets the same finding as
  // the real file, under its own path.
  ASSERT_EQ(::symlink("real.uti.json", (m.root() + "/src/items/alias.uti.json").c_str()), 0);
  EXPECT_THAT(m.Validate().Diagnostics, ElementsAre(Err("items/alias.uti.json", "document has no fields"),
                                                    Err("items/real.uti.json", "document has no fields")));
}

// Labels of 1 to 16 bytes and ResRef values of at most 16, neither holding
// a NUL: what the binary form and the game hold, which the build's encoder
// refuses otherwise. The finding names the field and the struct it sits
// in. Bytes are counted as the source holds them (UTF-8; U+FFFD takes
// three).
TEST(ValidateProject, FieldsTheGameCannotHold) {
  struct Case {
    std::string name;
    std::vector<std::string> fields;  // of the root
    std::string want;                 // the one error; "" for none
  };
  // nw_it_mpotion0001 has 17 bytes and sits in the second element, so the finding must name
  // root.ItemList[1].
  const std::string list =
      "[" + StructJSON({kTag}) + "," + StructJSON({Ref("InventoryRes", "nw_it_mpotion0001")}) + "]";
  // The limit counts bytes: eight two-byte letters make 16 and pass, 15 letters and one two-byte
  // letter make 17 and fail, as do 14 letters and the three bytes of U+FFFD. An empty label is
  // named by its position, counted from 0. The doubled backslash leaves the escape to the JSON
  // parser, and messages show the resulting NUL as \x00. A label that is both too long and holds a
  // NUL gets the length finding alone.
  const std::vector<Case> cases = {
      {"16-byte resref", {Ref("TemplateResRef", "abcdefghijklmnop")}, ""},
      {"empty and capital resrefs", {Ref("TemplateResRef", ""), Ref("InventoryRes", "NW_IT_GOLD001")}, ""},
      {"16 bytes of two-byte letters", {Ref("TemplateResRef", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9")}, ""},
      {"16-byte label", {Str("ExactlySixteenBy", "x")}, ""},
      {"17-byte resref", {Ref("TemplateResRef", "abcdefghijklmnopq")},
       "resref \"abcdefghijklmnopq\" of field \"TemplateResRef\" in root exceeds 16 bytes"},
      {"16 letters, 17 bytes", {Ref("TemplateResRef", "abcdefghijklmno\u00e9")},
       "resref \"abcdefghijklmno\u00e9\" of field \"TemplateResRef\" in root exceeds 16 bytes"},
      {"a replaced byte", {Ref("TemplateResRef", "abcdefghijklmn\ufffd")},
       "resref \"abcdefghijklmn\ufffd\" of field \"TemplateResRef\" in root exceeds 16 bytes"},
      {"nested resref", {Field("ItemList", "List", list)},
       "resref \"nw_it_mpotion0001\" of field \"InventoryRes\" in root.ItemList[1] exceeds 16 bytes"},
      {"empty label", {kTag, Str("", "x")}, "field 1 in root has an empty label"},
      {"17-byte label", {Str("ABCDEFGHIJKLMNOPQ", "x")}, "field label \"ABCDEFGHIJKLMNOPQ\" in root exceeds 16 bytes"},
      {"label in a struct", {Field("Inner", "Struct", StructJSON({Str("ABCDEFGHIJKLMNOPQ", "x")}))},
       "field label \"ABCDEFGHIJKLMNOPQ\" in root.Inner exceeds 16 bytes"},
      // The game reads a label or a resref up to a NUL: Ta\0g would be Ta,
      // and Tag\0x a second Tag.
      {"label with a NUL", {Str("Ta\\u0000g", "x")}, "field label \"Ta\\x00g\" in root holds a NUL byte"},
      {"label that reads as another", {kTag, Str("Tag\\u0000x", "y")},
       "field label \"Tag\\x00x\" in root holds a NUL byte"},
      {"long label with a NUL", {Str("ABCDEFGHIJKLMNOP\\u0000", "x")},
       "field label \"ABCDEFGHIJKLMNOP\\x00\" in root exceeds 16 bytes"},
      {"resref with a NUL", {Ref("TemplateResRef", "ring\\u0000")},
       "resref \"ring\\x00\" of field \"TemplateResRef\" in root holds a NUL byte"},
      {"nested resref with a NUL", {Field("Inner", "Struct", StructJSON({Ref("InventoryRes", "nw\\u0000it")}))},
       "resref \"nw\\x00it\" of field \"InventoryRes\" in root.Inner holds a NUL byte"},
  };
  for (const Case& c : cases) {
    ScratchModule m;
    m.Source("items/ring.uti.json", Doc("UTI ", c.fields));
    if (c.want.empty()) {
      EXPECT_THAT(m.Validate().Diagnostics, IsEmpty()) << c.name;
    } else {
      EXPECT_THAT(m.Validate().Diagnostics, ElementsAre(Err("items/ring.uti.json", c.want))) << c.name;
    }
  }
}

TEST(ValidateProject, DuplicateScripts) {
  ScratchModule m;
  m.Source("a/x.nss", "");
  m.Source("b/X.nss", "");
  // The names differ in case and directory and still clash. The path that sorts first counts as
  // the original, so the finding goes to the second.
  EXPECT_THAT(m.Validate().Diagnostics,
              ElementsAre(Err("b/X.nss", "duplicate script resource x also defined by a/x.nss"),
                          Warn("b/X.nss", "resource filenames should be lowercase")));
}

// The pattern "**" of the second group also covers a/ and b/, but the lower priority number is
// tried first, so files there go to "textures" and only the rest reach "other".
constexpr char kTwoHAKs[] =
    "haks:\n"
    "  - name: textures\n    priority: 2\n    include: [\"a/**\", \"b/**\"]\n"
    "  - name: other\n    priority: 3\n    include: [\"**\"]\n";

TEST(ValidateProject, AssetDuplicatesInOneGroup) {
  ScratchModule m(kTwoHAKs);
  m.Asset("a/x.tga", "x");
  m.Asset("b/X.tga", "x");
  // The two files yield one finding, placed on the path that sorts first and naming the resource
  // in lower case.
  EXPECT_THAT(m.Validate().Diagnostics,
              ElementsAre(Err("a/x.tga",
                              "duplicate asset resource x.tga appears multiple times in hak group \"textures\" "
                              "(a/x.tga, b/X.tga); build will fail if duplicates land in the same generated hak"),
                          Warn("b/X.tga", "resource filenames should be lowercase")));
}

TEST(ValidateProject, AssetDuplicatesAcrossGroups) {
  ScratchModule m(kTwoHAKs);
  m.Asset("a/x.tga", "x");
  m.Asset("c/x.tga", "x");
  m.Asset("d/x.tga", "x");
  // c/x.tga and d/x.tga share the group "other", but as a/x.tga lies in "textures" the one finding
  // is about the split. The groups are listed by name, not by priority.
  EXPECT_THAT(m.Validate().Diagnostics,
              ElementsAre(Warn("a/x.tga",
                               "duplicate asset resource x.tga is split across hak groups other, textures "
                               "(a/x.tga, c/x.tga, d/x.tga); later hak order overrides earlier at runtime")));
}

TEST(ValidateProject, AssetGroups) {
  // No HAKs: everything falls into the module's group.
  {
    ScratchModule m;
    m.Asset("a/x.tga", "x");
    m.Asset("b/x.tga", "x");
    EXPECT_THAT(m.Validate().Diagnostics,
                ElementsAre(Err("a/x.tga", "duplicate asset resource x.tga appears multiple times in hak group "
                                           "\"dusk\" (a/x.tga, b/x.tga); build will fail if duplicates land in "
                                           "the same generated hak")));
  }
  // Unmatched assets are reported and take no part in duplicate checks;
  // equal priorities fall back to the name.
  {
    // Both patterns match a/x.tga. The name breaks the tie, so alpha takes it although zeta is
    // listed first, and b/x.tga is left to zeta. If the order in the file decided, both would be
    // in zeta and the result would be an error instead of this warning.
    ScratchModule m(
        "haks:\n"
        "  - name: zeta\n    priority: 1\n    include: [\"**/*.tga\"]\n"
        "  - name: alpha\n    priority: 1\n    include: [\"a/*\"]\n");
    m.Asset("a/x.tga", "x");
    m.Asset("b/x.tga", "x");
    m.Asset("c/x.mdl", "x");
    m.Asset("d/x.mdl", "x");
    EXPECT_THAT(m.Validate().Diagnostics,
                ElementsAre(Warn("a/x.tga", "duplicate asset resource x.tga is split across hak groups alpha, zeta "
                                            "(a/x.tga, b/x.tga); later hak order overrides earlier at runtime"),
                            Err("c/x.mdl", "asset does not match any hak include pattern"),
                            Err("d/x.mdl", "asset does not match any hak include pattern")));
  }
  // A key met first on an unmatched asset: the grouped ones are counted
  // from the first of them on.
  for (bool twice : {false, true}) {
    ScratchModule m("haks:\n  - name: tex\n    priority: 1\n    include: [\"a/**\", \"b/**\"]\n");
    // The directory "0" sorts before "a" and "b", so the asset without a group is the first one
    // met for x.tga.
    m.Asset("0/x.tga", "x");
    m.Asset("a/x.tga", "x");
    if (twice) m.Asset("b/x.tga", "x");
    const auto unmatched = Err("0/x.tga", "asset does not match any hak include pattern");
    if (twice) {
      EXPECT_THAT(m.Validate().Diagnostics,
                  ElementsAre(unmatched, Err("a/x.tga", "duplicate asset resource x.tga appears multiple times in "
                                                        "hak group \"tex\" (a/x.tga, b/x.tga); build will fail if "
                                                        "duplicates land in the same generated hak")));
    } else {
      // One grouped asset beside an unmatched one is no duplicate.
      EXPECT_THAT(m.Validate().Diagnostics, ElementsAre(unmatched));
    }
  }
}

// An asset that no HAK takes is still indexed and still tested as a model:
// only the duplicate check leaves it out.
TEST(ValidateProject, UnmatchedAssetsStayIndexedAndTested) {
  ScratchModule m("haks:\n  - name: tex\n    priority: 1\n    include: [\"textures/**\"]\n");
  // The reference to lamp draws no warning, so an asset outside the HAKs still satisfies it. The
  // two lamp files share a name but draw no duplicate finding, as neither belongs to a group.
  m.Source("p.utp.json", Doc("UTP ", {Ref("Model", "lamp")}));
  m.Asset("models/lamp.mdl", "newmodel lamp\ndonemodel lamp\n");
  m.Asset("other/lamp.mdl", std::string("\0\1", 2));
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics, ElementsAre(Err("models/lamp.mdl", "asset does not match any hak include pattern"),
                                         Err("other/lamp.mdl", "asset does not match any hak include pattern")));
  EXPECT_THAT(r.TextMDLFiles, ElementsAre("models/lamp.mdl"));
}

TEST(ValidateProject, ModelAndTextModels) {
  ScratchModule m;
  m.Source("p.utp.json", Doc("UTP ", {Ref("Model", "Chest"), Ref("Sound", "Creak")}));
  // The extension is in capitals, yet the reference "Chest" finds the file and it is surveyed as a
  // model.
  m.Asset("chest.MDL", "newmodel chest\ndonemodel chest\n");
  // The leading NUL makes this binary despite the keyword after it. The length of 10 counts that
  // NUL, the eight letters and the space.
  m.Asset("bin.mdl", std::string("\0newmodel ", 10));
  m.Asset("sfx/creak.wav", "RIFF");
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics, ElementsAre(Warn("chest.MDL", "resource filenames should be lowercase")));
  EXPECT_THAT(r.TextMDLFiles, ElementsAre("chest.MDL"));
  // The build's gate skips the survey; the diagnostics stay the same.
  Report gate = m.Validate({.TextModels = false});
  EXPECT_EQ(gate.Diagnostics, r.Diagnostics);
  EXPECT_THAT(gate.TextMDLFiles, IsEmpty());
}

TEST(ValidateProject, DiagnosticsAreSorted) {
  ScratchModule m;
  // Three separate checks fail on this one file, which shows that findings of the same path are
  // ordered by message. It is written before B.utc.json but reported after it, since capitals sort
  // first.
  m.Source("b.utc.json", Doc("UTI ", {Str("A", ""), Str("A", "")}));
  m.Source("B.utc.json", Doc("UTC ", {kTag}));
  Report r = m.Validate();
  EXPECT_THAT(r.Diagnostics,
              ElementsAre(Warn("B.utc.json", "resource filenames should be lowercase"),
                          Err("b.utc.json", "duplicate field label \"A\" in root"),
                          Err("b.utc.json", "duplicate resource b.utc also defined by B.utc.json"),
                          Err("b.utc.json", "file_type \"UTI \" does not match expected \"UTC\"")));
}

TEST(TextMDL, Samples) {
  struct Case {
    std::string sample;
    bool text;
  };
  // With 200 control bytes in front, the share of printable text is far too low to decide, so only
  // a keyword can make these samples text.
  std::string mostlyBinary(200, '\x01');
  std::string printable(100, 'a');
  // This pair sits on either side of the threshold: 90 printable bytes in 100 count as text, 89 do
  // not.
  std::string ninety = std::string(90, 'a') + std::string(10, '\x80');
  std::string below = std::string(89, 'a') + std::string(11, '\x80');
  // Keywords match in either case. "newmodel" needs a space after it, as the sample without one
  // fails, while "donemodel" is enough by itself. A NUL rules text out even when a keyword is
  // present, and tabs and line ends count as printable.
  for (const Case& c : std::vector<Case>{
           {"", false},
           {mostlyBinary + "NewModel goblin\n", true},
           {mostlyBinary + "donemodel", true},
           {mostlyBinary + "newmodel", false},
           {printable, true},
           {ninety, true},
           {below, false},
           {std::string("newmodel x\0", 11), false},
           {"\t\r\n", true},
       }) {
    EXPECT_EQ(isTextMDLSample(c.sample), c.text) << ::testing::PrintToString(c.sample);
  }
}

TEST(TextMDL, Files) {
  testkit::TempDir dir;
  // A file that cannot be opened gives false, not an error.
  EXPECT_FALSE(isTextMDL(dir("missing.mdl")));
  EXPECT_FALSE(isTextMDL(dir.Write("empty.mdl", "")));
  // Only the first 4096 bytes count: a NUL further on does not matter.
  EXPECT_TRUE(isTextMDL(dir.Write("late-nul.mdl", std::string(4096, 'a') + std::string(10, '\0'))));
  // Here the NUL is byte 4096, the last one inside the sample, whereas in the file above the first
  // NUL comes right after it.
  EXPECT_FALSE(isTextMDL(dir.Write("early-nul.mdl", std::string(4095, 'a') + std::string("\0newmodel ", 10))));
  // Opening a pipe for reading normally blocks until a writer appears, so a check that simply
  // opened it would hang this test. Pipes and directories have to give false.
  ASSERT_EQ(::mkfifo(dir("pipe.mdl").c_str(), 0644), 0);
  EXPECT_FALSE(isTextMDL(dir("pipe.mdl")));
  EXPECT_FALSE(isTextMDL(dir.path()));
}

}  // namespace
}  // namespace kilncraft::validator
