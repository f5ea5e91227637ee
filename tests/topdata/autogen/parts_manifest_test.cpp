// CDN channel manifests against a loopback CDN, and the listing filters.
#include "topdata/autogen/internal/assets_repo.hpp"
#include "topdata/autogen/internal/parts_manifest.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "base/env.hpp"
#include "base/paths.hpp"
#include "httpclient/httpclient.hpp"
#include "kit/fake_http.hpp"
#include "kit/git.hpp"
#include "kit/kit.hpp"
#include "project/project.hpp"

namespace kilncraft::topdata {
namespace {

using testkit::EnvGuard;
using testkit::FakeAnswer;
using testkit::FakeHttpServer;
using testkit::RecordedRequest;
using testkit::TempDir;

// Writes a listing in the YAML form the filters read, with one flow mapping per pair. Paths go
// between double quotes without escaping, so the YAML parser decodes backslashes again: four in a
// C++ literal are two in the text and one in the parsed path. The restype stays unquoted. With no
// pairs, "assets:" has no value, which YAML reads as null and not as an empty list.
std::string listing(const std::vector<std::pair<std::string, std::string>>& assets) {
  std::string out = "version: 3\nassets:\n";
  for (const auto& [path, restype] : assets) out += "  - {path: \"" + path + "\", restype: " + restype + ", size: 1}\n";
  return out;
}

// Five rows of which two become entries. sub/b12.mdl gives belt row 12 again after
// pfb0_belt012.mdl, cloak is not a supported category, and the last row is a tga. Tests that count
// entries or compare log lines rely on this result of 2.
const std::string kPartListing = listing({{"part/belt/pfb0_belt012.mdl", "mdl"},
                                          {"part/belt/sub/b12.mdl", "mdl"},
                                          {"part/chest/pmh0_chest003.mdl", "mdl"},
                                          {"part/cloak/c01.mdl", "mdl"},
                                          {"part/belt/pfb0_belt012.tga", "tga"}});

// GoogleTest builds a new fixture for each test, so a test may change the server, the environment,
// the consumer and the limits freely. Changes take effect at the next resolve(), which derives the
// settings again.
class CDNChannelTest : public ::testing::Test {
 protected:
  // Sets up a release that resolves as it stands: channel "current" points to v1.2.0, whose
  // listing is published. The release marker is not published, so a test that needs it must put it
  // there.
  CDNChannelTest() {
    proj.Root = dir.path();
    consumer.ID = "parts";
    consumer.Producer = "parts";
    consumer.Mode = "parts_rows";
    // The values are matched to fields by position, so the order must follow the struct. The base
    // ends in "/" while two of the paths begin with one and the marker path does not, which puts
    // the joining of URLs to the test as well.
    consumer.Source = {"cdn_channel", cdn.url() + "/", "", "/channels.json", "/releases/{tag}/part.yml",
                       "releases/{tag}/ok", "PARTS_CHANNEL", "PARTS_OFFLINE"};
    cdn.PutFile("/channels.json", R"({"current":"v1.2.0"})");
    cdn.PutFile("/releases/v1.2.0/part.yml", kPartListing);
  }
  // Resolves with the fixture's present state and returns the manifest or the error. `lines` is
  // emptied first, so it holds the progress output of the latest call alone.
  base::Result<autogenManifest> resolve() {
    lines.clear();
    // The consumer as configured, its variables read from `env` as a load
    // would.
    proj.Config->Autogen.Consumers = {consumer};
    proj.Settings = project::ResolveSettings(proj, base::MapEnv(env));
    // Must follow ResolveSettings: the assignment above replaces the whole settings object, and
    // limits set earlier would be lost with it.
    proj.Settings.AssetsHTTP = limits;
    return resolveCDNChannelManifest(proj, [this](std::string_view l) { lines.emplace_back(l); },
                                     proj.Settings.AutogenConsumers.front());
  }
  // The joined form that messages show: a single "/" after the host although the configured base
  // has one of its own.
  std::string listingURL() const { return cdn.url() + "/releases/v1.2.0/part.yml"; }

