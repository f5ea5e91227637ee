/*
 * Drives the TLK compiler through whole builds in temporary directories: open a source tree,
 * register or resolve texts, finish, then read back the state file and the binary. Key indexes
 * live in the state file, so several tests open a second compiler on the same tree to see what the
 * first one saved. A compiler that is never finished saves nothing. Later tests cover the inputs
 * beside it: generated family files, cell payloads, the standalone string file and the base
 * dialog.
 */
#include "topdata/core/tlk_compiler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "base/format.hpp"
#include "base/fileio.hpp"
#include "kit/kit.hpp"
#include "data_fixture.hpp"
#include "tlk_bytes_fixture.hpp"
#include "topdata/core/internal/tlk_state.hpp"

namespace kilncraft::topdata {
namespace {

using testing::U32At;
using testing::Val;

// A topdata source directory with an output directory beside it.
struct TLKTree : testkit::TempDir {
  // Only the source directory is made here. The output directory has to come from finish, which
  // lets StateFileErrors check that a failed open leaves none behind.
  TLKTree() { EXPECT_TRUE(base::MkdirAll(src())); }
  std::string src() const { return (*this)("src"); }
  std::string out() const { return (*this)("out"); }
  std::string statePath() const { return (*this)("src/.tlk_state.json"); }
  std::string tlkPath() const { return (*this)("out/dkh_tlk.tlk"); }
  void Put(const std::string& rel, const std::string& text) const { Write("src/" + rel, text); }

