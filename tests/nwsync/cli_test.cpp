// The nwsync builder as users run it: the built program in a scratch
// directory, a loopback storage zone and pull zone.
#include <gtest/gtest.h>

#include <sstream>

#include "base/digest.hpp"
#include "base/env.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"
#include "nwsync/helpers.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {
namespace {

using testing::MakeArchive;
using testing::WriteArtifact;
using testkit::Outcome;
using testkit::TempDir;

TEST(Run, UsageAndSubcommands) {
  EXPECT_EQ(kUsage.size(), 1503u);
  std::ostringstream out, err;
  EXPECT_EQ(nwsync::Unrouted({}, out, err), 64);
  EXPECT_EQ(err.str(), kUsage);
  for (const char* help : {"-h", "help", "--help"}) {
    std::ostringstream o, e;
    EXPECT_EQ(nwsync::Unrouted({help}, o, e), 0);
    EXPECT_EQ(o.str(), kUsage);
    EXPECT_EQ(e.str(), "");
  }
  std::ostringstream o2, e2;
  EXPECT_EQ(nwsync::Unrouted({"Emit"}, o2, e2), 64);
  EXPECT_EQ(e2.str(), "nwsync: unknown subcommand \"Emit\"\n\n" + std::string(kUsage));
}

struct Scratch {
  TempDir dir;
  std::map<std::string, std::string> env;
  Outcome run(std::vector<std::string> args) const {
    args.insert(args.begin(), "nwsync");
    testkit::RunOptions opts;
    opts.dir = dir.path();
    opts.unsetEnv = {"NWSYNC_STORAGE_ZONE", "NWSYNC_STORAGE_PASSWORD", "NWSYNC_PULL_BASE", "BUNNY_STORAGE_HOST",
                     "SOURCE_DATE_EPOCH", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"};
    opts.setEnv = env;
    return testkit::RunProgram(args, opts);
  }
  // The same command in-process: the subcommand's run function in the
  // scratch directory, with only `env` as its environment.
  Outcome runHere(const std::vector<std::string>& args) const {
    testkit::CurrentDir cd(dir.path());
    std::ostringstream out, err;
    Outcome o;
    const std::pair<std::string_view, Subcommand> subcommands[] = {
        {"emit", runEmit}, {"assemble", runAssemble}, {"verify", runVerify}};
    o.code = Unrouted(args, out, err);
    for (const auto& [name, run] : subcommands) {
      if (args.empty() || args.front() != name) continue;
      out.str("");
      err.str("");
      o.code = run({args.begin() + 1, args.end()}, out, err, base::MapEnv({env.begin(), env.end()}));
    }
    o.out = out.str();
    o.err = err.str();
    return o;
  }
};

TEST(Cli, EmitAssembleVerify) {
  Scratch s;
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}, {"b", "txt", "alpha"},
                                                              {"c", "tga", "gamma"}}));
  const auto tlk = WriteArtifact(s.dir, "dkh.tlk", "talk", "tlk");
  s.env["SOURCE_DATE_EPOCH"] = "1700000000";
  Outcome o = s.run({"emit", "--out", "./repo/", hak.key, "x.hak"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "emitted " + hak.sha + ": 3 resources, 2 new blobs, index repo/" + hak.sha + ".nsym\n");
  const std::string index = testkit::Slurp(s.dir("repo/" + hak.sha + ".nsym"));
  const std::string side = testkit::Slurp(s.dir("repo/" + hak.sha + ".nsym.json"));
  const Outcome version = testkit::RunProgram({"version"});
  EXPECT_NE(side.find("\"created_with\": \"" + version.out.substr(0, version.out.size() - 1) + "\""),
            std::string::npos);
  EXPECT_NE(side.find("\"created\": 1700000000,"), std::string::npos);

  o = s.run({"emit", hak.key, "x.hak", "-out=repo", "--jobs", "256"});
  EXPECT_EQ(o.err, "emitted " + hak.sha + ": 3 resources, 0 new blobs, index repo/" + hak.sha + ".nsym\n");
  EXPECT_EQ(testkit::Slurp(s.dir("repo/" + hak.sha + ".nsym")), index);
  o = s.run({"emit", "--as", "dkh", "--out", "repo", tlk.key, "dkh.tlk"});
  EXPECT_EQ(o.err, "emitted dkh: 1 resources, 1 new blobs, index repo/" + tlk.sha + ".nsym\n");
  // Names that differ only in case: one warning line before the result.
  const auto cased = WriteArtifact(s.dir, "cased.hak", MakeArchive({{"Foo", "tga", "1"}, {"foo", "tga", "2"}}));
  o = s.run({"emit", "--out", "repo", cased.key, "cased.hak"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "warning: cased.hak: entries 0 \"Foo.tga\" and 1 \"foo.tga\" are one resource (names ignore "
                   "case); published entry 1 \"foo.tga\"\nemitted " +
                       cased.sha + ": 1 resources, 1 new blobs, index repo/" + cased.sha + ".nsym\n");

  o = s.run({"assemble", "--out", "repo", "--group-id", "1", "--module-name", "Dusk", "--tlk-key", tlk.key, hak.key});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  ASSERT_EQ(o.err.rfind("assembled manifest ", 0), 0u) << o.err;
  const std::string sha1 = o.err.substr(19, 40);
  EXPECT_EQ(o.err, "assembled manifest " + sha1 + ": 4 resources, repo/manifests/" + sha1 + "\n");
  EXPECT_EQ(base::SHA1Hex(testkit::Slurp(s.dir("repo/manifests/" + sha1))), sha1);

  testkit::FakeHttpServer zone;
  zone.ServeDirectory(s.dir("repo"));
  o = s.run({"verify", "--base", zone.url(), sha1});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "verified 3 of 3 blobs behind 4 resources: 0 failures, 14 bytes checked\n");
  EXPECT_EQ(o.err, "");
  s.env["NWSYNC_PULL_BASE"] = zone.url();
  o = s.run({"verify", sha1, "--sample", "2"});
  EXPECT_EQ(o.out.rfind("verified 2 of 3 blobs behind 4 resources: 0 failures, ", 0), 0u) << o.out;

  const std::string alpha = base::SHA1Hex("alpha"), gamma = base::SHA1Hex("gamma");
  zone.PutFile("/" + blobKey(alpha), "0123456789");
  zone.SetStatus("/" + blobKey(gamma), 404);
  o = s.run({"verify", sha1});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, alpha + " (a.txt): malformed framing: blob too small: 10 bytes\n" + gamma + " (c.tga): missing\n");
  EXPECT_EQ(o.out, "verified 3 of 3 blobs behind 4 resources: 2 failures, 4 bytes checked\n");
}