  FakeHttpServer cdn;
  TempDir dir;
  // The environment the settings read (nothing else is set).
  std::map<std::string, std::string, std::less<>> env{{"GITHUB_REF_NAME", "v1.4.0"}};
  project::AssetsHTTPLimits limits;  // handed down with the settings
  project::Project proj;
  project::AutogenConsumerConfig consumer;
  std::vector<std::string> lines;
};

// The reference name v1.4.0 only selects the channel "current"; the tag comes from channels.json.
// That is why Ref is v1.2.0 and not v1.4.0.
TEST_F(CDNChannelTest, ResolvesTheChannelsListing) {
  auto m = resolve();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(lines, (std::vector<std::string>{"parts: channel current -> tag v1.2.0",
                                             "parts: resolved 2 model entries from " + listingURL()}));
  EXPECT_EQ(m->ID, "parts");
  EXPECT_EQ(m->Ref, "v1.2.0");
  // A listing states neither a repository nor a time, so both stay empty here.
  EXPECT_EQ(m->Repo, "");
  EXPECT_EQ(m->GeneratedAt, "");
  EXPECT_FALSE(m->AccessoryVisualeffects);
  // The source loses its "part/" prefix, the next directory is the group, and the digits at the
  // end of the stem are the row id with leading zeros dropped: pfb0_belt012 gives 12 and
  // pmh0_chest003 gives 3.
  EXPECT_EQ(m->Entries, (std::vector<autogenManifestEntry>{{"belt/pfb0_belt012.mdl", "belt", "", "", "pfb0_belt012", 12},
                                                           {"chest/pmh0_chest003.mdl", "chest", "", "", "pmh0_chest003", 3}}));
  // One "/" between base and path; nothing but the two files asked for.
  std::vector<std::string> paths;
  // Compared as an ordered list: channels.json has to be read first, because its tag is part of
  // the listing's path.
  for (const auto& r : cdn.Requests()) paths.push_back(r.method + " " + r.target);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /channels.json", "GET /releases/v1.2.0/part.yml"}));

  // An absent callback prints nothing and changes nothing.
  EXPECT_TRUE(resolveCDNChannelManifest(proj, nullptr, consumer));
}

// Separates two kinds of failure. An unreadable channels.json, an absent channel, or a listing the
// server does not deliver is an unavailable manifest, which callers can recognise with Is(). A
// listing that arrives with unusable content, or a 404 for a release whose marker exists, is a
// hard error, since going on would lose rows.
TEST_F(CDNChannelTest, UnavailableAndHardFailures) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string want;
    // Whether the error must match errAutogenManifestUnavailable(). The text alone would not show
    // that the error kind is kept.
    bool unavailable;
  };
  // The setups capture the fixture by reference and run later, in the loop, after the state has
  // been put back. The expected texts are built here, once, from the server's URL.
  const Case cases[] = {
      {"marker present", [&] { cdn.RemoveFile("/releases/v1.2.0/part.yml"); cdn.PutFile("/releases/v1.2.0/ok", "1"); },
       "release v1.2.0 has releases/{tag}/ok but no part.yml (" + listingURL() +
           ") — rows would silently vanish; backfill/republish part.yml for v1.2.0",
       false},
      {"marker missing", [&] { cdn.RemoveFile("/releases/v1.2.0/part.yml"); },
       "autogen manifest unavailable: part.yml 404 " + listingURL() + " (no published release for v1.2.0)", true},
      {"no marker path", [&] {
         cdn.RemoveFile("/releases/v1.2.0/part.yml");
         cdn.PutFile("/releases/v1.2.0/ok", "1");
         // A marker path of blanks counts as none. The marker is published in this case, yet the
         // 404 is reported as an unavailable manifest and not as the hard error of the first case.
         consumer.Source.ReleaseMarkerPath = "  ";
       },
       "autogen manifest unavailable: part.yml 404 " + listingURL() + " (no published release for v1.2.0)", true},
      {"beta", [&] { consumer.Source.ChannelEnv = "PARTS_CHANNEL"; },  // set below
       "autogen manifest unavailable: channel \"beta\" absent in channels.json (" + cdn.url() + "/channels.json)", true},
      {"channels 500", [&] { cdn.SetStatus("/channels.json", 500); },
       "autogen manifest unavailable: channels.json HTTP 500 " + cdn.url() + "/channels.json", true},
      {"channels not text", [&] { cdn.PutFile("/channels.json", R"({"current":"v1.2.0","n":3})"); },
       "autogen manifest unavailable: channels.json not JSON " + cdn.url() +
           "/channels.json: expected text, got a number",
       true},
      {"listing 503", [&] { cdn.SetStatus("/releases/v1.2.0/part.yml", 503); },
       "autogen manifest unavailable: part.yml HTTP 503 " + listingURL(), true},
      {"bad row", [&] { cdn.PutFile("/releases/v1.2.0/part.yml", listing({{"part/belt/pfb0_belt000.mdl", "mdl"}})); },
       "part.yml: supported-category model \"part/belt/pfb0_belt000.mdl\" resolves to invalid row id \"000\"", false},
      {"no rows", [&] { cdn.PutFile("/releases/v1.2.0/part.yml", listing({{"part/cloak/c1.mdl", "mdl"}})); },
       "part.yml: zero supported part rows after filtering", false},
  };
  for (const auto& c : cases) {
    // The cases share one server and one consumer, so everything a setup may have changed is
    // restored first. Status 0 removes a scripted status and lets the file be served again;
    // without it the 500 of one case would hide the failure meant by the next.
    cdn.PutFile("/channels.json", R"({"current":"v1.2.0"})");
    cdn.PutFile("/releases/v1.2.0/part.yml", kPartListing);
    cdn.RemoveFile("/releases/v1.2.0/ok");
    cdn.SetStatus("/channels.json", 0);
    cdn.SetStatus("/releases/v1.2.0/part.yml", 0);
    consumer.Source.ReleaseMarkerPath = "releases/{tag}/ok";
    c.setup();
    // The channel override is cleared after the setup has run, so a setup cannot put it into `env`
    // itself; the beta case is picked by its name instead. With PARTS_CHANNEL set, its value is
    // used as the channel in place of the one derived from GITHUB_REF_NAME, and channels.json
    // lists only "current".
    env.erase("PARTS_CHANNEL");
    if (c.name == "beta") env["PARTS_CHANNEL"] = "beta";
    auto m = resolve();
    ASSERT_FALSE(m) << c.name;
    EXPECT_EQ(m.error().text(), c.want) << c.name;
    EXPECT_EQ(m.error().Is(errAutogenManifestUnavailable()), c.unavailable) << c.name;
  }
}