  // On failure the test is marked failed and a default compiler is returned, so that the error
  // result is never dereferenced.
  tlkCompiler open() const {
    auto c = newTLKCompiler(src());
    EXPECT_TRUE(c) << c.error().text();
    return c ? std::move(*c) : tlkCompiler{};
  }
  // An empty result means that the compiler opened.
  std::string openError() const {
    auto c = newTLKCompiler(src());
    return c ? "" : c.error().text();
  }
  // A failed ASSERT leaves only this helper, not the calling test, so checks after a call to
  // finish still run.
  void finish(tlkCompiler& c) const {
    auto n = c.finish(out(), "");
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 1);
  }
};

// The number of strings and the language id in a written TLK.
std::pair<uint32_t, uint32_t> tlkHeader(const std::string& path) {
  // The header is 20 bytes long, with the language id at byte 8 and the string count at byte 12.
  std::string b = testkit::Slurp(path);
  EXPECT_GE(b.size(), 20u);
  // The EXPECT above does not stop the function, so this return keeps U32At from reading past a
  // short file.
  if (b.size() < 20) return {};
  return {U32At(b, 12), U32At(b, 8)};
}

// Folds both outcomes into one string, the decimal strref or the error text, so one comparison
// covers either. A strref is 16777216 plus the key's index: index 10 gives 16777226.
std::string registerText(tlkCompiler& c, const std::string& key, const std::string& text) {
  auto r = c.registerInline(key, text, "", 0);
  return r ? std::to_string(r->Strref) : r.error().text();
}

// Follows one tree through several builds, each step relying on the state file the last finished
// build left. The order of the blocks therefore matters.
TEST(TLKCompilerTest, FreshStateCountsFromZeroAndWritesTheExactStateFile) {
  TLKTree t;
  auto c = t.open();
  EXPECT_EQ(c.language(), "en");
  EXPECT_EQ(registerText(c, "feat:power_attack.name", "Power Attack"), "16777216");
  t.finish(c);
  const std::string want =
      "{\n  \"version\": 1,\n  \"language\": \"en\",\n  \"entries\": {\n    \"feat:power_attack.name\": {\n"
      "      \"id\": 0\n    }\n  }\n}\n";
  EXPECT_EQ(testkit::Slurp(t.statePath()), want);
  EXPECT_EQ(tlkHeader(t.tlkPath()).first, 1u);

  // The same build again leaves the state file alone.
  struct utimbuf old{1000000000, 1000000000};
  // The file is dated far back, so that any rewrite would show as a newer time even on a coarse
  // clock.
  ASSERT_EQ(::utime(t.statePath().c_str(), &old), 0);
  auto again = t.open();
  EXPECT_EQ(registerText(again, "feat:power_attack.name", "Power Attack"), "16777216");
  // This compiler is dropped without finish, so the new key and its index 1 never reach the state
  // file and the third build sees one key only.
  EXPECT_EQ(registerText(again, "feat:cleave.name", "Cleave"), "16777217");
  auto before = base::Stat(t.statePath());
  auto third = t.open();
  EXPECT_EQ(registerText(third, "feat:power_attack.name", "Power Attack"), "16777216");
  t.finish(third);
  auto after = base::Stat(t.statePath());
  ASSERT_TRUE(before && after);
  // Equal times show that finish skipped the write when the state had not changed.
  EXPECT_EQ(after->mtime_ns, before->mtime_ns);

  // A key the build does not use is retired, and keeps its index.
  auto fourth = t.open();
  // The saved maximum is still 0, so the key gets index 1 again, now for good because this build
  // is finished.
  EXPECT_EQ(registerText(fourth, "feat:cleave.name", "Cleave"), "16777217");
  t.finish(fourth);
  EXPECT_EQ(testkit::Slurp(t.statePath()),
            "{\n  \"version\": 1,\n  \"language\": \"en\",\n  \"entries\": {\n    \"feat:cleave.name\": {\n"
            "      \"id\": 1\n    },\n    \"feat:power_attack.name\": {\n      \"id\": 0,\n      \"retired\": true\n"
            "    }\n  }\n}\n");
  // The count is the highest registered index plus one. Only index 1 is in use here, yet index 0
  // needs its slot too, or the strref would point at the wrong string.
  EXPECT_EQ(tlkHeader(t.tlkPath()).first, 2u);
}

TEST(TLKCompilerTest, EmptyBuildAndIndexesAboveTheLoadedMaximum) {
  TLKTree t;
  std::string entries;
  for (int i = 0; i <= 9; ++i) {
    // Builds the entries k0 to k9 with ids 0 to 9, a comma before each one but the first, and
    // marks only k9 as retired.
    entries += (i ? "," : "") + testing::JSON(Value(std::string("k") + std::to_string(i))) + ":{\"id\":" +
               std::to_string(i) + (i == 9 ? ",\"retired\":true" : "") + "}";
  }
  t.Put(".tlk_state.json", "{\"version\":0,\"entries\":{" + entries + "}}");
  auto c = t.open();
  // The retired k9 still counts for the maximum, so the new key gets 10. Reusing 9 would give an
  // old strref another text.
  EXPECT_EQ(registerText(c, "new", "N"), std::to_string(16777216 + 10));
  EXPECT_EQ(registerText(c, "k9", "back"), std::to_string(16777216 + 9));  // un-retired, same index

  TLKTree empty;
  auto e = empty.open();
  empty.finish(e);
  // A build without texts still writes both files: the TLK is its 20-byte header and the state has
  // an empty entries object.
  EXPECT_EQ(testkit::Slurp(empty.tlkPath()).size(), 20u);
  EXPECT_EQ(testkit::Slurp(empty.statePath()), "{\n  \"version\": 1,\n  \"language\": \"en\",\n  \"entries\": {}\n}\n");
}

TEST(TLKCompilerTest, UnusedIndexesBecomeEmptyEntries) {
  TLKTree t;
  t.Put(".tlk_state.json", R"({"entries":{"a":{"id":0},"b":{"id":1},"c":{"id":5},"d":{"id":3}}})");
  auto c = t.open();
  // Indexes 0, 1 and 5 give strrefs from 16777216 to 16777221, all eight digits long, so the
  // length tells a strref from an error text.
  for (std::string k : {"a", "b", "c"}) EXPECT_EQ(registerText(c, k, k).size(), 8u);
  t.finish(c);
  // Index 5 is the highest in use, so six entries are written. Slots 2, 3 and 4 are fillers, and
  // slot 3 belongs to "d", which this build does not register.
  EXPECT_EQ(tlkHeader(t.tlkPath()).first, 6u);
}

TEST(TLKCompilerTest, SameContentTwiceIsOneEntryOtherContentConflicts) {
  TLKTree t;
  auto c = t.open();
  EXPECT_EQ(registerText(c, "k", "A"), "16777216");
  EXPECT_EQ(registerText(c, "k", "A"), "16777216");
  EXPECT_EQ(registerText(c, "k", "B"), "conflicting TLK content for key \"k\"");
  // The sound is part of the content, so the same text with another sound conflicts as well.
  auto sound = c.registerInline("k", "A", "snd", 0);
  ASSERT_FALSE(sound);
  // The refused calls added no entry beside the first.
  EXPECT_EQ(c.active().size(), 1u);
}

// A pin asks for a fixed index. It may push out a key that is only known from the saved state, but
// not a key pinned earlier in the same build.
TEST(TLKCompilerTest, Pins) {
  TLKTree t;
  t.Put(".tlk_state.json", R"({"entries":{"held":{"id":3},"other":{"id":7}}})");
  auto c = t.open();
  // A negative index is refused with an error that names the key and the number.
  auto neg = c.registerInlineAtID("n", -1, "x");
  ASSERT_FALSE(neg);
  EXPECT_EQ(neg.error().text(), "TLK key \"n\" has negative id -1");
  // Index 3 belongs to "held" in the saved state, but no text was registered for it in this build,
  // so the pin takes the index over.
  ASSERT_TRUE(c.registerInlineAtID("a", 3, "A"));
  // Now both claims on index 3 are pins of this build, and the second one fails.
  auto both = c.registerInlineAtID("b", 3, "B");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "TLK id 3 is pinned by both \"a\" and \"b\"");
  // The displaced key loses its entry at once, not only at finish. Otherwise two keys would share
  // an index in the state.
  EXPECT_FALSE(c.state().Entries.contains("held"));
  // The displaced key comes back above the loaded maximum (7).
  EXPECT_EQ(registerText(c, "held", "H"), std::to_string(16777216 + 8));
  // Index 0 is allowed.
  ASSERT_TRUE(c.registerInlineAtID("zero", 0, "Z"));
  // Registering the same text under a pinned key returns the pinned index and does not count as a
  // conflict.
  EXPECT_EQ(registerText(c, "zero", "Z"), "16777216");
  t.finish(c);
  EXPECT_EQ(c.state().Entries.at("a").ID, 3);
  // The key nobody used keeps index 7 and is marked retired by finish.
  EXPECT_EQ(c.state().Entries.at("other"), (tlkStateMapping{7, true}));
}

