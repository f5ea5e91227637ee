// The depot builder as users run it: the built program against trees on
// disk and a loopback storage zone and CDN.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "base/duration.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "depot/commands.hpp"
#include "depot/depot.hpp"
#include "depot/helpers.hpp"
#include "kit/fake_http.hpp"
#include "kit/kit.hpp"
#include "kit/process.hpp"

namespace kilncraft::depot {
namespace {

// The depot words as the program routes them: a subcommand's run function
// with the words after it, else the package's answer to unrouted words.
int route(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
          const Sleeper& sleeper) {
  const std::pair<std::string_view, Subcommand> subcommands[] = {
      {"status", runStatus}, {"push", runPush}, {"verify", runVerify}, {"get", runGet}, {"pull", runPull}};
  for (const auto& [name, run] : subcommands) {
    if (!args.empty() && args.front() == name) return run({args.begin() + 1, args.end()}, out, err, env, sleeper);
  }
  return Unrouted(args, out, err);
}

using testing::Blob;
using testing::MakeBlob;
using testkit::FakeHttpServer;
using testkit::Outcome;
using testkit::TempDir;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A project directory with manifests, a depot tree and remote fakes.
struct Project {
  TempDir dir;
  FakeHttpServer cdn;
  FakeHttpServer storage;
  std::vector<Blob> blobs = {MakeBlob("texture a"), MakeBlob("model b"), MakeBlob("sound c")};
  std::map<std::string, std::string> env;

  Project() {
    std::string yml = "assets:\n";
    for (size_t i = 0; i < blobs.size(); ++i) {
      yml += base::Sprintf("  - path: tex/%d.tga\n    sha256: %s\n    size: %d\n", i, blobs[i].sha, blobs[i].data.size());
    }
    dir.Write("assets/a.yml", yml);
    for (const auto& b : blobs) testing::WriteBlob(dir, "depot", b);
    env = {{"DEPOT_CDN_BASE", cdn.url()}, {"BUNNY_STORAGE_HOST", storage.url()}};
  }
  std::string cdnPath(const Blob& b) const { return "/" + BlobKey(b.sha); }
  std::string zonePath(const Blob& b) const { return "/dkh-assets-depot/" + BlobKey(b.sha); }
  void cdnHoldsAll() {
    for (const auto& b : blobs) cdn.PutFile(cdnPath(b), b.data);
  }