// A body over the limit is a hard error, while an address that cannot be fetched is an unavailable
// manifest. The steps build on one another: the paths and files changed by one are restored before
// the redirect is tried.
TEST_F(CDNChannelTest, TransportFailuresAndSizeLimit) {
  // A listing cut at the limit would still parse: it stops the build
  // instead. A small limit, so that the test sends kilobytes.
  limits.CDNBody = 64 << 10;
  // 8 bytes of "assets:" with its newline and 66560 of "#" make 66568, just over the limit of
  // 65536. The padding is a YAML comment, so the size is the one thing wrong with the body.
  const std::string big = "assets:\n" + std::string(65 << 10, '#');
  cdn.PutFile("/releases/v1.2.0/part.yml", big);
  auto listingTooBig = resolve();
  ASSERT_FALSE(listingTooBig);
  EXPECT_EQ(listingTooBig.error().text(), "part.yml from " + listingURL() + ": response body exceeds 65536 bytes");
  EXPECT_FALSE(listingTooBig.error().Is(errAutogenManifestUnavailable()));

  // Blanks before the closing brace are valid JSON, so again nothing but the size can fail.
  // channels.json is read before the listing, which is still too big but is not reached.
  cdn.PutFile("/channels.json", "{\"current\":\"v1.2.0\"" + std::string(65 << 10, ' ') + "}");
  auto channelsTooBig = resolve();
  ASSERT_FALSE(channelsTooBig);
  EXPECT_EQ(channelsTooBig.error().text(),
            "channels.json from " + cdn.url() + "/channels.json: response body exceeds 65536 bytes");

  // A CDN that reads local files is refused before anything is read.
  consumer.Source.CDNBase = "file:///etc";
  consumer.Source.ChannelsPath = "passwd";
  auto local = resolve();
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().Is(errAutogenManifestUnavailable()));
  EXPECT_TRUE(local.error().text().starts_with("autogen manifest unavailable: channels.json unreachable file:///etc/passwd: "))
      << local.error().text();
  EXPECT_NE(local.error().text().find("unsupported protocol scheme \"file\""), std::string::npos);

  // A redirect to a local file likewise.
  consumer.Source.CDNBase = cdn.url();
  consumer.Source.ChannelsPath = "/channels.json";
  // Puts back a channels.json within the limit; otherwise the resolution would stop before it asks
  // for the listing that redirects.
  cdn.PutFile("/channels.json", R"({"current":"v1.2.0"})");
  // Answers the listing's path with the redirect and returns nullopt for other requests, which
  // leaves channels.json to be served from the files. The error names the listing's URL as
  // requested, with the refused scheme further on in the text.
  cdn.Handle([](const RecordedRequest& r) -> std::optional<FakeAnswer> {
    if (r.path == "/releases/v1.2.0/part.yml") return FakeAnswer{302, "", {{"Location", "file:///etc/passwd"}}};
    return std::nullopt;
  });
  auto redirected = resolve();
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().text().starts_with("autogen manifest unavailable: part.yml unreachable " + listingURL()))
      << redirected.error().text();
  EXPECT_NE(redirected.error().text().find("unsupported protocol scheme \"file\""), std::string::npos);
}