TEST(Cli, Errors) {
  Scratch s;
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}}));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // exact, or a prefix when it ends with "..."
  };
  const Case cases[] = {
      {{"emit", "--out", "repo", "--jobs", "0", hak.key, "x.hak"}, 64, "nwsync emit: -jobs must be at least 1, got 0\n"},
      {{"emit", "--out", "repo", hak.key}, 64, "nwsync emit: <artifact-key> and <file> are both required\n"},
      {{"emit", "--help"}, 64, "Usage of emit:\n..."},
      {{"emit", "--bogus", hak.key, "x.hak"}, 64, "flag provided but not defined: -bogus\nUsage of emit:\n..."},
      {{"emit", hak.key, "x.hak"}, 70,
       "nwsync emit: NWSYNC_STORAGE_ZONE is unset (or pass --out DIR to write locally)\n"},
      {{"assemble", "--out", "repo"}, 64, "nwsync assemble: at least one artifact key is required\n"},
      {{"assemble", "--out", "repo", hak.key}, 70,
       "nwsync assemble: assemble: no index for " + hak.key + ": read index: ..."},
      {{"verify", "abc"}, 70, "nwsync verify: \"abc\" is not a manifest sha1\n"},
      {{"verify", "a", "b"}, 64, "nwsync verify: exactly one <manifest-sha1> is required\n"},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.err);
    const Outcome o = &c == cases ? s.run(c.args) : s.runHere(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_EQ(o.out, "");
    if (c.err.size() > 3 && c.err.substr(c.err.size() - 3) == "...") {
      EXPECT_EQ(o.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << o.err;
    } else {
      EXPECT_EQ(o.err, c.err);
    }
  }
  const Outcome help = s.runHere({"emit", "-h"});
  for (const char* text : {"published name of the artifact, when it differs from the key",
                           "resources to hash, compress and store at once (default 16)"}) {
    EXPECT_NE(help.err.find(text), std::string::npos) << help.err;
  }
}