  Outcome run(std::vector<std::string> args) const {
    args.insert(args.begin(), "depot");
    testkit::RunOptions opts;
    opts.dir = dir.path();
    opts.unsetEnv = {"DEPOT_CDN_BASE", "BUNNY_CDN_BASE", "BUNNY_STORAGE_HOST", "BUNNY_STORAGE_ZONE",
                     "BUNNY_STORAGE_PASSWORD", "BUNNY_STORAGE_READ_PASSWORD", "DEPOT_PROBE_JOBS", "DEPOT_JOBS",
                     "DEPOT_CONNECT_TIMEOUT", "DEPOT_PROBE_MAX_TIME", "DEPOT_CONFIRM_RETRIES", "DEPOT_CONFIRM_MAX",
                     "DEPOT_MAX_BLOB_SIZE", "DEPOT_DIR", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"};
    opts.setEnv = env;
    return testkit::RunProgram(args, opts);
  }

  // In-process, with the pauses recorded instead of slept.
  Outcome runHere(std::vector<std::string> args, testing::Pauses& pauses) const {
    testkit::CurrentDir cd(dir.path());
    std::ostringstream out, err;
    std::map<std::string, std::string, std::less<>> vars(env.begin(), env.end());
    Outcome o;
    o.code = route(args, out, err, base::MapEnv(vars), pauses.sleeper());
    o.out = out.str();
    o.err = err.str();
    return o;
  }
  // In-process, for runs whose pauses do not matter.
  Outcome runHere(std::vector<std::string> args) const {
    testing::Pauses pauses;
    return runHere(std::move(args), pauses);
  }

  std::vector<std::string> sortedShas() const {
    std::vector<std::string> s;
    for (const auto& b : blobs) s.push_back(b.sha);
    std::sort(s.begin(), s.end());
    return s;
  }
};

TEST(DepotCommand, StatusOnATree) {
  Project p;
  Outcome o = p.run({"status", "--out", "depot"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "referenced=3 present=3 missing=0 unconfirmed=0\n");
  EXPECT_EQ(o.err, "probed 3/3\n");

  // A digest listed twice (and with no or a zero size) counts once; files
  // that are not *.yml directly in the directory are not read.
  const Blob empty = MakeBlob("");
  p.dir.Write("assets/b.yml", "assets:\n  - {path: tex/0.tga, sha256: " + p.blobs[0].sha + ", size: 9}\n"
                              "  - {path: empty.txt, sha256: " + empty.sha + ", size: 0}\n"
                              "  - {path: nosize.txt, sha256: " + p.blobs[1].sha + "}\n"
                              "other: ignored\n");
  for (const std::string f : {"assets/x.yaml", "assets/X.YML", "assets/sub/c.yml"}) {
    p.dir.Write(f, "assets:\n  - {path: p, sha256: BAD}\n");
  }
  p.dir.Write("assets/empty.yml", "");
  o = p.run({"status", "--out", "depot"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out, "referenced=4 present=3 missing=1 unconfirmed=0\nmissing " + empty.sha + "\n");

  std::remove(p.dir(std::string("depot/") + BlobKey(p.blobs[2].sha)).c_str());
  testing::WriteBlob(p.dir, "depot", empty);
  // A word after the options is not one status takes: refused, nothing read.
  o = p.run({"status", "--manifests=assets", "-out", "depot", "leftover", "args"});
  EXPECT_EQ(o.code, 64);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(o.err.starts_with("argument provided but not defined: \"leftover\"\nUsage of status:\n")) << o.err;
  o = p.run({"status", "--manifests=assets", "-out", "depot"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "referenced=4 present=3 missing=1 unconfirmed=0\nmissing " + p.blobs[2].sha + "\n");
}

TEST(DepotCommand, StatusUsageAndManifestErrors) {
  Project p;
  const std::string sha = p.blobs[0].sha;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const std::string listing =
      "Usage of status:\n"
      "  -manifests string\n"
      "    \tdirectory of *.yml manifests (default \"assets\")\n"
      "  -out string\n"
      "    \tdepot tree on disk to read instead of a remote backend\n"
      "  -source string\n"
      "    \tdeprecated and ignored (use --out DIR for a depot tree on disk)\n"
      "  -target string\n"
      "    \tbunny|cdn\n";
  const Case cases[] = {
      {{"status"}, 64, "depot status: --out DIR or --target bunny|cdn is required: usage error\n"},
      {{"status", "--out", "d", "--target", "cdn"}, 64, "depot status: --out and --target are mutually exclusive: usage error\n"},
      {{"status", "--target", "local"}, 64,
       "depot status: --target local requires DEPOT_DIR to be set (prefer --out DIR): usage error\n"},
      {{"status", "--target", "s3"}, 70, "depot status: unknown backend \"s3\"\n"},
      {{"status", "--target", "bunny"}, 70, "depot status: bunny backend requires BUNNY_STORAGE_READ_PASSWORD or BUNNY_STORAGE_PASSWORD\n"},
      {{"status", "--bogus"}, 64, "flag provided but not defined: -bogus\n" + listing},
      {{"status", "-h"}, 64, listing},
      {{"status", "--out", "depot", "--manifests", "none"}, 70, "depot status: open none: no such file or directory\n"},
      {{"status", "--out", "depot", "--manifests", "depot"}, 70, "depot status: no *.yml files found in depot\n"},
      {{}, 64, std::string(kUsage)},
      {{"Status"}, 64, "depot: unknown subcommand \"Status\"\n\n" + std::string(kUsage)},
  };
  // The first case goes through the program, the others run in-process.
  for (const auto& c : cases) {
    const Outcome o = &c == cases ? p.run(c.args) : p.runHere(c.args);
    EXPECT_EQ(o.code, c.code) << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }

  Outcome o = p.run({"status", "--source", "x", "--out", "depot"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "depot status: --source is ignored; use --out DIR\nprobed 3/3\n");
  EXPECT_EQ(o.out, "referenced=3 present=3 missing=0 unconfirmed=0\n");

  p.env["DEPOT_DIR"] = "depot";
  o = p.run({"status", "--target", "local"});
  EXPECT_EQ(o.code, 0);

  p.dir.Write("assets/a.yml", "assets:\n  - path: tex/a.tga\n    sha256: " + Upper(sha) + "\n    size: 1\n");
  o = p.run({"status", "--out", "depot"});
  EXPECT_EQ(o.code, 70);
  EXPECT_EQ(o.err, "depot status: a.yml: asset \"tex/a.tga\": invalid sha256 \"" + Upper(sha) + "\"\n");
}

TEST(DepotCommand, StatusAgainstTheCDN) {
  Project p;
  p.cdnHoldsAll();
  p.cdn.RemoveFile(p.cdnPath(p.blobs[1]));
  p.cdn.SetStatus(p.cdnPath(p.blobs[2]), 410);
  Outcome o = p.run({"status", "--target", "cdn"});
  EXPECT_EQ(o.code, 1) << o.err;
  std::vector<std::string> gone = {p.blobs[1].sha, p.blobs[2].sha};
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(o.out, "referenced=3 present=1 missing=2 unconfirmed=0\nmissing " + gone[0] + "\nmissing " + gone[1] + "\n");
  for (const auto& b : p.blobs) EXPECT_EQ(p.cdn.Count("GET", p.cdnPath(b)), 1u);  // no retry for 404/410
  for (const auto& r : p.cdn.Requests()) EXPECT_EQ(r.Header("Range"), "bytes=0-0");

  // A blob answered 500 every time stays unconfirmed: exit 2.
  p.cdnHoldsAll();
  p.cdn.SetStatus(p.cdnPath(p.blobs[2]), 0);
  p.cdn.ClearRequests();
  p.cdn.SetStatus(p.cdnPath(p.blobs[0]), 500);
  testing::Pauses pauses;
  o = p.runHere({"status", "--target", "cdn"}, pauses);
  EXPECT_EQ(o.code, 2) << o.err;
  EXPECT_EQ(o.out, "referenced=3 present=2 missing=0 unconfirmed=1\nunconfirmed " + p.blobs[0].sha + "\n");
  EXPECT_EQ(o.err, "probed 3/3\n");
  // The sweep's probe (3 requests) and three confirmations of 3 each.
  EXPECT_EQ(p.cdn.Count("GET", p.cdnPath(p.blobs[0])), 3u + 3 * 3);
  using base::kSecond;
  EXPECT_EQ(pauses.seen, (std::vector<int64_t>{kSecond, 2 * kSecond, kSecond, 2 * kSecond, kSecond, kSecond,
                                              2 * kSecond, 2 * kSecond, kSecond, 2 * kSecond}));

  // A huge worker count runs normally; the keys never show.
  p.cdn.SetStatus(p.cdnPath(p.blobs[0]), 0);
  p.env["DEPOT_PROBE_JOBS"] = "1000000";
  o = p.run({"status", "--target", "cdn"});
  EXPECT_EQ(o.code, 0) << o.err;
}

TEST(DepotCommand, ProgressOnLongLists) {
  Project p;
  std::string yml = "assets:\n";
  for (int i = 0; i < 1500; ++i) yml += "  - {path: p, sha256: " + base::SHA256Hex(std::to_string(i)) + ", size: 1}\n";
  p.dir.Write("assets/a.yml", yml);
  const Outcome o = p.run({"status", "--out", "depot"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "probed 1000/1500\nprobed 1500/1500\n");
}

TEST(DepotCommand, Get) {
  Project p;
  const Blob& b = p.blobs[0];
  const std::vector<std::vector<std::string>> orders = {{"get", b.sha, "out/x.bin", "--out", "depot"},
                                                        {"get", "--out", "depot", b.sha, "out/x.bin"},
                                                        {"get", b.sha, "--out", "depot", "out/x.bin"}};
  // The first order goes through the program, the others run in-process.
  for (const auto& args : orders) {
    std::remove(p.dir("out/x.bin").c_str());
    const Outcome o = &args == &orders.front() ? p.run(args) : p.runHere(args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    EXPECT_EQ(testkit::Slurp(p.dir("out/x.bin")), b.data);
  }
  std::remove(p.dir("out/x.bin").c_str());
  p.dir.Write("depot/" + BlobKey(b.sha), "tampered");
  Outcome o = p.run({"get", b.sha, "out/x.bin", "--out", "depot"});
  EXPECT_EQ(o.code, 70);
  EXPECT_EQ(o.err, "depot get: hash mismatch: expected " + b.sha + ", got " + base::SHA256Hex("tampered") + "\n");
  EXPECT_TRUE(base::ReadDirSorted(p.dir("out"))->empty());  // neither the file nor a .tmp-*

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"get", Upper(b.sha), "x", "--out", "depot"}, 64, "depot get: invalid sha \"" + Upper(b.sha) + "\"\n"},
      {{"get", b.sha, "x", "y", "--out", "depot"}, 64, "depot get: usage: depot get <sha> <dest> --target cdn|bunny | --out DIR\n"},
      {{"get", b.sha, "--out", "depot"}, 64, "depot get: usage: depot get <sha> <dest> --target cdn|bunny | --out DIR\n"},
      {{"get", b.sha, "x"}, 64, "depot get: --out DIR or --target bunny|cdn is required: usage error\n"},
      {{"get", b.sha, "out/y.bin", "--target", "cdn"}, 70, "depot get: cdn get " + b.sha + ": unexpected status 404\n"},
  };
  for (const auto& c : cases) {
    o = p.runHere(c.args);
    EXPECT_EQ(o.code, c.code) << c.err;
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_FALSE(base::Exists(p.dir("out/y.bin")));
  p.cdnHoldsAll();
  o = p.run({"get", "--target=cdn", b.sha, "out/y.bin"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::Slurp(p.dir("out/y.bin")), b.data);
}

// A destination that is not a file (a named pipe, a device, a directory,
// also through a link; standard output when it is a pipe) is refused
// before the blob is asked for, exit 70, and stays as it was; a link is
// followed: the file it leads to gets the blob, made when there is none
// yet, and the link stays. A replaced file keeps its permission bits; a new
// one gets 0666 less the umask, as every output a command is told to write
// (the depot's own blobs are 0600).
TEST(DepotCommand, GetToWhatIsNotAFile) {
  const testkit::UmaskGuard umask(testkit::kOddOutputsUmask);
  Project p;
  p.cdnHoldsAll();
  const Blob& b = p.blobs[0];
  testkit::MakeOddOutputs(p.dir.path());
  std::vector<testkit::RefusedOutput> refused(std::begin(testkit::kRefusedOutputs), std::end(testkit::kRefusedOutputs));
  refused.push_back({"/dev/stdout", "not a regular file", nullptr});
  std::vector<testkit::WrittenOutput> written(std::begin(testkit::kWrittenOutputs), std::end(testkit::kWrittenOutputs));
  written.push_back({"new.bin", "new.bin", "file", 0666 & ~testkit::kOddOutputsUmask});
  for (const std::vector<std::string>& backend : {std::vector<std::string>{"--out", "depot"}, {"--target", "cdn"}}) {
    const auto get = [&](const std::string& dest) {
      std::vector<std::string> args = {"get", b.sha, dest};
      args.insert(args.end(), backend.begin(), backend.end());
      return p.run(args);
    };
    const std::string label = backend[1];
    for (const testkit::RefusedOutput& r : refused) {
      p.cdn.ClearRequests();
      const Outcome o = get(r.name);
      EXPECT_EQ(o.code, 70) << label;
      EXPECT_EQ(o.out, "") << label;
      EXPECT_EQ(o.err, "depot get: " + std::string(r.name) + ": " + r.why + "\n") << label;
      if (r.kind != nullptr) {
        EXPECT_EQ(testkit::KindOf(p.dir(r.name)), r.kind) << label;
      }
      EXPECT_TRUE(p.cdn.Requests().empty()) << label;
    }
    for (const testkit::WrittenOutput& w : written) {
      const Outcome o = get(w.name);
      EXPECT_EQ(o.code, 0) << label << " " << w.name << ": " << o.err;
      EXPECT_EQ(testkit::KindOf(p.dir(w.name)), w.kind) << label;
      EXPECT_EQ(testkit::Slurp(p.dir(w.file)), b.data) << label << " " << w.name;
      EXPECT_EQ(testkit::PermOf(p.dir(w.file)), w.perm) << label << " " << w.name;
    }
    for (const char* made : {"made", "new.bin"}) ASSERT_EQ(std::remove(p.dir(made).c_str()), 0);
    p.dir.Write("target", "old\n");
    p.dir.Write("private", "old\n", 0600);
  }
  // Nothing else was made: no temporary file beside any of them.
  EXPECT_EQ(testkit::Names(p.dir.path()), (std::vector<std::string>{"assets", "dangling", "depot", "device", "dir", "fifo",
                                                                    "link", "private", "target", "to-dir"}));
  EXPECT_EQ(testkit::Names(p.dir("dir")), std::vector<std::string>{});
}

// A destination that is a file get reads (the blob of the depot tree it
// copies from, an asset manifest giving the blob's size), by any name, is
// refused before the blob is asked for, naming both, and keeps its bytes.
TEST(DepotCommand, GetToAFileItReads) {
  Project p;
  p.cdnHoldsAll();
  const Blob& b = p.blobs[0];
  const std::string blob = "depot/" + BlobKey(b.sha);
  const std::string manifest = testkit::Slurp(p.dir("assets/a.yml"));
  ASSERT_EQ(::link(p.dir(blob).c_str(), p.dir("hard.bin").c_str()), 0);
  ASSERT_EQ(::symlink("assets/a.yml", p.dir("manifest.yml").c_str()), 0);
  const std::vector<std::string> local = {"--out", "depot"};
  const std::vector<std::string> cdn = {"--target", "cdn"};
  struct Case {
    std::string dest;
    std::vector<std::string> backend;
    std::string err;
  } cases[] = {
      {blob, local, "output " + blob + " is the depot blob " + blob},
      {"depot/sha256/../" + BlobKey(b.sha), local,
       "output depot/sha256/../" + BlobKey(b.sha) + " is the depot blob " + blob},
      {"hard.bin", local, "output hard.bin is the depot blob " + blob},
      {"assets/a.yml", local, "output assets/a.yml is the asset manifest assets/a.yml"},
      {"manifest.yml", cdn, "output manifest.yml is the asset manifest assets/a.yml"},
      {"assets/../assets/a.yml", cdn, "output assets/../assets/a.yml is the asset manifest assets/a.yml"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"get", b.sha, c.dest};
    args.insert(args.end(), c.backend.begin(), c.backend.end());
    p.cdn.ClearRequests();
    const Outcome o = &c == cases ? p.run(args) : p.runHere(args);
    EXPECT_EQ(o.code, 70) << c.dest;
    EXPECT_EQ(o.out, "") << c.dest;
    EXPECT_EQ(o.err, "depot get: " + c.err + "\n") << c.dest;
    EXPECT_TRUE(p.cdn.Requests().empty()) << c.dest;
  }
  EXPECT_EQ(testkit::Slurp(p.dir(blob)), b.data);
  EXPECT_EQ(testkit::Slurp(p.dir("assets/a.yml")), manifest);
  EXPECT_EQ(testkit::KindOf(p.dir("manifest.yml")), "link");
  // The blob of a tree it does not read is a file like any other.
  const Outcome o = p.run({"get", b.sha, blob, "--target", "cdn"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(testkit::Slurp(p.dir(blob)), b.data);
}

TEST(DepotCommand, Push) {
  Project p;
  p.env["BUNNY_STORAGE_PASSWORD"] = "k";
  p.storage.PutFile(p.zonePath(p.blobs[0]), p.blobs[0].data);
  p.storage.RequireHeader("/", "AccessKey", "k");
  Outcome o = p.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "uploaded=2 failed=0\n");
  for (size_t i = 1; i < 3; ++i) {
    const auto& b = p.blobs[i];
    EXPECT_EQ(p.storage.File(p.zonePath(b)), b.data);
    for (const auto& r : p.storage.Requests()) {
      if (r.method == "PUT" && r.path == p.zonePath(b)) {
        EXPECT_EQ(r.Header("AccessKey"), "k");
        EXPECT_EQ(r.Header("Checksum"), Upper(b.sha));
      }
    }
    EXPECT_EQ(p.storage.Count("PUT", p.zonePath(b)), 1u);
  }
  EXPECT_EQ(p.storage.Count("PUT", p.zonePath(p.blobs[0])), 0u);
  o = p.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "uploaded=0 failed=0\n");
  EXPECT_EQ(o.err.find('k'), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {{"push", "--source", "depot", "--target", "cdn"}, 64, "depot push: --target must be bunny\n"},
      {{"push", "--target", "bunny"}, 64, "depot push: --source is required\n"},
  };
  for (const auto& c : cases) {
    o = p.runHere(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(DepotCommand, PushFailures) {
  Project p;
  p.env["BUNNY_STORAGE_PASSWORD"] = "k";
  // A blob absent from the source tree: exit 1, the others upload.
  std::remove(p.dir("depot/" + BlobKey(p.blobs[1].sha)).c_str());
  Outcome o = p.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.err, "probed 3/3\npush: missing source blob " + p.blobs[1].sha + "\n");
  EXPECT_EQ(o.out, "uploaded=2 failed=1\n");

  // A corrupt source blob is never published: exit 70.
  Project q;
  q.env["BUNNY_STORAGE_PASSWORD"] = "k";
  q.dir.Write("depot/" + BlobKey(q.blobs[2].sha), "corrupt");
  o = q.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 70);
  EXPECT_EQ(o.err, "probed 3/3\npush: upload " + q.blobs[2].sha + ": hash mismatch: expected " + q.blobs[2].sha + ", got " +
                       base::SHA256Hex("corrupt") + "\n");
  EXPECT_EQ(o.out, "uploaded=2 failed=1\n");
  EXPECT_EQ(q.storage.Count("PUT", q.zonePath(q.blobs[2])), 0u);

  // Only the read key: the sweep runs, every upload fails.
  Project r;
  r.env["BUNNY_STORAGE_READ_PASSWORD"] = "r";
  r.storage.PutFile(r.zonePath(r.blobs[0]), r.blobs[0].data);
  r.storage.PutFile(r.zonePath(r.blobs[1]), r.blobs[1].data);
  o = r.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 70);
  EXPECT_EQ(o.err, "probed 3/3\npush: upload " + r.blobs[2].sha + ": bunny backend requires BUNNY_STORAGE_PASSWORD to write\n");
  EXPECT_EQ(o.out, "uploaded=0 failed=1\n");
}

TEST(DepotCommand, Pull) {
  Project p;
  p.cdnHoldsAll();
  Outcome o = p.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "pulled=3 present=0\n");
  for (const auto& b : p.blobs) {
    EXPECT_EQ(testkit::Slurp(p.dir("mirror/" + BlobKey(b.sha))), b.data);
    EXPECT_EQ(testkit::PermOf(p.dir("mirror/" + BlobKey(b.sha))), 0600);  // a depot tree's blob
  }
  o = p.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.out, "pulled=0 present=3\n");

  // A blob that replaces a file keeps that file's permission bits.
  p.dir.Write("mirror/" + BlobKey(p.blobs[1].sha), "altered", 0640);
  o = p.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.out, "pulled=1 present=2\n");
  EXPECT_EQ(testkit::Slurp(p.dir("mirror/" + BlobKey(p.blobs[1].sha))), p.blobs[1].data);
  EXPECT_EQ(testkit::PermOf(p.dir("mirror/" + BlobKey(p.blobs[1].sha))), 0640);

  Project q;
  q.cdnHoldsAll();
  q.cdn.RemoveFile(q.cdnPath(q.blobs[0]));
  o = q.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "missing " + q.blobs[0].sha + "\npulled=2 present=0\n");

  q.cdn.SetStatus(q.cdnPath(q.blobs[0]), 503);
  testing::Pauses pauses;
  o = q.runHere({"pull", "--dest", "mirror", "--target", "cdn"}, pauses);
  EXPECT_EQ(o.code, 70);
  // Undecided by its probes, the blob is still downloaded, and that fails.
  EXPECT_EQ(o.err, "probed 1/1\npull: " + q.blobs[0].sha + ": unconfirmed at source: cdn get " + q.blobs[0].sha +
                       ": unexpected status 503\n");
  EXPECT_EQ(o.out, "pulled=0 present=2\n");

  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"pull", "--dest", "m", "--target", "local"}, "depot pull: --target must be bunny or cdn\n"},
           {{"pull", "--target", "cdn"}, "depot pull: --dest is required\n"}}) {
    o = q.runHere(args);
    EXPECT_EQ(o.code, 64);
    EXPECT_EQ(o.err, err);
  }
}