TEST_F(CDNChannelTest, TagIsOnePathSegment) {
  // A tag from the CDN cannot step elsewhere: it is escaped into its segment
  // and shown as read.
  cdn.PutFile("/channels.json", R"({"current":" ../x?y#z% w "})");
  auto m = resolve();
  ASSERT_FALSE(m);
  // Blanks at the ends of the tag are trimmed and the inner one stays.
  EXPECT_EQ(lines.front(), "parts: channel current -> tag ../x?y#z% w");
  // Request 0 is channels.json, so the listing is request 1. "/" becomes %2F, "?" %3F, "#" %23,
  // "%" %25 and the blank %20, which keeps ".." from standing as a segment of its own.
  EXPECT_EQ(cdn.Requests().at(1).target, "/releases/..%2Fx%3Fy%23z%25%20w/part.yml");
  EXPECT_EQ(m.error().text(), "autogen manifest unavailable: part.yml 404 " + cdn.url() +
                                  "/releases/..%2Fx%3Fy%23z%25%20w/part.yml (no published release for ../x?y#z% w)");

  // Only "testing" is listed now, so this resolves only if the prerelease name v1.4.0-rc2 selects
  // that channel; "current" would be absent.
  cdn.PutFile("/channels.json", R"({"testing":"v1.4.0-rc2"})");
  cdn.PutFile("/releases/v1.4.0-rc2/part.yml", kPartListing);
  env["GITHUB_REF_NAME"] = "v1.4.0-rc2";
  auto rc = resolve();
  ASSERT_TRUE(rc) << rc.error().text();
  EXPECT_EQ(rc->Ref, "v1.4.0-rc2");
  EXPECT_EQ(cdn.Requests().back().target, "/releases/v1.4.0-rc2/part.yml");
}

// The variable points to a working server throughout. The first resolution must fail all the same,
// which shows that a configured base is not replaced when it cannot be reached; a blank one counts
// as not configured and gives way to the variable. The test relies on nothing listening on port 1.
TEST_F(CDNChannelTest, BaseURLPrecedence) {
  env["PARTS_CDN"] = cdn.url();
  consumer.Source.CDNBaseEnv = "PARTS_CDN";
  consumer.Source.CDNBase = "http://127.0.0.1:1";  // the configured base wins
  auto configured = resolve();
  ASSERT_FALSE(configured);
  EXPECT_NE(configured.error().text().find("unreachable http://127.0.0.1:1/channels.json"), std::string::npos)
      << configured.error().text();
  consumer.Source.CDNBase = " ";
  EXPECT_TRUE(resolve());
}

// Neither source.cdn_base nor its variable: the built-in base, refused
// before any request when it is a placeholder, as an unavailable manifest.
TEST_F(CDNChannelTest, BuiltinPlaceholderBaseIsRefused) {
  const std::string builtin = defaultAutogenCDNBase();
  // With a real built-in address the resolution would send requests to it, so the test applies
  // only to builds that carry a placeholder.
  if (!isPlaceholderAddress(builtin)) GTEST_SKIP() << "built with the CDN " << builtin;
  consumer.Source.CDNBase = "";
  // The loop's `env` hides the fixture's map of the same name, which resolve() still reads.
  // PARTS_CDN is therefore named by the consumer but unset in the first round, and no variable is
  // named in the second; the message advises accordingly.
  for (const std::string env : {"PARTS_CDN", ""}) {
    consumer.Source.CDNBaseEnv = env;
    auto refused = resolve();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(errAutogenManifestUnavailable()));
    EXPECT_EQ(refused.error().text(),
              "autogen manifest unavailable: no autogen CDN configured: the built-in " + builtin +
                  " is a placeholder; set source.cdn_base of autogen consumer parts, or " +
                  (env.empty() ? "an environment variable named by its source.cdn_base_env"
                               : "the environment variable PARTS_CDN (its source.cdn_base_env)"));
  }
  EXPECT_TRUE(cdn.Requests().empty());
}