TEST(TLKCompilerTest, LegacyKeys) {
  TLKTree none;
  auto c = none.open();
  // Without a base dialog there is nowhere to look the key up, so the message adds that inline
  // text is needed. With one loaded, below, the hint is gone.
  auto r = c.resolveLegacyKey("k");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown TLK reference: k (inline TLK text is required for native builds)");
  ASSERT_TRUE(c.registerInline("k", "earlier", "", 0));
  auto again = c.resolveLegacyKey("k");  // registered earlier in this build
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Strref, 16777216);

  TLKTree dialog;
  // Nested fields are flattened on loading: the member "name" under "feat:x" becomes the key
  // "feat:x.name", and that is the form a lookup has to use.
  dialog.Put("base_dialog.json", R"({"entries":{"feat:x":{"name":{"text":"X"}},"plain":"P"}})");
  auto d = dialog.open();
  auto unknown = d.resolveLegacyKey("k");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown TLK reference: k");
  auto x = d.resolveLegacyKey("feat:x.name");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->Key, "feat:x.name");
  // Resolving a legacy key also registers its text, so it becomes part of this build.
  EXPECT_EQ(d.active().at("feat:x.name").Text, "X");
  dialog.finish(d);
  // Only referenced legacy strings enter the TLK.
  EXPECT_EQ(tlkHeader(dialog.tlkPath()).first, 1u);
}

TEST(TLKCompilerTest, LanguageComesFromStateThenBaseDialogAndIsSaved) {
  TLKTree t;
  t.Put("base_dialog.json", R"({"language":"de","entries":{}})");
  // The state names no language, so the base dialog's "de" is used. A language in the state would
  // come first.
  t.Put(".tlk_state.json", R"({"version":1,"entries":{}})");
  auto c = t.open();
  EXPECT_EQ(c.language(), "de");
  t.finish(c);
  // The code "de" is written as language id 2.
  EXPECT_EQ(tlkHeader(t.tlkPath()).second, 2u);
  EXPECT_NE(testkit::Slurp(t.statePath()).find("\"language\": \"de\""), std::string::npos);
  // The next build keeps writing "de", whatever the base dialog says now.
  t.Put("base_dialog.json", R"({"language":"fr"})");
  auto next = t.open();
  // The first build saved "de" in the state, which now outranks the "fr" of the changed base
  // dialog.
  EXPECT_EQ(next.language(), "de");
}

