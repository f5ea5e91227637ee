/*
 * Checks three steps of a wiki deploy: gathering local pages by namespace, loading and saving the
 * deploy manifest, and recording what the forum holds after a write. Gathered pages come back in a
 * map keyed by page id, and the manifest uses the same ids as keys. The file tests write, damage
 * and reload small files in a temporary directory and compare whole maps, messages and bytes. The
 * read-back test drives the client against a fake forum and carries one manifest map through a
 * chain of calls, so each step there depends on the state left by the one before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "kit/fake_nodebb.hpp"
#include "kit/kit.hpp"
#include "wikideploy/internal/local.hpp"
#include "wikideploy/internal/records.hpp"
#include "wikideploy/page_format.hpp"
#include "wikideploy/internal/nodebb_client.hpp"

namespace kilncraft::wikideploy {
namespace {

using testkit::TempDir;

// Extra attributes go after the id, separated by one blank, and the marker takes a line of its
// own. With an empty extra no second blank is written, so the plain form stays exact.
std::string Marker(const std::string& id, const std::string& extra = "") {
  return "<!-- dkh-topdata-wiki:page=" + id + (extra.empty() ? "" : " " + extra) + " -->\n";
}

// Comparing the full sorted key list catches a page that should have been left out as well as one
// that is missing.
std::vector<std::string> Ids(const std::map<std::string, wikiDeployPage>& pages) { return sortedKeysFromMap(pages); }

// The files differ in one trait each: nested folder, marker, extension, case of the extension, or
// namespace. A page without a marker gets its id from its path, so feat/combat/cleave.html becomes
// feat:combat:cleave.
TEST(WikiDeployLocal, CollectsPagesOfTheWantedNamespaces) {
  TempDir dir;
  const std::string pages = dir("pages");
  const std::string cleave = "<h1>Cleave</h1>\n<p>Swing.</p>\n";
  dir.Write("pages/feat/combat/cleave.html", cleave);
  // This file lies under feat but its marker claims the spells namespace. The first collection
  // asks for feat and must still leave it out; the second asks for both and must find it.
  dir.Write("pages/feat/x.html", Marker("spells:fireball") + "<h2>Fireball</h2>\n");
  // An upper-case extension is not taken as a page, and neither is the .txt file below. Neither id
  // appears in the expected lists.
  dir.Write("pages/feat/UP.HTML", "<h1>Up</h1>");
  dir.Write("pages/feat/a.txt", "text");
  // The title is the first level-one heading, even with text before it; the deeper heading after
  // it plays no part.
  dir.Write("pages/feat/guide.md", "intro\n# Guide\n## Later\n");
  dir.Write("pages/feat/axe.html", Marker("feat:axe", "public_path=Feats/Great_Axe") + "<h1>Axe</h1>\n");
  dir.Write("pages/spells/magic_missile.html", "<h1>Magic Missile</h1>\n");
  dir.Write("pages/skills/lore.html", "<h1>Lore</h1>\n");  // not wanted
  // The rows cover a title with blanks around it, a blank title, a blank id and a null row. The
  // last two are passed over without an error, and the hash given here must not reach the page.
  const std::string index = dir.Write("index.json", R"({"version":"nodebb-tiptap-html-v3","pages":[
      {"page_id":"feat:combat:cleave","title":" Index Title ","public_path":"Feats/Combat/Cleave","hash":"ignored"},
      {"page_id":"feat:axe","title":"  ","public_path":"Feats/Axe"},
      {"page_id":"   ","title":"blank id"},
      null
  ]})");

  // The blanks around the index path are trimmed before it is opened. "races" has no directory
  // under pages, and that is no error either: the namespace just yields nothing.
  auto got = collectLocalPages(pages, "  " + index + " ", {"feat", "races"});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"feat:axe", "feat:combat:cleave", "feat:guide"}));
  const wikiDeployPage& c = got->at("feat:combat:cleave");
  EXPECT_EQ(c.PageID, "feat:combat:cleave");
  EXPECT_EQ(c.Namespace, "feat");
  // The index title is trimmed and takes precedence over the page's own heading, which says
  // Cleave.
  EXPECT_EQ(c.Title, "Index Title");
  EXPECT_EQ(c.PublicPath, "Feats/Combat/Cleave");
  EXPECT_EQ(c.Content, cleave);
  // The hash is worked out from the content. The value "ignored" in the index row would show up
  // here if it were copied.
  EXPECT_EQ(c.Hash, computeManagedHash(cleave));
  // The marker's public path wins; a blank index title yields to the page's.
  EXPECT_EQ(got->at("feat:axe").PublicPath, "Feats/Great_Axe");
  EXPECT_EQ(got->at("feat:axe").Title, "Axe");
  EXPECT_EQ(got->at("feat:guide").Title, "Guide");
  // This page has neither a path in a marker nor a row in the index, so its path stays empty and
  // is not made up from the file name.
  EXPECT_EQ(got->at("feat:guide").PublicPath, "");

  // The marker names the page wherever its file lies.
  got = collectLocalPages(pages, index, {"feat", "spells"});
  ASSERT_TRUE(got) << got.error().text();
  // Adding spells brings in two pages: one found by its path, and one stored under feat and named
  // by its marker. The lore page is still absent because skills was not asked for.
  EXPECT_EQ(Ids(*got), (std::vector<std::string>{"feat:axe", "feat:combat:cleave", "feat:guide", "spells:fireball",
                                                 "spells:magic_missile"}));
  EXPECT_EQ(got->at("spells:fireball").Namespace, "spells");
  EXPECT_EQ(got->at("spells:fireball").Title, "Fireball");

  // No index at all is fine.
  got = collectLocalPages(pages, dir("missing.json"), {"feat"});
  ASSERT_TRUE(got) << got.error().text();
  // With no index row to override it, the heading in the page gives the title. The path has no
  // such fallback.
  EXPECT_EQ(got->at("feat:combat:cleave").Title, "Cleave");
  EXPECT_EQ(got->at("feat:combat:cleave").PublicPath, "");
}

// Two files claiming one page id are not an error. The result has to be the same on every run,
// since otherwise a deploy could switch between two texts of one page.
TEST(WikiDeployLocal, ALaterFileOfTheSameIdWins) {
  // Files are read side by side but filed in walk order: namespaces as
  // given, then paths in byte order.
  TempDir dir;
  dir.Write("pages/feat/a.html", Marker("feat:same") + "<h1>A</h1>\n");
  dir.Write("pages/feat/b.html", Marker("feat:same") + "<h1>B</h1>\n");
  // The namespaces are passed as spells, then feat, which is not alphabetical. So c.html is filed
  // first and d.html replaces it; sorting the namespaces would leave title C instead of D.
  dir.Write("pages/spells/c.html", Marker("feat:other") + "<h1>C</h1>\n");
  dir.Write("pages/feat/d.html", Marker("feat:other") + "<h1>D</h1>\n");
  // One pass could give the right winner by luck when reads finish in a favourable order, so the
  // same collection is repeated twenty times.
  for (int round = 0; round < 20; ++round) {
    auto got = collectLocalPages(dir("pages"), "", {"spells", "feat"});
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(Ids(*got), (std::vector<std::string>{"feat:other", "feat:same"}));
    EXPECT_EQ(got->at("feat:same").Title, "B");
    EXPECT_EQ(got->at("feat:other").Title, "D");
  }
}

// An index that exists but does not decode stops the collection, unlike a missing one. Going on
// without it would quietly drop titles and public paths.
TEST(WikiDeployLocal, BrokenPageIndexes) {
  TempDir dir;
  dir.Write("pages/feat/a.html", "<h1>A</h1>");
  struct Case {
    std::string text, want;
  };
  // Messages name the field by a dotted path without the row's position in the list, so a bad id
  // in any row reads as pages.page_id.
  const Case cases[] = {
      {"<html>", "parse wiki page index: invalid character '<' looking for beginning of value"},
      {R"({"pages":{"page_id":"feat:a"}})",
       "parse wiki page index: field \"pages\": expected a list, got an object"},
      {R"({"pages":[{"page_id":5}]})",
       "parse wiki page index: field \"pages.page_id\": expected text, got a number"},
      {R"({"pages":[{"title":true}]})",
       "parse wiki page index: field \"pages.title\": expected text, got true or false"},
  };
  for (const auto& c : cases) {
    const std::string index = dir.Write("index.json", c.text);
    auto got = collectLocalPages(dir("pages"), index, {"feat"});
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
  // Members the deployer does not read are not checked.
  const std::string index = dir.Write("index.json", R"({"version":3,"pages":[{"page_id":"feat:a","hash":7}]})");
  // Both version and hash have the wrong type here, yet the load succeeds because type checks
  // cover just the members that are used.
  EXPECT_TRUE(collectLocalPages(dir("pages"), index, {"feat"}));
  // A directory given as the index can be opened but not read. Only absence is tolerated, so this
  // failure is passed on with the path in it.
  auto unreadable = collectLocalPages(dir("pages"), dir("pages"), {"feat"});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "read wiki page index: read " + dir("pages") + ": is a directory");
}

// Six fields are set and the rest keep their defaults. The format test relies on that: a field at
// its default is left out of the file, except for the hash.
wikiDeployManifestPage Full() {
  wikiDeployManifestPage e;
  e.Hash = "h";
  e.Title = "X & Y";
  e.Stale = true;
  e.TID = 4;
  e.PID = 9;
  e.CID = 5;
  return e;
}

// The file is compared byte for byte, so a change in indentation, key order or escaping shows up
// here even when the result would still be valid JSON.
TEST(WikiDeployManifest, WritesTheExactFormatAndReadsItBack) {
  TempDir dir;
  const std::string path = dir("deep/er/manifest.json");
  // The second entry is all defaults. It must still be written, with an empty hash as its single
  // member, or the page would be gone after a reload.
  const std::map<std::string, wikiDeployManifestPage> entries{{"feat:b", Full()}, {"feat:a", {}}};
  ASSERT_TRUE(saveDeployManifest(path, entries));
  // Pages come out in id order, and the ampersand in the title is written as a Unicode escape.
  // Both keep an unchanged manifest identical from one save to the next.
  EXPECT_EQ(testkit::Slurp(path),
            "{\n"
            "  \"version\": \"nodebb-v1\",\n"
            "  \"pages\": {\n"
            "    \"feat:a\": {\n"
            "      \"hash\": \"\"\n"
            "    },\n"
            "    \"feat:b\": {\n"
            "      \"hash\": \"h\",\n"
            "      \"title\": \"X \\u0026 Y\",\n"
            "      \"stale\": true,\n"
            "      \"tid\": 4,\n"
            "      \"pid\": 9,\n"
            "      \"cid\": 5\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Saving creates the missing parent directories, here two levels of them. The mask drops the
  // bits above the permission bits before the comparison.
  auto info = base::Stat(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->perm & 0777, 0644u);
  EXPECT_EQ(base::Stat(dir("deep/er"))->perm & 0777, 0755u);
  auto back = loadDeployManifest(path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->Manifest.Pages, entries);
  EXPECT_EQ(back->Manifest.Version, "nodebb-v1");
  EXPECT_TRUE(back->Warnings.empty());

  // Every field survives the trip.
  wikiDeployManifestPage all = Full();
  // Together with the fields from Full, these give the entry a non-default value in the fields the
  // first part left out of the file. A field forgotten by the writer or the reader makes the
  // comparison below fail.
  all.RemoteHash = "r";
  all.SentHash = "s";
  all.LastSeenHash = "l";
  all.ArchivedHash = "a";
  all.TopicTitle = "Feats: X";
  all.Namespace = "feat";
  all.SourceContentSynced = true;
  ASSERT_TRUE(saveDeployManifest(path, {{"feat:c", all}}));
  back = loadDeployManifest(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Manifest.Pages.at("feat:c"), all);
  // The three hashes must stand next to each other in this order; the search string includes the
  // line breaks and indentation between them.
  EXPECT_NE(testkit::Slurp(path).find("\"remote_hash\": \"r\",\n      \"sent_hash\": \"s\",\n      \"last_seen_hash\""),
            std::string::npos);

  // Saving an empty map replaces the earlier entries and does not merge with them. The empty
  // object is written on one line.
  ASSERT_TRUE(saveDeployManifest(path, {}));
  EXPECT_EQ(testkit::Slurp(path), "{\n  \"version\": \"nodebb-v1\",\n  \"pages\": {}\n}\n");
}

// Loading succeeds for all of these texts, and trouble is reported as warnings. Damage to the
// file's structure gives an empty page map, while damage inside one entry costs that entry alone.
TEST(WikiDeployManifest, ReadingTolerance) {
  TempDir dir;
  struct Case {
    std::string text;
    std::map<std::string, wikiDeployManifestPage> want;
    std::string warning;  // the decode error in the warning; "" for none
    std::string entry;    // the entry the warning names; "" for the file
    std::string version;  // another version, read with a warning
  };
  // Expected result for entries whose keys are written HASH and TID: member names are matched
  // without regard to case, and the unknown member "extra" is skipped.
  wikiDeployManifestPage upper;
  upper.TID = 7;
  upper.Hash = "H";
  const Case cases[] = {
      {R"({"version":"v0","pages":{"feat:a":{"HASH":"H","TID":7,"extra":[1]}}})", {{"feat:a", upper}}, "", "", "v0"},
      {R"({"version":"","pages":{"feat:b":{"pid":"2"}}})", {}, "field \"pages.pid\": expected a 64-bit integer, got a "
       "string", "feat:b", ""},
      {R"({"version":"nodebb-v1","pages":null})", {}, ""},
      {R"({"version":"nodebb-v1"})", {}, ""},
      {R"({"pages":{"feat:a":null}})", {{"feat:a", {}}}, ""},
      {"null", {}, ""},
      {"[1,2]", {}, "expected an object, got a list"},
      // An entry that does not decode is left out alone.
      {R"({"pages":{"feat:a":{"tid":"100"},"feat:b":{"HASH":"H","TID":7}}})", {{"feat:b", upper}},
       "field \"pages.tid\": expected a 64-bit integer, got a string", "feat:a"},
      {R"({"pages":{"feat:a":{"pid":1.5}}})", {},
       "field \"pages.pid\": number 1.5 is not a 64-bit integer", "feat:a"},
      {R"({"pages":{"feat:a":{"stale":"yes"}}})", {},
       "field \"pages.stale\": expected true or false, got a string", "feat:a"},
      {R"({"version":1})", {}, "field \"version\": expected text, got a number"},
      {R"({"pages":[]})", {},
       "field \"pages\": expected an object, got a list"},
      {R"({"pages":{"feat:a":{"hash":"h"})", {}, "unexpected end of JSON input"},
      {"", {}, "unexpected end of JSON input"},
  };
  const std::string path = dir("m.json");
  for (const auto& c : cases) {
    dir.Write("m.json", c.text);
    auto got = loadDeployManifest(path);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->Manifest.Pages, c.want) << c.text;
    // The version in memory is the current one whatever the text said, even when it was absent or
    // the file could not be decoded.
    EXPECT_EQ(got->Manifest.Version, "nodebb-v1");
    std::vector<std::string> warnings;
    // Picks the rows whose version is a string other than the current one. A numeric version does
    // not match, because no quote follows the colon; it is a decode error of the file. An absent
    // version brings no warning.
    if (c.text.starts_with(R"({"version":")") && !c.text.starts_with(R"({"version":"nodebb-v1")")) {
      // The version warning comes before a decode warning. The second row produces both: an empty
      // version, then the entry feat:b with text for its pid.
      warnings.push_back("warning: wiki deploy manifest " + path + " has version \"" + c.version +
                         "\", not \"nodebb-v1\"; it is read as \"nodebb-v1\" and rewritten so");
    }
    if (!c.warning.empty() && c.entry.empty()) {
      warnings.push_back("warning: ignoring undecodable wiki deploy manifest " + path + ": " + c.warning);
    } else if (!c.warning.empty()) {
      warnings.push_back("warning: ignoring undecodable entry \"" + c.entry + "\" of wiki deploy manifest " + path +
                         ": " + c.warning);
    }
    // The whole list is compared, so a surplus warning fails the test as well as a missing or
    // reordered one.
    EXPECT_EQ(got->Warnings, warnings) << c.text;
  }
  // "v0" read, "nodebb-v1" written back.
  dir.Write("m.json", cases[0].text);
  auto old = loadDeployManifest(path);
  ASSERT_TRUE(old);
  ASSERT_TRUE(saveDeployManifest(path, old->Manifest.Pages));
  EXPECT_NE(testkit::Slurp(path).find("\"version\": \"nodebb-v1\""), std::string::npos);

  // Missing: nothing deployed yet.
  auto none = loadDeployManifest(dir("none/m.json"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->Manifest.Pages.empty());
  EXPECT_TRUE(none->Warnings.empty());
}

// Taking an unreadable manifest for an empty one would make deployed pages look as if they had
// never been deployed, so this has to be an error and not a warning.
TEST(WikiDeployManifest, UnreadableIsAnErrorNotAnEmptyManifest) {
  TempDir dir;
  // Mode 0 denies reading to an ordinary user. The directory is then opened to others, so that the
  // refusal comes from the file itself and not from the path leading to it.
  const std::string path = dir.Write("m.json", R"({"pages":{"feat:a":{"tid":4}}})", 0);
  ::chmod(dir.path().c_str(), 0755);
  // Root is not bound by permission bits, so the load runs as another user. An unexpected success
  // returns text too, which makes the comparison below show how many pages were loaded.
  const std::string got = testkit::RunAsNobody([&] {
    auto m = loadDeployManifest(path);
    return m ? std::string("loaded ") + std::to_string(m->Manifest.Pages.size()) : m.error().text();
  });
  EXPECT_EQ(got, "read wiki deploy manifest " + path + ": open " + path + ": permission denied");

  // Opening a directory works and reading it fails, so the inner message begins with "read" where
  // the case above has "open".
  auto isdir = loadDeployManifest(dir.path());
  ASSERT_FALSE(isdir);
  EXPECT_EQ(isdir.error().text(),
            "read wiki deploy manifest " + dir.path() + ": read " + dir.path() + ": is a directory");
}

// A save writes to a sibling file ending in .tmp first, so a failure at that stage leaves the
// previous manifest untouched.
TEST(WikiDeployManifest, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir("m.json");
  ASSERT_TRUE(saveDeployManifest(path, {{"feat:b", Full()}}));
  const std::string before = testkit::Slurp(path);
  ::chmod(dir.path().c_str(), 0555);
  // The directory has lost its write permission, so no new file can be created in it. The mode is
  // put back right afterwards.
  const std::string got = testkit::RunAsNobody([&] {
    auto st = saveDeployManifest(path, {{"feat:a", {}}});
    return st ? std::string("saved") : st.error().text();
  });
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(got, "open " + path + ".tmp: permission denied");
  EXPECT_EQ(testkit::Slurp(path), before);
  auto back = loadDeployManifest(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Manifest.Pages.at("feat:b"), Full());
  // A directory where the parent should be fails as it is.
  dir.Write("file", "x");
  // The parent of the target is a regular file. The error comes from creating the directory,
  // before any manifest file is opened.
  auto st = saveDeployManifest(dir("file/m.json"), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "mkdir " + dir("file") + ": not a directory");
}

// One entry goes through the possible outcomes of a read-back: text held as sent, a failed
// request, text in the forum's own markup, changed text, and text as it was before the write.
// Later expectations build on what earlier calls left in the map.
TEST(WikiDeployManifest, RecordRemoteHash) {
  testkit::FakeNodeBB forum;
  nodeBBClient client(forum.url(), "t", 5 * base::kSecond, [](int64_t) {});
  const std::string remote = "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:x\" -->\n<p>R</p>\n"
                             "<!-- dkh-topdata-wiki:managed:end -->\n";
  // The answer carries both a rendered and a source text. The rendered one is a dummy, so a hash
  // taken from it would not match.
  const nlohmann::json answer = {{"response", {{"pid", 9}, {"content", "ignored"}, {"sourceContent", remote}}}};
  forum.Answer("GET", "/api/v3/posts/9", answer.dump());
  std::map<std::string, wikiDeployManifestPage> entries{{"feat:a", Full()}};
  // The forum holds exactly what was sent, so just the remote hash is filled in. Comparing the
  // whole entry shows that the other fields keep their values.
  ASSERT_TRUE(recordRemoteHash(entries, "feat:a", 0, 9, client, remote, {}));
  wikiDeployManifestPage want = Full();
  want.RemoteHash = computeManagedHash(remote);
  EXPECT_EQ(entries.at("feat:a"), want);

  forum.Answer("GET", "/api/v3/posts/9", "x", 500);
  // A failed request reports the page, the post and the HTTP answer, and the entry keeps the
  // remote hash it had.
  auto st = recordRemoteHash(entries, "feat:a", 0, 9, client, remote, {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "deploy wiki page \"feat:a\": read back NodeBB post 9: NodeBB GET /api/v3/posts/9 failed: HTTP 500: x");
  EXPECT_EQ(entries.at("feat:a"), want);

  // The forum's own markup of the text sent is recorded and handed on when
  // the caller takes it (the first time, then as known); other text, or a
  // caller that does not, fails.
  const std::string sent = "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:x\" -->\n<p><b>R</b></p>\n"
                           "<!-- dkh-topdata-wiki:managed:end -->\n";
  // Replaces the fake forum's answer for the post, so the calls that follow read back the given
  // source text.
  const auto storing = [&](const std::string& text) {
    forum.Answer("GET", "/api/v3/posts/9", nlohmann::json{{"pid", 9}, {"sourceContent", text}}.dump());
  };
  const std::string strong = "<!-- dkh-topdata-wiki:managed:start hash=\"sha256:x\" -->\n<p><strong>R</strong></p>\n"
                             "<!-- dkh-topdata-wiki:managed:end -->\n";
  storing(strong);
  std::vector<storedOwnForm> forms;
  // The stored text has strong where b was sent, a rewrite that counts as the forum's own form. It
  // is accepted because a list to report it in was passed.
  ASSERT_TRUE(recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}, {}, &forms));
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].PageID, "feat:a");
  EXPECT_FALSE(forms[0].Known);
  EXPECT_TRUE(forms[0].Detail.starts_with("NodeBB post 9 (managed hash " + computeManagedHash(strong) + ", sent " +
                                          computeManagedHash(sent) + "); the managed region first differs at\n"))
      << forms[0].Detail;
  // The two hashes now differ on purpose: one is of the text the forum holds, the other of the
  // text that was sent.
  want.RemoteHash = computeManagedHash(strong);
  want.SentHash = computeManagedHash(sent);
  EXPECT_EQ(entries.at("feat:a"), want);
  // The same call again is still accepted and adds a second row, this time marked as known.
  ASSERT_TRUE(recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}, {}, &forms));
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_TRUE(forms[1].Known);
  // Here a status text is passed as well. The stored form that was accepted a moment ago is now
  // refused, although the list is given.
  EXPECT_FALSE(
      recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}, "\"[[error:x]]\" (status \"error\")", &forms));
  storing("<!-- dkh-topdata-wiki:managed:start hash=\"sha256:x\" -->\n<p><strong>Q</strong></p>\n"
          "<!-- dkh-topdata-wiki:managed:end -->\n");
  // The letter itself changed from R to Q, which no markup rule covers. The call fails, adds no
  // row and clears the sent hash recorded earlier.
  st = recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}, {}, &forms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errReadBack()));
  EXPECT_EQ(forms.size(), 2u);
  EXPECT_EQ(entries.at("feat:a").SentHash, "");
  storing(strong);
  EXPECT_FALSE(recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}));
  // The post as it was before the write: a write the forum did not make,
  // left unsynced, never the forum's own form.
  entries.at("feat:a").SourceContentSynced = true;
  // The hash of the text held before the write equals the one read back. That check has to win
  // over the markup rule, which would otherwise accept this very text as in the first call.
  st = recordRemoteHash(entries, "feat:a", 0, 9, client, sent, computeManagedHash(strong), {}, &forms);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(errReadBack()));
  EXPECT_NE(st.error().text().find("read back, it holds what it held before the write"), std::string::npos)
      << st.error().text();
  EXPECT_EQ(entries.at("feat:a").SentHash, "");
  EXPECT_FALSE(entries.at("feat:a").SourceContentSynced);
  EXPECT_EQ(forms.size(), 2u);
  // The text sent, held: no form of the forum's own any more.
  entries.at("feat:a").SentHash = "s";
  storing(sent);
  // The sent hash was set by hand just before, so its being empty afterwards shows that an exact
  // match clears it. Nothing is added to the list.
  ASSERT_TRUE(recordRemoteHash(entries, "feat:a", 0, 9, client, sent, {}, {}, &forms));
  EXPECT_EQ(entries.at("feat:a").SentHash, "");
  EXPECT_EQ(forms.size(), 2u);
}

// At most ten ids are listed and the rest are counted. Exactly ten gives no suffix, eleven gives
// "and 1 more", twelve gives "and 2 more".
TEST(WikiDeployManifest, DriftSummary) {
  std::vector<std::string> ids;
  for (int i = 1; i <= 12; ++i) ids.push_back("feat:p" + std::to_string(i));
  const std::string ten = "feat:p1, feat:p2, feat:p3, feat:p4, feat:p5, feat:p6, feat:p7, feat:p8, feat:p9, feat:p10";
  EXPECT_EQ(summarizeDriftedPages({ids.begin(), ids.begin() + 10}), ten);
  EXPECT_EQ(summarizeDriftedPages({ids.begin(), ids.begin() + 11}), ten + " and 1 more");
  EXPECT_EQ(summarizeDriftedPages(ids), ten + " and 2 more");
  EXPECT_EQ(summarizeDriftedPages({"feat:a"}), "feat:a");
  EXPECT_EQ(summarizeDriftedPages({}), "");
}

}  // namespace
}  // namespace kilncraft::wikideploy