// No empty value stands for the storage zone, and no --jobs beyond the
// worker cap is taken: each is a usage error before anything is read or
// sent, though the zone's settings are all there.
TEST(Cli, EmptyOutAndHugeJobsAreRefused) {
  Scratch s;
  testkit::FakeHttpServer storage;
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}}));
  s.env = {{"BUNNY_STORAGE_HOST", storage.url()},
           {"NWSYNC_STORAGE_ZONE", "nw"},
           {"NWSYNC_STORAGE_PASSWORD", "pw"},
           {"NWSYNC_PULL_BASE", storage.url()}};
  const std::string sha1(40, 'a');
  const struct {
    std::vector<std::string> args;
    std::string complaint;
  } cases[] = {
      {{"emit", "--out=", hak.key, "x.hak"}, "invalid value \"\" for flag -out: empty value\n"},
      {{"emit", hak.key, "x.hak", "--out", ""}, "invalid value \"\" for flag -out: empty value\n"},
      {{"assemble", "-out=", hak.key}, "invalid value \"\" for flag -out: empty value\n"},
      {{"emit", "--out", "repo", "--jobs", "99999999999", hak.key, "x.hak"},
       "invalid value \"99999999999\" for flag -jobs: value out of range\n-jobs takes at most 256\n"},
      {{"emit", "--out", "repo", "--jobs=257", hak.key, "x.hak"},
       "invalid value \"257\" for flag -jobs: value out of range\n-jobs takes at most 256\n"},
      {{"verify", "--jobs", "99999999999", sha1},
       "invalid value \"99999999999\" for flag -jobs: value out of range\n-jobs takes at most 256\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome o = s.run(c.args);
    EXPECT_EQ(o.code, 64);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with(c.complaint + "Usage of " + c.args[0] + ":\n")) << o.err;
  }
  EXPECT_TRUE(storage.Requests().empty());
  EXPECT_FALSE(base::Exists(s.dir("repo")));
}

TEST(Cli, EmitOntoTheStorageZone) {
  Scratch s;
  testkit::FakeHttpServer storage;
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}}));
  s.env = {{"BUNNY_STORAGE_HOST", storage.url()}, {"NWSYNC_STORAGE_ZONE", "nw"}, {"NWSYNC_STORAGE_PASSWORD", "pw"}};
  Outcome o = s.run({"emit", hak.key, "x.hak"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "emitted " + hak.sha + ": 1 resources, 1 new blobs, index nw/hak/" + hak.sha + ".nsym\n");
  const std::string blob_path = "/nw/" + blobKey(base::SHA1Hex("alpha"));
  EXPECT_EQ(storage.Count("PUT", blob_path), 1u);
  // In-process, the zone's settings come from the lookup the run is given.
  s.env.erase("NWSYNC_STORAGE_PASSWORD");
  o = s.runHere({"emit", hak.key, "x.hak"});
  EXPECT_EQ(o.err, "nwsync emit: NWSYNC_STORAGE_PASSWORD is unset (or pass --out DIR to write locally)\n");
  s.env["NWSYNC_STORAGE_PASSWORD"] = "pw";
  s.env.erase("BUNNY_STORAGE_HOST");
  o = s.runHere({"emit", hak.key, "x.hak"});
  EXPECT_EQ(o.err, "nwsync emit: BUNNY_STORAGE_HOST is unset\n");
}