// Each broken state file must stop the compiler from opening, with an error that names the entry
// or the file.
TEST(TLKCompilerTest, StateFileErrors) {
  struct Case {
    std::string state;
    std::string want;  // the error's beginning; "@" stands for the state path
  };
  // The highest index is 16777215, one below the strref base. Ids are read as JSON numbers, so 1e9
  // is taken as a whole number and refused for its size, while 1.5 is refused as no integer. When
  // two entries are bad, as in the third case, "a" is the one reported.
  const std::vector<Case> cases = {
      {R"({"entries":{"a":{"id":2},"b":{"id":2}}})", "tlk state id collision between \"a\" and \"b\""},
      {R"({"entries":{"a":{"id":-1}}})", "@: entry \"a\" has negative id -1"},
      {R"({"entries":{"a":{"id":1e9},"b":{"id":-4}}})", "@: entry \"a\" id 1000000000 exceeds 16777215"},
      {R"({"entries":[]})", "parse @: entries must be an object"},
      {R"({"entries":{"a":{"id":1.5}}})", "parse @: entry \"a\" id 1.5 is not an integer"},
      {"{", "parse @: "},
  };
  for (const auto& tc : cases) {
    TLKTree t;
    t.Put(".tlk_state.json", tc.state);
    std::string want = tc.want;
    if (auto at = want.find('@'); at != std::string::npos) want.replace(at, 1, t.statePath());
    std::string err = t.openError();
    // Only the beginning is compared, because the last case ends in the parser's own wording.
    EXPECT_TRUE(err.starts_with(want)) << err << "\nwant: " << want;
    EXPECT_FALSE(base::Exists(t.out()));
  }
}

// Two files name the family weapon_focus, one with spaces around the key, and together they yield
// a single prefix. The text file, the broken JSON and the files without a full family description
// add nothing, and none of them fails the call.
TEST(TLKCompilerTest, GeneratedFeatPrefixesComeFromFamilyFilesThatParse) {
  TLKTree t;
  t.Put("data/feat/generated/readme.txt", "not a family file");
  t.Put("data/feat/generated/a/weapon_focus.json",
        R"({"family":"WF","family_key":" weapon_focus ","template":"masterfeats:wf","child_source":{"dataset":"baseitems"}})");
  t.Put("data/feat/generated/b.JSON",
        R"({"family":"WF2","family_key":"weapon_focus","template":"masterfeats:wf","child_source":{"dataset":"x"}})");
  t.Put("data/feat/generated/broken.json", "{");
  t.Put("data/feat/generated/legacy.json", R"({"family":"Old","entries":{}})");
  t.Put("data/feat/generated/bad.json", R"({"family":"Bad","family_key":"bad"})");
  auto prefixes = collectGeneratedFeatTLKPrefixes(t.src());
  ASSERT_TRUE(prefixes) << prefixes.error().text();
  EXPECT_EQ(*prefixes, std::vector<std::string>{"feat:weapon_focus_"});
  EXPECT_TRUE(isRetiredGeneratedFeatTLKKey("feat:weapon_focus_longsword.name", *prefixes));
  // The prefix ends in an underscore, so a longer word such as "weapon_focusx" is not taken for a
  // member of the family.
  EXPECT_FALSE(isRetiredGeneratedFeatTLKKey("feat:weapon_focusx.name", *prefixes));
}