TEST(DepotCommand, Verify) {
  Project p;
  p.cdnHoldsAll();
  Outcome o = p.run({"verify", "--target", "cdn", "--sample", "2"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "referenced=3 present=3 missing=0 unconfirmed=0\n");
  size_t downloads = 0;
  for (const auto& r : p.cdn.Requests()) downloads += r.Header("Range") ? 0 : 1;
  EXPECT_EQ(downloads, 2u);

  p.cdn.PutFile(p.cdnPath(p.blobs[1]), "tamper!");  // of the blob's size
  o = p.run({"verify", "--target", "cdn"});  // the default sample takes all three
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "probed 3/3\ndepot verify: sample " + p.blobs[1].sha + ": hash mismatch: expected " + p.blobs[1].sha +
                       ", got " + base::SHA256Hex("tamper!") + "\n");
  o = p.run({"verify", "--target", "cdn", "--sample", "0"});
  EXPECT_EQ(o.code, 0);

  o = p.run({"verify", "--target", "local"});
  EXPECT_EQ(o.code, 64);
  EXPECT_EQ(o.err, "depot verify: --target must be bunny or cdn\n");
  o = p.run({"verify", "--target", "cdn", "--sample", "x"});
  EXPECT_EQ(o.code, 64);
  EXPECT_EQ(o.err.rfind("invalid value \"x\" for flag -sample: parse error\nUsage of verify:\n", 0), 0u) << o.err;
}