TEST(Cli, EmitUploadsWhatTheZoneOnlyPretendsToHold) {
  // A zone that answers 200 for every blob holds none of them unless what
  // it answers starts as that blob and has a blob's length: emit uploads
  // every blob past such answers.
  Scratch s;
  const std::string texture = testing::Noise(5000, 3);
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}, {"b", "tga", texture}}));
  const std::vector<std::string> contents = {"alpha", texture};
  struct Case {
    const char* name;
    testkit::FakeAnswer answer;
  };
  const std::string other = *compressBlob("another payload, of another size");
  const std::string alpha = *compressBlob("alpha");
  const Case cases[] = {
      {"an HTML page", {200, "<html><body>Nothing here, but have a page.</body></html>", {}}},
      {"an empty body", {200, "", {}}},
      {"a blob of another size", {200, other, {}}},
      {"a blob cut after its frame header", {200, alpha.substr(0, kBlobHeaderSize + 6), {}}},
      {"an endless body", {.status = 200, .body = "NSYC", .endless = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeHttpServer storage;
    storage.Handle([&c](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
      if (q.method == "GET") return c.answer;
      return std::nullopt;  // uploads are stored
    });
    s.env = {{"BUNNY_STORAGE_HOST", storage.url()}, {"NWSYNC_STORAGE_ZONE", "nw"}, {"NWSYNC_STORAGE_PASSWORD", "pw"}};
    const Outcome o = s.run({"emit", hak.key, "x.hak"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "emitted " + hak.sha + ": 2 resources, 2 new blobs, index nw/hak/" + hak.sha + ".nsym\n");
    for (const std::string& content : contents) {
      const std::string sha = base::SHA1Hex(content);
      const auto stored = storage.File("/nw/" + blobKey(sha));
      ASSERT_TRUE(stored);
      EXPECT_TRUE(blobMatchesName(*stored, sha));
    }
  }

  // The blobs really there are skipped, also from a zone that ignores the
  // range asked for and sends whole objects.
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole objects" : "ranges");
    testkit::FakeHttpServer storage;
    for (const std::string& content : contents) {
      storage.PutFile("/nw/" + blobKey(base::SHA1Hex(content)), *compressBlob(content));
    }
    if (whole) {
      storage.Handle([&storage](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
        const auto held = q.method == "GET" ? storage.File(q.path) : std::nullopt;
        if (!held) return std::nullopt;
        return testkit::FakeAnswer{200, *held, {}};
      });
    }
    s.env["BUNNY_STORAGE_HOST"] = storage.url();
    const Outcome o = s.run({"emit", hak.key, "x.hak"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "emitted " + hak.sha + ": 2 resources, 0 new blobs, index nw/hak/" + hak.sha + ".nsym\n");
    for (const auto& q : storage.Requests()) {
      EXPECT_FALSE(q.method == "PUT" && q.path.starts_with("/nw/data/")) << q.path;
    }
  }
}

TEST(Cli, CredentialsInNoMessage) {
  // A password in the storage host and the zone's key appear in no message
  // of emit or assemble, whatever fails.
  Scratch s;
  const auto hak = WriteArtifact(s.dir, "x.hak", MakeArchive({{"a", "txt", "alpha"}}));
  s.env = {{"BUNNY_STORAGE_HOST", "http://user:HOSTPASSWORD7@127.0.0.1:99999"},
           {"NWSYNC_STORAGE_ZONE", "nw"},
           {"NWSYNC_STORAGE_PASSWORD", "ZONEKEY3"}};
  for (const auto& args : std::vector<std::vector<std::string>>{{"emit", hak.key, "x.hak"}, {"assemble", hak.key}}) {
    SCOPED_TRACE(args[0]);
    const Outcome o = s.run(args);
    EXPECT_EQ(o.code, 70);
    EXPECT_NE(o.err.find("GET \"http://user:<set>@127.0.0.1:99999/nw/"), std::string::npos) << o.err;
    for (const char* secret : {"HOSTPASSWORD7", "ZONEKEY3"}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " in:\n" << o.err;
    }
  }
}

}  // namespace
}  // namespace kilncraft::nwsync