// Separates three outcomes: an error, a value that is no payload, and a parsed payload, which is
// flattened to one line for comparison.
TEST(ParseTLKPayloadTest, RecognisingAndParsing) {
  struct Case {
    std::string value;
    bool textColumn;
    std::string want;  // "-" not a payload; "key|text|ref|field|sound|len"; else the error
  };
  // The flag matters for a bare ref and field pair: it is a payload in a text column, and
  // elsewhere only when a sound length is present too. A sound_resref alone is never enough. Once
  // a value is recognised, wrong types and bad combinations are errors and no longer "-".
  const std::vector<Case> cases = {
      {R"("feat:x")", true, "-"},
      {R"([{"text":"a"}])", true, "-"},
      {R"({"tlk":"feat:x.name"})", false, "feat:x.name|||||0"},
      {R"({"tlk":{"text":"Hi","sound_resref":"vo","sound_length":1.5}})", false, "|Hi|||vo|1.5"},
      {R"({"tlk":5})", false, "-"},
      {R"({"ref":"feat:b","field":"Name"})", true, "||feat:b|Name||0"},
      {R"({"ref":"feat:b","field":"Name"})", false, "-"},
      {R"({"ref":"feat:b","field":"Name","sound_length":2})", false, "||feat:b|Name||2"},
      {R"({"text":"a"})", false, "|a||||0"},
      {R"({"sound_resref":"x"})", false, "-"},
      {R"({"other":1})", true, "-"},
      {R"({"text":""})", false, "tlk payload must contain text, ref, or key"},
      {R"({"tlk":{"ref":"a:b"}})", false, "tlk ref requires field"},
      {R"({"text":"a","ref":"a:b","field":"f"})", true, "tlk payload cannot contain both text and ref"},
      {R"({"key":1,"text":2})", false, "tlk key must be a string"},
      {R"({"text":"a","field":3})", false, "tlk field must be a string"},
      {R"({"text":"a","sound_resref":[]})", false, "tlk sound_resref must be a string"},
      {R"({"text":"a","sound_length":"1"})", false, "tlk sound_length must be numeric"},
  };
  for (const auto& tc : cases) {
    auto p = parseTLKPayload(Val(tc.value), tc.textColumn);
    std::string got;
    if (!p) {
      // The outer result carries the error. The optional inside it is empty when the value is
      // simply not a payload.
      got = p.error().text();
    } else if (!*p) {
      got = "-";
    } else {
      const auto& v = **p;
      got = v.Key + "|" + v.Text + "|" + v.Ref + "|" + v.Field + "|" + v.SoundResRef + "|" +
            base::Sprintf("%v", v.SoundLength);
    }
    EXPECT_EQ(got, tc.want) << tc.value;
  }
  // The field is trimmed and put in lower case, and a blank field becomes "text".
  EXPECT_EQ(deriveAutoTLKKey("feat:power_attack", " Name "), "feat:power_attack.name");
  EXPECT_EQ(deriveAutoTLKKey("spells:id:4", " "), "spells:id:4.text");
}

TEST(StandaloneTLKStringsTest, PinsAndErrors) {
  struct Case {
    std::string yaml;
    std::string want;  // after "<path>: "; empty: success
  };
  // An id of 0 is valid, so a missing id must be told apart from zero. Keys are trimmed before
  // they are checked: a key of one space counts as missing, and " a" repeats "a". An unknown
  // member such as note is ignored, and the schema must match in case.
  const std::vector<Case> cases = {
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: ' ui:a ', text: A, id: 0}\n"
       "  - {key: ui:b, text: B, id: 4, note: x}\n",
       ""},
      {"schema: DKH-topdata/tlk/v1\nbase_strref: 16777216\n", "unsupported schema \"DKH-topdata/tlk/v1\""},
      {"", "unsupported schema \"\""},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 0\n", "base_strref must be 16777216"},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: A}\n",
       "strings[0] requires key, text, and id"},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: A, id: 1}\n"
       "  - {key: ' ', text: B, id: 2}\n",
       "strings[1] requires key, text, and id"},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: '', id: 1}\n",
       "strings[0] requires key, text, and id"},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: A, id: 1}\n"
       "  - {key: ' a', text: B, id: 2}\n",
       "duplicate string key \"a\""},
      {"schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: A, id: 16777216}\n",
       "strings[0] id 16777216 exceeds 16777215"},
  };
  for (const auto& tc : cases) {
    TLKTree t;
    t.Put("tlk/custom.tlk.yml", tc.yaml);
    auto c = t.open();
    auto st = loadStandaloneTLKStrings(t.src(), c);
    if (tc.want.empty()) {
      ASSERT_TRUE(st) << st.error().text();
      EXPECT_EQ(c.state().Entries.at("ui:a").ID, 0);
      // The ids in the file act as pins, so "ui:b" sits at 4 although indexes 1 to 3 are free.
      EXPECT_EQ(c.state().Entries.at("ui:b").ID, 4);
      EXPECT_EQ(c.active().at("ui:b").Text, "B");
      continue;
    }
    ASSERT_FALSE(st) << tc.yaml;
    EXPECT_EQ(st.error().text(), t.src() + "/tlk/custom.tlk.yml: " + tc.want);
  }

  TLKTree missing;
  auto c = missing.open();
  // The file is optional: when it is absent, loading succeeds.
  EXPECT_TRUE(loadStandaloneTLKStrings(missing.src(), c));

  TLKTree clash;
  clash.Put("tlk/custom.tlk.yml",
            "schema: dkh-topdata/tlk/v1\nbase_strref: 16777216\nstrings:\n  - {key: a, text: A, id: 2}\n"
            "  - {key: b, text: B, id: 2}\n");
  auto cc = clash.open();
  auto st = loadStandaloneTLKStrings(clash.src(), cc);
  ASSERT_FALSE(st);
  // This error comes from the pin and not from the file check, so it has no path in front.
  EXPECT_EQ(st.error().text(), "TLK id 2 is pinned by both \"a\" and \"b\"");
}

