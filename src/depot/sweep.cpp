/*
 * Finds out which blobs a backend holds. Sweep probes the digests on a pool of workers, sorts the
 * answers into present, missing and undecided, and then asks again about the undecided ones, one
 * at a time, through confirm. A probe error that is not transient fails the whole sweep.
 */
#include <algorithm>
#include <mutex>

#include "base/duration.hpp"
#include "base/format.hpp"
#include "base/workpool.hpp"
#include "depot/depot.hpp"
#include "depot/output.hpp"

namespace kilncraft::depot {

namespace {

struct probeOutcome {
  std::string sha;
  ProbeState state = ProbeUnknown;
  bool transient = false;
};

}  // namespace

// Waits a second longer after each undecided try and not at all after the last: three attempts
// sleep 1 s and then 2 s. A count of 0 or less still probes once.
base::Result<ProbeState> confirm(Backend& backend, const std::string& sha, int64_t attempts, const Sleeper& sleeper,
                                 int64_t size) {
  if (attempts <= 0) attempts = 1;
  for (int64_t i = 1; i <= attempts; ++i) {
    const ProbeAnswer a = backend.Probe(sha, size);
    if (a.error && !a.transient) return base::Fail(base::Errorf("confirm %s: %w", sha, *a.error));
    if (a.state == ProbePresent || a.state == ProbeMissing) return a.state;
    if (i < attempts) sleeper(i * base::kSecond);
  }
  return ProbeUnknown;
}

base::Result<SweepResult> Sweep(Backend& backend, const std::vector<std::string>& shas, std::ostream& progress,
                                const Config& cfg, Sleeper sleeper, const BlobSizes& sizes) {
  if (!sleeper) sleeper = RealSleeper();
  const auto sizeOf = [&sizes](const std::string& sha) -> int64_t {
    const auto it = sizes.find(sha);
    return it == sizes.end() ? -1 : it->second;
  };
  std::vector<std::string> sorted = shas;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();

  // Each worker fills the slot of its own index, so the outcomes stay in digest order whatever
  // order the probes finish in.
  std::vector<probeOutcome> slots(n);
  size_t finished = 0;
  std::optional<base::Error> failure;
  std::mutex mu;
  const int workers = cfg.ProbeJobs <= 0 ? 1 : static_cast<int>(std::min<int64_t>(cfg.ProbeJobs, base::kMaxPoolThreads));
  base::RunPool(n, workers, [&](size_t i) {
    const ProbeAnswer a = backend.Probe(sorted[i], sizeOf(sorted[i]));
    size_t done = 0;
    {
      std::lock_guard lock(mu);
      if (!a.error || a.transient) {
        slots[i] = probeOutcome{sorted[i], a.state, a.transient};
      } else if (!failure) {
        failure = base::Errorf("probe %s: %w", sorted[i], *a.error);
      }
      // Copied under the lock, so each multiple of 1000 is seen, and reported, by one worker.
      done = ++finished;
    }
    if (done % 1000 == 0) writeLine(progress, base::Sprintf("probed %d/%d\n", done, n));
  });
  // Has to come before the slots are read: a failed probe leaves its slot with an empty digest.
  if (failure) return base::Fail(*failure);

  SweepResult r;
  std::vector<std::string> undecided;
  for (const auto& o : slots) {
    if (o.state == ProbePresent) {
      r.present.push_back(o.sha);
    } else if (o.state == ProbeMissing) {
      r.missing.push_back(o.sha);
    } else {
      undecided.push_back(o.sha);
    }
  }
  // With a limit of 50, 51 undecided blobs are all left unconfirmed without a retry, while 50 are
  // each confirmed. A limit of 0 or less turns this off.
  if (cfg.ConfirmMax > 0 && undecided.size() > static_cast<uint64_t>(cfg.ConfirmMax)) {
    r.unconfirmed = std::move(undecided);
    return r;
  }
  for (const auto& sha : undecided) {
    auto state = confirm(backend, sha, cfg.ConfirmRetries, sleeper, sizeOf(sha));
    if (!state) return base::Fail(state.error());
    if (*state == ProbePresent) {
      r.present.push_back(sha);
    } else if (*state == ProbeMissing) {
      r.missing.push_back(sha);
    } else {
      r.unconfirmed.push_back(sha);
    }
  }
  // Confirmed blobs were added at the end, so the order must be restored; runPull does a binary
  // search in the unconfirmed list.
  std::sort(r.present.begin(), r.present.end());
  std::sort(r.missing.begin(), r.missing.end());
  std::sort(r.unconfirmed.begin(), r.unconfirmed.end());
  // Reports the remainder: 2500 probes gave lines at 1000 and 2000, and this one adds 2500.
  if (n % 1000 != 0) writeLine(progress, base::Sprintf("probed %d/%d\n", n, n));
  return r;
}

}  // namespace kilncraft::depot