// The override may name a directory, below which assets/part.yml is read, or the file itself. In
// both forms the CDN is left alone, as the empty request list shows.
TEST_F(CDNChannelTest, OfflineOverride) {
  // A hand row, which the CDN's listing does not have, so the entry proves where the manifest came
  // from.
  dir.Write("assets/part.yml", listing({{"part/hand/h7.mdl", "mdl"}}));
  env["PARTS_OFFLINE"] = " " + dir.path() + " ";
  auto m = resolve();
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Ref, "local");
  EXPECT_EQ(m->ID, "parts");
  ASSERT_EQ(m->Entries.size(), 1u);
  EXPECT_EQ(m->Entries[0].Source, "hand/h7.mdl");
  EXPECT_EQ(lines, (std::vector<std::string>{"Using offline part.yml override for parts from " +
                                             dir("assets/part.yml") + "..."}));
  EXPECT_TRUE(cdn.Requests().empty());

  env["PARTS_OFFLINE"] = dir("assets/part.yml");
  EXPECT_TRUE(resolve());
  // An override that cannot be read is a hard error. The server could still deliver a good listing
  // here, and it is not asked.
  env["PARTS_OFFLINE"] = dir("nothing.yml");
  auto missing = resolve();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("offline part.yml override " + dir("nothing.yml") + ": "));
  EXPECT_FALSE(missing.error().Is(errAutogenManifestUnavailable()));
  EXPECT_TRUE(cdn.Requests().empty());
}

// The release name as the settings read it at load from GITHUB_REF_NAME.
std::string releaseRef(const std::optional<std::string>& name) {
  std::map<std::string, std::string, std::less<>> env;
  // Without a name the variable stays unset, which is a different input from a variable holding
  // blanks; the cases try both.
  if (name) env["GITHUB_REF_NAME"] = *name;
  return project::ResolveSettings(project::Project{}, base::MapEnv(env)).ReleaseRef;
}

TEST(CDNChannel, DeriveAssetChannel) {
  TempDir d;
  // Keeps the machine's own git setup out of the result: no global configuration is read, and the
  // search for a repository stops below the parent of the scratch directory, so a checkout around
  // the temporary files is not found.
  EnvGuard global("GIT_CONFIG_GLOBAL", "/dev/null");
  EnvGuard ceiling("GIT_CEILING_DIRECTORIES", base::path::Dir(d.path()));
  struct Case {
    std::optional<std::string> ref;
    std::string want;
  };
  // A hyphen alone does not make a prerelease: release-1 stays on "current" while v1.4.0-rc2 goes
  // to "testing". These cases run before the directory is a repository, so an unset or blank name
  // finds no tag either and ends at "current".
  const Case cases[] = {{"v1.4.0-rc2", "testing"}, {" v1.4.0 ", "current"}, {"main", "current"},
                        {"release-1", "current"},  {std::nullopt, "current"}, {"  ", "current"}};
  for (const auto& c : cases) {
    EXPECT_EQ(deriveAssetChannel(d.path(), releaseRef(c.ref)), c.want) << c.ref.value_or("(unset)");
  }
  // Without a reference name: the tag on the checked-out commit.
  testkit::GitInit(d.path());
  // A tag needs a commit to point to, and an empty one is enough.
  testkit::Git(d.path(), {"commit", "-q", "--allow-empty", "-m", "x"});
  EXPECT_EQ(deriveAssetChannel(d.path(), releaseRef(std::nullopt)), "current");
  testkit::Git(d.path(), {"tag", "v2.0.0-beta1"});
  EXPECT_EQ(deriveAssetChannel(d.path(), releaseRef(std::nullopt)), "testing");
}