TEST(BaseDialogTest, FormsAndErrors) {
  struct Case {
    std::string json;
    std::string want;  // "key=text;..." or the error
  };
  // In the array form the id 12 and the string "12" are the same key and the later entry replaces
  // the earlier, while 12.7 is cut to 12. In the object form "feat:x" is split into its text
  // members and the plain string "skip" is left out, but the explicit "feat:x.name" wins over the
  // nested name.
  const std::vector<Case> cases = {
      {R"({"entries":[{"id":12,"text":"a"},{"id":"12","text":"b","extra":1}]})", "12=b;"},
      {R"({"entries":[{"id":12.7,"text":"a"}]})", "12=a;"},
      {R"({"entries":{"k":5}})", "legacy TLK entry \"k\" must be an object or string"},
      {R"({"entries":{"feat:x.alt":{"name":{"text":"N"}}}})", "feat:x.alt=;"},
      {R"({"entries":{"feat:x":{"name":{"text":"N"},"description":{"text":"D"},"skip":"s"},"feat:x.name":"top"}})",
       "feat:x.description=D;feat:x.name=top;"},
      {R"({"entries":{"k":{"text":"T","sound_resref":"vo","sound_length":2}}})", "k=T;"},
      {R"({"entries":null})", "base_dialog.json entries must be an object or array"},
      {R"({"entries":[1]})", "base_dialog.json entry 0 must be an object"},
      {R"({"entries":[{"text":"a"}]})", "base_dialog.json entry 0 is missing id"},
      {R"({"entries":[{"id":" "}]})", "base_dialog.json entry 0: id must not be empty"},
      {R"({"entries":[{"id":true}]})", "base_dialog.json entry 0: id must be a string or number"},
      {R"({"entries":{"k":{"text":1}}})", "legacy TLK text must be a string"},
      {R"({"entries":{"k":{"sound_length":"x"}}})", "legacy TLK sound_length must be numeric"},
  };
  for (const auto& tc : cases) {
    testkit::TempDir tmp;
    auto path = tmp.Write("base_dialog.json", tc.json);
    auto d = loadBaseDialogData(path);
    std::string got;
    if (!d) {
      got = d.error().text();
    } else {
      // A file that exists gives a value, even when its entries are few. Only a missing file gives
      // an empty optional, as checked below.
      ASSERT_TRUE(d->has_value());
      EXPECT_EQ((*d)->Language, "en");
      // Entries are joined in the map's order, so the expected text lists description before name.
      for (const auto& [k, e] : (*d)->Entries) got += k + "=" + e.Text + ";";
    }
    EXPECT_EQ(got, tc.want) << tc.json;
  }
  testkit::TempDir tmp;
  auto none = loadBaseDialogData(tmp("base_dialog.json"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto lang = loadBaseDialogData(tmp.Write("b.json", R"({"language":" "})"));
  ASSERT_TRUE(lang && lang->has_value());
  // A blank language counts as none and falls back to "en".
  EXPECT_EQ((*lang)->Language, "en");
}

}  // namespace
}  // namespace kilncraft::topdata