TEST(DepotCommand, RemoteAnswersAreChecked) {
  // A zone and a CDN that answer 200 with a page for every address hold
  // nothing: status reports every blob missing and push uploads them all.
  Project p;
  p.env["BUNNY_STORAGE_PASSWORD"] = "k";
  const auto softNotFound = [](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.method != "GET") return std::nullopt;
    return testkit::FakeAnswer{200, "<html><body>Not found, but here is a page.</body></html>", {}};
  };
  p.cdn.Handle(softNotFound);
  p.storage.Handle(softNotFound);
  Outcome o = p.run({"status", "--target", "cdn"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out.rfind("referenced=3 present=0 missing=3 unconfirmed=0\n", 0), 0u) << o.out;
  o = p.runHere({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "uploaded=3 failed=0\n");
  for (const auto& b : p.blobs) EXPECT_EQ(p.storage.Count("PUT", p.zonePath(b)), 1u);

  // A CDN that shows the right size to probes but sends far more bytes:
  // the download ends at the manifest's size and places nothing.
  Project q;
  q.cdnHoldsAll();
  const std::string flood(64 * 1024, 'x');
  q.cdn.Handle([flood](const testkit::RecordedRequest& r) -> std::optional<testkit::FakeAnswer> {
    if (r.Header("Range")) return std::nullopt;
    return testkit::FakeAnswer{200, flood, {}};
  });
  o = q.runHere({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.code, 70);
  for (const auto& b : q.blobs) {
    EXPECT_NE(o.err.find("pull: " + b.sha + ": response body exceeds " + std::to_string(b.data.size()) + " bytes"),
              std::string::npos)
        << o.err;
  }
  EXPECT_EQ(o.out, "pulled=0 present=0\n");
  // With --target bunny the storage zone gives what the CDN did not.
  q.env["BUNNY_STORAGE_READ_PASSWORD"] = "r";
  for (const auto& b : q.blobs) q.storage.PutFile(q.zonePath(b), b.data);
  o = q.runHere({"pull", "--dest", "mirror", "--target", "bunny"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "pulled=3 present=0\n");
  for (const auto& b : q.blobs) EXPECT_EQ(testkit::Slurp(q.dir("mirror/" + BlobKey(b.sha))), b.data);
}

TEST(DepotCommand, CredentialsInNoMessage) {
  // Passwords in the storage host or the CDN base and the access keys in
  // use appear in no message, whatever fails.
  Project p;
  p.env["BUNNY_STORAGE_HOST"] = "http://user:HOSTPASSWORD7@127.0.0.1:99999";
  p.env["DEPOT_CDN_BASE"] = "http://user:CDNPASSWORD8@127.0.0.1:99999/base";
  p.env["BUNNY_STORAGE_PASSWORD"] = "ZONEKEY3";
  p.env["BUNNY_STORAGE_READ_PASSWORD"] = "READKEY4";
  const auto clean = [](const Outcome& o) {
    for (const char* secret : {"HOSTPASSWORD7", "CDNPASSWORD8", "ZONEKEY3", "READKEY4"}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << secret << " in:\n" << o.out << o.err;
    }
  };
  Outcome o = p.run({"get", p.blobs[0].sha, "out/x.bin", "--target", "cdn"});
  EXPECT_EQ(o.code, 70);
  EXPECT_NE(o.err.find("depot get: GET \"http://user:<set>@127.0.0.1:99999/base/sha256/"),
            std::string::npos)
      << o.err;
  clean(o);
  testing::Pauses pauses;
  o = p.runHere({"push", "--source", "depot", "--target", "bunny"}, pauses);
  EXPECT_EQ(o.code, 70);
  // The port cannot be: the first probe fails, and nothing retries.
  EXPECT_NE(o.err.find("depot push: probe "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(": GET \"http://user:<set>@127.0.0.1:99999/"), std::string::npos) << o.err;
  EXPECT_TRUE(pauses.seen.empty());
  clean(o);
  o = p.runHere({"pull", "--dest", "mirror", "--target", "bunny"}, pauses);
  clean(o);

  // A password with a blank makes the address unusable: the first probe
  // says so, with all of the user information masked, and nothing retries.
  Project q;
  q.env["BUNNY_STORAGE_HOST"] = "http://user:HOST PASSWORD7@" + q.storage.url().substr(7);
  q.env["BUNNY_STORAGE_PASSWORD"] = "ZONEKEY3";
  o = q.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 70);
  EXPECT_NE(o.err.find("depot push: probe "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("GET \"http://user:<set>@127.0.0.1:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("invalid address"), std::string::npos) << o.err;
  EXPECT_EQ((o.out + o.err).find("PASSWORD7"), std::string::npos) << o.err;
  EXPECT_TRUE(q.storage.Requests().empty());
}

// Manifests that list the blobs without a size.
void listWithoutSizes(const Project& p) {
  std::string yml = "assets:\n";
  for (size_t i = 0; i < p.blobs.size(); ++i) yml += base::Sprintf("  - path: tex/%d.tga\n    sha256: %s\n", i, p.blobs[i].sha);
  p.dir.Write("assets/a.yml", yml);
}

// A server that ignores Range: a held file is answered 200 with all of it.
void ignoreRanges(FakeHttpServer& server) {
  server.Handle([&server](const testkit::RecordedRequest& q) -> std::optional<testkit::FakeAnswer> {
    if (q.method != "GET") return std::nullopt;
    auto content = server.File(q.path);
    if (!content) return std::nullopt;
    return testkit::FakeAnswer{200, *content, {}};
  });
}

TEST(DepotCommand, TransfersAreBoundedAndProbesHonest) {
  // A CDN that sends an endless body for every address: get stops at the
  // manifests' size of a listed blob, at the cap for another one, and
  // leaves nothing behind.
  Project p;
  p.env["DEPOT_MAX_BLOB_SIZE"] = "4096";
  p.env["DEPOT_CONFIRM_RETRIES"] = "1";
  p.cdn.Handle([](const testkit::RecordedRequest&) -> std::optional<testkit::FakeAnswer> {
    return testkit::FakeAnswer{.status = 200, .body = std::string(1024, 'x'), .endless = true};
  });
  const Blob unlisted = MakeBlob("not in any manifest");
  struct Case {
    std::string sha;
    size_t limit;
  };
  for (const Case& c : {Case{p.blobs[0].sha, p.blobs[0].data.size()}, Case{unlisted.sha, 4096}}) {
    const Outcome o = p.run({"get", c.sha, "out/x.bin", "--target", "cdn"});
    EXPECT_EQ(o.code, 70);
    EXPECT_NE(o.err.find("response body exceeds " + std::to_string(c.limit) + " bytes"), std::string::npos) << o.err;
    EXPECT_FALSE(base::Exists(p.dir("out/x.bin")));
    auto left = base::ReadDirSorted(p.dir("out"));
    EXPECT_TRUE(!left || left->empty());
  }
  // Probes read no more than a blob of the listed size: an endless answer
  // is no such blob.
  Outcome o = p.run({"status", "--target", "cdn"});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_EQ(o.out.rfind("referenced=3 present=0 missing=3 unconfirmed=0\n", 0), 0u) << o.out;
  // Listed without sizes, the endless blobs are undecided by their probes
  // and fail their downloads at the cap.
  listWithoutSizes(p);
  o = p.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.code, 70);
  for (const auto& b : p.blobs) {
    EXPECT_NE(o.err.find("pull: " + b.sha + ": unconfirmed at source: response body exceeds 4096 bytes"),
              std::string::npos)
        << o.err;
  }
  EXPECT_EQ(o.out, "pulled=0 present=0\n");

  // A CDN that ignores Range holds blobs listed without a size: status
  // cannot tell, but pull and verify download them and the digest decides.
  Project q;
  q.env["DEPOT_CONFIRM_RETRIES"] = "1";
  listWithoutSizes(q);
  q.cdnHoldsAll();
  ignoreRanges(q.cdn);
  o = q.run({"status", "--target", "cdn"});
  EXPECT_EQ(o.code, 2) << o.err;
  EXPECT_EQ(o.out.rfind("referenced=3 present=0 missing=0 unconfirmed=3\n", 0), 0u) << o.out;
  o = q.run({"verify", "--target", "cdn", "--sample", "1"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "referenced=3 present=3 missing=0 unconfirmed=0\n");
  o = q.run({"pull", "--dest", "mirror", "--target", "cdn"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "pulled=3 present=0\n");
  for (const auto& b : q.blobs) EXPECT_EQ(testkit::Slurp(q.dir("mirror/" + BlobKey(b.sha))), b.data);
  // Bytes that are not the blob stay out, whatever the probe could not say.
  q.cdn.PutFile(q.cdnPath(q.blobs[1]), "tampered");
  o = q.run({"pull", "--dest", "fresh", "--target", "cdn"});
  EXPECT_EQ(o.code, 70);
  EXPECT_NE(o.err.find("pull: " + q.blobs[1].sha + ": unconfirmed at source: hash mismatch: expected " +
                       q.blobs[1].sha + ", got " + base::SHA256Hex("tampered")),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(base::Exists(q.dir("fresh/" + BlobKey(q.blobs[1].sha))));
  // verify: bytes that are not the blob fail it as a sample, whatever
  // brought it to a download.
  for (const char* sample : {"1", "3"}) {
    SCOPED_TRACE(sample);
    o = q.run({"verify", "--target", "cdn", "--sample", sample});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "referenced=3 present=3 missing=0 unconfirmed=0\n");
    EXPECT_NE(o.err.find("depot verify: sample " + q.blobs[1].sha + ": hash mismatch: expected " + q.blobs[1].sha +
                         ", got " + base::SHA256Hex("tampered") + "\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("unconfirmed"), std::string::npos) << o.err;
  }
  // A download that fails for another reason decides nothing: the blobs
  // stay unconfirmed.
  q.env["DEPOT_MAX_BLOB_SIZE"] = "4";
  o = q.run({"verify", "--target", "cdn", "--sample", "1"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out.rfind("referenced=3 present=0 missing=0 unconfirmed=3\n", 0), 0u) << o.out;
  for (const auto& b : q.blobs) {
    EXPECT_NE(o.err.find("depot verify: unconfirmed " + b.sha + ": response body exceeds 4 bytes"),
              std::string::npos)
        << o.err;
  }
  q.env.erase("DEPOT_MAX_BLOB_SIZE");

  // push: a blob the zone turns out to hold when its upload starts is sent
  // nothing and is not counted as uploaded.
  Project z;
  z.env["DEPOT_CONFIRM_RETRIES"] = "1";
  z.env["BUNNY_STORAGE_PASSWORD"] = "k";
  listWithoutSizes(z);
  z.storage.PutFile(z.zonePath(z.blobs[0]), z.blobs[0].data);
  ignoreRanges(z.storage);
  o = z.run({"push", "--source", "depot", "--target", "bunny"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "uploaded=2 failed=0\n");
  EXPECT_EQ(z.storage.Count("PUT", z.zonePath(z.blobs[0])), 0u);
  for (size_t i = 1; i < z.blobs.size(); ++i) EXPECT_EQ(z.storage.File(z.zonePath(z.blobs[i])), z.blobs[i].data);
}

}  // namespace
}  // namespace kilncraft::depot
