/*
 * Moves blobs in bulk between a local depot tree and a remote backend. Both commands read the
 * digests the manifests reference, sweep the backend and then transfer blobs on a pool of workers
 * that share counters under one mutex. Push sends what the backend is not known to hold; pull
 * fetches what the local tree lacks. A single failed transfer is reported and does not stop the
 * others, but it shows in the exit code.
 */
#include <algorithm>
#include <mutex>

#include "base/digest.hpp"
#include "base/fileio.hpp"
#include "base/flags.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/workpool.hpp"
#include "depot/commands.hpp"
#include "depot/output.hpp"

namespace kilncraft::depot {

namespace {

// Runs `fn` once for every digest on `jobs` workers (one when 0 or less; the
// pool caps the threads), handed out in list order.
void runWorkers(int64_t jobs, const std::vector<std::string>& shas, const std::function<void(const std::string&)>& fn) {
  // The minimum is taken while the value is still 64 bits wide, so a huge job count is capped
  // before the cast to int could cut it.
  const int workers = jobs <= 0 ? 1 : static_cast<int>(std::min<int64_t>(jobs, base::kMaxPoolThreads));
  base::RunPool(shas.size(), workers, [&](size_t i) { fn(shas[i]); });
}

// True when `path` is a readable file whose bytes hash to `sha`.
bool localFileMatchesSHA(const std::string& path, const std::string& sha) {
  // A missing or unreadable file gives no digest and so counts as no match, which makes runPull
  // fetch the blob.
  auto got = base::SHA256FileHex(path);
  return got && *got == sha;
}

}  // namespace

// Exits 64 for bad options, 70 when a preparing step or an upload fails, and 1 when the only
// failures are blobs absent from the source.
int runPush(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
            const Sleeper& sleeper) {
  base::FlagSet fs(kPushCommand);
  fs.SetOutput(&err);
  if (!fs.ParseFlagsOnly(args)) return 64;
  const std::string& source = fs.StringValue("source");
  if (fs.StringValue("target") != "bunny") {
    writeLine(err, "depot push: --target must be bunny\n");
    return 64;
  }
  if (source.empty()) {
    writeLine(err, "depot push: --source is required\n");
    return 64;
  }
  const Config cfg = LoadConfig(env);
  auto backend = NewBackend("bunny", "", cfg, sleeper);
  if (!backend) {
    writeLine(err, base::Sprintf("depot push: %s\n", shown(backend.error(), cfg)));
    return 70;
  }
  auto refs = ReferencedSHAs(fs.StringValue("manifests"));
  if (!refs) {
    writeLine(err, base::Sprintf("depot push: %s\n", shown(refs.error(), cfg)));
    return 70;
  }
  auto swept = Sweep(**backend, sortedDigests(*refs), err, cfg, sleeper, *refs);
  if (!swept) {
    writeLine(err, base::Sprintf("depot push: %s\n", shown(swept.error(), cfg)));
    return 70;
  }
  // Undecided blobs are sent too, since a probe without an answer does not show that the backend
  // holds them.
  std::vector<std::string> uploads = swept->missing;
  uploads.insert(uploads.end(), swept->unconfirmed.begin(), swept->unconfirmed.end());
  std::sort(uploads.begin(), uploads.end());

  std::mutex mu;
  size_t uploaded = 0, failed = 0;
  std::optional<base::Error> firstErr;
  runWorkers(cfg.Jobs, uploads, [&](const std::string& sha) {
    const std::string src = base::path::Join(source, BlobKey(sha));
    // An absent source blob raises failed but leaves firstErr unset, and that is what separates
    // exit code 1 from 70.
    if (!base::Stat(src)) {
      {
        std::lock_guard lock(mu);
        ++failed;
      }
      writeLine(err, base::Sprintf("push: missing source blob %s\n", sha));
      return;
    }
    // The upload runs outside the lock so that workers can transfer side by side; the lock covers
    // just the counters and firstErr.
    auto st = (*backend)->Put(sha, src);
    {
      std::lock_guard lock(mu);
      if (st) {
        // Only what was sent counts as uploaded: a blob the zone held by
        // now is neither uploaded nor failed.
        if (*st == PutOutcome::Sent) ++uploaded;
      } else {
        ++failed;
        if (!firstErr) firstErr = st.error();
      }
    }
    if (!st) writeLine(err, base::Sprintf("push: upload %s: %s\n", sha, shown(st.error(), cfg)));
  });
  writeLine(out, base::Sprintf("uploaded=%d failed=%d\n", uploaded, failed));
  // An upload error outranks absent source blobs. Of five uploads with one absent source, one
  // failed Put and three sent, the line reads uploaded=3 failed=2 and the code is 70.
  if (firstErr) return 70;
  return failed > 0 ? 1 : 0;
}

// Exits 64 for bad options, 70 for a failed step or download, and 1 when the downloads worked but
// the backend lacks a needed blob. A blob the tree already holds is not looked for at the backend.
int runPull(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const base::EnvLookup& env,
            const Sleeper& sleeper) {
  base::FlagSet fs(kPullCommand);
  fs.SetOutput(&err);
  if (!fs.ParseFlagsOnly(args)) return 64;
  const std::string& dest = fs.StringValue("dest");
  const std::string& target = fs.StringValue("target");
  if (target != "bunny" && target != "cdn") {
    writeLine(err, "depot pull: --target must be bunny or cdn\n");
    return 64;
  }
  if (dest.empty()) {
    writeLine(err, "depot pull: --dest is required\n");
    return 64;
  }
  const Config cfg = LoadConfig(env);
  auto backend = NewBackend(target, "", cfg, sleeper);
  if (!backend) {
    writeLine(err, base::Sprintf("depot pull: %s\n", shown(backend.error(), cfg)));
    return 70;
  }
  auto refs = ReferencedSHAs(fs.StringValue("manifests"));
  if (!refs) {
    writeLine(err, base::Sprintf("depot pull: %s\n", shown(refs.error(), cfg)));
    return 70;
  }
  // Blobs already in the tree with the right bytes stay; a wrong one is fetched again.
  size_t present = 0;
  std::vector<std::string> needed;
  for (const auto& sha : sortedDigests(*refs)) {
    // Hashes the whole file instead of testing that it exists, so running pull again fetches just
    // what is absent or damaged.
    if (localFileMatchesSHA(base::path::Join(dest, BlobKey(sha)), sha)) {
      ++present;
    } else {
      needed.push_back(sha);
    }
  }
  // Only the needed digests are probed. The full map supplies their sizes and may hold more keys.
  auto swept = Sweep(**backend, needed, err, cfg, sleeper, *refs);
  if (!swept) {
    writeLine(err, base::Sprintf("depot pull: %s\n", shown(swept.error(), cfg)));
    return 70;
  }
  // An undecided probe stops no download: the digest of the bytes decides
  // whether they are the blob.
  std::vector<std::string> fetched = swept->present;
  fetched.insert(fetched.end(), swept->unconfirmed.begin(), swept->unconfirmed.end());
  std::sort(fetched.begin(), fetched.end());
  std::mutex mu;
  size_t pulled = 0;
  bool failure = false;
  runWorkers(cfg.Jobs, fetched, [&](const std::string& sha) {
    auto st = (*backend)->Get(sha, base::path::Join(dest, BlobKey(sha)), refs->at(sha));
    {
      std::lock_guard lock(mu);
      if (st) {
        ++pulled;
      } else {
        failure = true;
      }
    }
    if (!st) {
      // Relies on Sweep returning this list sorted. The workers only read it, so no lock is
      // needed.
      const bool undecided = std::binary_search(swept->unconfirmed.begin(), swept->unconfirmed.end(), sha);
      writeLine(err, base::Sprintf(undecided ? "pull: %s: unconfirmed at source: %s\n" : "pull: %s: %s\n", sha,
                                   shown(st.error(), cfg)));
    }
  });
  std::string report;
  // Missing blobs were not tried, so they are named here. The present count covers files found
  // before the sweep, not those just pulled.
  for (const auto& sha : swept->missing) report += "missing " + sha + "\n";
  report += base::Sprintf("pulled=%d present=%d\n", pulled, present);
  writeLine(out, report);
  // A failed download outranks missing blobs, so 70 can follow a report that also has missing
  // lines.
  if (failure) return 70;
  return swept->missing.empty() ? 0 : 1;
}

}  // namespace kilncraft::depot