// Errors and results are turned into one string, so a single table covers both. Selection goes by
// the restype, compared with its letter case: a row of type MDL is skipped, while a selected row
// without a usable number fails the whole listing.
TEST(CDNChannel, PartsFilter) {
  struct Case {
    std::string name, listing, want;  // want: an error text, or the sources joined by ","
  };
  // In the first case a012 and b12 are both belt row 12, so the earlier stays, and "Belt" is not
  // the category "belt". ".MDL" is not removed as an extension, so that name does not end in
  // digits. The last number has twenty digits, more than a 64-bit integer holds.
  const Case cases[] = {
      {"first of a category and row wins",
       listing({{"part/belt/a012.mdl", "mdl"}, {"part/belt/sub/b12.mdl", "mdl"}, {"part/Belt/c1.mdl", "mdl"}}),
       "belt/a012.mdl"},
      {"upper-case extension kept", listing({{"part/belt/Belt12.MDL", "mdl"}}),
       "error: part.yml: supported-category model \"part/belt/Belt12.MDL\" has no trailing row number"},
      {"backslashes and blanks", listing({{" part\\\\leg\\\\l3.mdl ", "mdl"}, {"part/leg/l4.mdl", "MDL"}}), "leg/l3.mdl"},
      {"outside part/", listing({{"vfxs/belt/b1.mdl", "mdl"}, {"part/belt", "mdl"}}),
       "error: part.yml: zero supported part rows after filtering"},
      {"no assets", "version: 1\n", "error: malformed part.yml (no assets array)"},
      {"null assets", "assets: ~\n", "error: malformed part.yml (no assets array)"},
      {"empty file", "", "error: malformed part.yml (no assets array)"},
      {"empty list", "assets: []\n", "error: part.yml: zero supported part rows after filtering"},
      {"row too big", listing({{"part/belt/b99999999999999999999.mdl", "mdl"}}),
       "error: part.yml: supported-category model \"part/belt/b99999999999999999999.mdl\" resolves to invalid row id "
       "\"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    auto got = filterPartsCDNChannelEntries(c.listing);
    std::string text;
    if (!got) {
      text = "error: " + got.error().text();
    } else {
      for (const auto& e : *got) text += (text.empty() ? "" : ",") + e.Source;
    }
    EXPECT_EQ(text, c.want) << c.name;
  }
  auto bad = filterPartsCDNChannelEntries("assets: [unclosed\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("malformed part.yml (cannot parse): ")) << bad.error().text();
  // An assets value of the wrong type is a parse failure, unlike an absent or null one, which has
  // a message of its own. Only the beginning is compared, as the rest depends on the details of
  // the failure.
  auto wrongType = filterPartsCDNChannelEntries("assets: {a: 1}\n");
  ASSERT_FALSE(wrongType);
  EXPECT_TRUE(wrongType.error().text().starts_with("malformed part.yml (cannot parse): ")) << wrongType.error().text();
}

TEST(CDNChannel, VFXFilter) {
  project::AutogenConsumerConfig consumer;
  consumer.Mode = "accessory_visualeffects";
  const std::string text = listing({{"vfxs/head/elf/hat/h1.mdl", "mdl"},
                                    {"vfxs/head/h2.mdl", "mdl"},
                                    {"vfxs/head/h2.mdl", "mdl"},
                                    {"vfxs/back/b.mdl", "mdl"},
                                    {"vfxs/head.mdl", "mdl"},
                                    {"part/head/x1.mdl", "mdl"}});
  auto none = filterCDNChannelEntries(text, consumer);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());  // no groups configured: no rows, no error

  // The blanks around the group name are ignored when it is matched with the directory "head".
  consumer.AccessoryVisualeffects.Groups[" head "].Prefix = "h";
  auto got = filterCDNChannelEntries(text, consumer);
  ASSERT_TRUE(got) << got.error().text();
  // Directories between the group and the file form the subgroup, so head/elf/hat/h1.mdl has
  // "elf/hat". Unlike part rows, repeated files are kept and the row id stays 0 even though the
  // stem ends in a digit. Left out are the group that is not configured, the file lying directly
  // in vfxs/, and the path outside it.
  EXPECT_EQ(*got, (std::vector<autogenManifestEntry>{{"head/elf/hat/h1.mdl", "head", "elf/hat", "", "h1", 0},
                                                     {"head/h2.mdl", "head", "", "", "h2", 0},
                                                     {"head/h2.mdl", "head", "", "", "h2", 0}}));
  auto bad = filterVFXCDNChannelEntries("x: 1\n", consumer);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "malformed vfxs.yml (no assets array)");
}

// The last segment of the path, with blanks trimmed and backslashes read as slashes. A path that
// leaves no usable name gives manifest.yml, so an error message still has a file to name.
TEST(CDNChannel, ListingName) {
  EXPECT_EQ(cdnListingName(" /releases/{tag}/part.yml "), "part.yml");
  EXPECT_EQ(cdnListingName("releases\\{tag}\\vfxs.yml"), "vfxs.yml");
  EXPECT_EQ(cdnListingName(""), "manifest.yml");
  EXPECT_EQ(cdnListingName("/"), "manifest.yml");
  EXPECT_EQ(cdnListingName("."), "manifest.yml");
}

}  // namespace
}  // namespace kilncraft::topdata
