/*
 * Drives Sweep with a backend that answers from a table, so each digest's course through the sweep
 * is fixed in advance. A sweep probes the whole list once, then asks again about digests whose
 * answer was unknown and transient, and sorts the results into present, missing and unconfirmed.
 * The tests fix the progress text, the pauses between confirmations, the limits on confirming and
 * on workers, and which errors end a sweep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "base/duration.hpp"
#include "base/format.hpp"
#include "depot/depot.hpp"
#include "depot/helpers.hpp"

namespace kilncraft::depot {
namespace {

using base::kSecond;

// A backend whose probe answers come from a table (default: present).
class Scripted : public Backend {
 public:
  // A digest listed here needs at least one answer, since the lookup subtracts 1 from the list's
  // size and would wrap around on an empty one.
  std::map<std::string, std::vector<ProbeAnswer>> answers;  // given in turn; the last one repeats
  std::map<std::string, size_t> turns;                       // the probes of each digest so far
  // Atomic because it is raised before the lock is taken, while several workers may be probing.
  std::atomic<int> probes{0};
  // Guards turns and sizes during a sweep; the tests read the tables only after Sweep has
  // returned.
  std::mutex mu;

  base::Status Get(const std::string&, const std::string&, int64_t, mode_t) override { return {}; }
  std::string Name() const override { return "scripted"; }
  base::Result<PutOutcome> Put(const std::string&, const std::string&) override { return PutOutcome::Sent; }
  std::map<std::string, int64_t> sizes;  // the size each probe was told
  ProbeAnswer Probe(const std::string& sha, int64_t size) override {
    ++probes;
    std::lock_guard lock(mu);
    sizes[sha] = size;
    auto it = answers.find(sha);
    if (it == answers.end()) return {ProbePresent, false, std::nullopt};
    const size_t turn = turns[sha]++;
    // With two answers, the third probe has turn 2 and min(2, 1) picks the last one again.
    return it->second[std::min(turn, it->second.size() - 1)];
  }
};

// Distinct and repeatable digests. Their order does not follow i, so tests that need digest order
// sort them.
std::string Sha(int i) { return base::SHA256Hex(std::to_string(i)); }

const ProbeAnswer kUnknown{ProbeUnknown, true, std::nullopt};

TEST(Sweep, ProgressLines) {
  struct Case {
    int n;
    std::string progress;
  };
  // A line appears after each full thousand and at the end, but not twice for the same count: 1000
  // gives one line and 1500 gives two. An empty list prints nothing.
  const Case cases[] = {
      {0, ""},
      {999, "probed 999/999\n"},
      {1000, "probed 1000/1000\n"},
      {1500, "probed 1000/1500\nprobed 1500/1500\n"},
  };
  for (const auto& c : cases) {
    Scripted b;
    std::vector<std::string> shas;
    for (int i = 0; i < c.n; ++i) shas.push_back(Sha(i));
    std::ostringstream progress;
    Config cfg = DefaultConfig();
    auto r = Sweep(b, shas, progress, cfg);
    ASSERT_TRUE(r);
    EXPECT_EQ(progress.str(), c.progress) << c.n;
    EXPECT_EQ(r->present.size(), static_cast<size_t>(c.n));
    EXPECT_TRUE(std::is_sorted(r->present.begin(), r->present.end()));
    EXPECT_EQ(b.probes, c.n);
  }
}

TEST(Sweep, SortsAndConfirms) {
  Scripted b;
  const std::string gone = Sha(1), flaky = Sha(2), lost = Sha(3), undecided = Sha(4);
  b.answers[gone] = {{ProbeMissing, false, std::nullopt}};
  // The first answer goes to the first pass. Confirmation then gets unknown, pauses 1 s, and finds
  // the blob present on its second attempt.
  b.answers[flaky] = {kUnknown, kUnknown, {ProbePresent, false, std::nullopt}};
  b.answers[lost] = {kUnknown, {ProbeMissing, false, std::nullopt}};
  // The single answer repeats, so all three confirmation attempts stay undecided and the digest
  // ends up unconfirmed.
  b.answers[undecided] = {kUnknown};
  testing::Pauses pauses;
  std::ostringstream progress;
  Config cfg = DefaultConfig();
  const std::vector<std::string> shas = {undecided, Sha(5), lost, flaky, gone};
  // Each probe, confirmations too, is told the manifests' size.
  const BlobSizes sizes = {{undecided, 4}, {Sha(5), 5}, {lost, 3}, {flaky, 2}};
  auto r = Sweep(b, shas, progress, cfg, pauses.sleeper(), sizes);
  ASSERT_TRUE(r);
  EXPECT_EQ(b.sizes, (std::map<std::string, int64_t>{{undecided, 4}, {Sha(5), 5}, {lost, 3}, {flaky, 2}, {gone, -1}}));
  std::vector<std::string> present = {flaky, Sha(5)};
  std::sort(present.begin(), present.end());
  EXPECT_EQ(r->present, present);
  std::vector<std::string> missing = {gone, lost};
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(r->missing, missing);
  EXPECT_EQ(r->unconfirmed, std::vector<std::string>{undecided});
  EXPECT_EQ(progress.str(), "probed 5/5\n");
  // Confirmation pauses i seconds after attempt i, none after the last:
  // flaky (1 s), lost (none), undecided (1 s, 2 s), in digest order.
  std::vector<std::string> order = {flaky, lost, undecided};
  std::sort(order.begin(), order.end());
  std::vector<int64_t> want;
  for (const auto& sha : order) {
    if (sha == flaky) want.push_back(kSecond);
    if (sha == undecided) want.insert(want.end(), {kSecond, 2 * kSecond});
  }
  EXPECT_EQ(pauses.seen, want);

  // Another order gives the same lists.
  Scripted again;
  again.answers = {{gone, {{ProbeMissing, false, std::nullopt}}}};
  std::vector<std::string> reversed(shas.rbegin(), shas.rend());
  auto r1 = Sweep(again, shas, progress, cfg, pauses.sleeper());
  // The turn counts carry over from the first sweep, but a list of one answer gives the same reply
  // on any turn.
  again.answers = {{gone, {{ProbeMissing, false, std::nullopt}}}};
  auto r2 = Sweep(again, reversed, progress, cfg, pauses.sleeper());
  EXPECT_EQ(r1->present, r2->present);
  EXPECT_EQ(r1->missing, r2->missing);
}

TEST(Sweep, ConfirmLimitAndWorkers) {
  // Confirmation is skipped only when the undecided digests outnumber a positive limit: 201
  // against 200 skips it, 200 against 200 does not. A limit of 0 or below means none.
  for (const auto& [undecided, confirm_max, confirms] :
       std::vector<std::tuple<int, int64_t, bool>>{{201, 200, false}, {200, 200, true}, {250, 0, true}, {3, -1, true}}) {
    Scripted b;
    std::vector<std::string> shas;
    for (int i = 0; i < undecided; ++i) {
      shas.push_back(Sha(i));
      b.answers[Sha(i)] = {kUnknown};
    }
    Config cfg = DefaultConfig();
    cfg.ConfirmMax = confirm_max;
    cfg.ConfirmRetries = 0;  // one attempt each
    testing::Pauses pauses;
    std::ostringstream progress;
    auto r = Sweep(b, shas, progress, cfg, pauses.sleeper());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->unconfirmed.size(), static_cast<size_t>(undecided));
    // One probe each in the first pass, and one more each if confirmation runs.
    EXPECT_EQ(b.probes, confirms ? 2 * undecided : undecided) << undecided << " undecided, max " << confirm_max;
    // A sweep that skips confirmation prints no final progress line either.
    EXPECT_EQ(progress.str(), confirms ? base::Sprintf("probed %d/%d\n", undecided, undecided) : "");
    EXPECT_TRUE(pauses.seen.empty());
  }
  // Worker counts: none or negative run one; a huge one is capped.
  for (int64_t jobs : {int64_t{0}, int64_t{-5}, int64_t{1000000}}) {
    Scripted b;
    std::vector<std::string> shas;
    for (int i = 0; i < 300; ++i) shas.push_back(Sha(i));
    Config cfg = DefaultConfig();
    cfg.ProbeJobs = jobs;
    std::ostringstream progress;
    auto r = Sweep(b, shas, progress, cfg);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->present.size(), 300u);
  }
}

TEST(Sweep, FailuresWithoutTheTransientFlag) {
  static const base::Error kDenied = base::Error::New("stat x: permission denied");
  Scripted b;
  const std::string bad = Sha(7);
  // The error without the transient flag decides here; the state beside it does not make the
  // digest count as missing.
  b.answers[bad] = {{ProbeMissing, false, kDenied}};
  b.answers[Sha(8)] = {{ProbeUnknown, true, base::Error::New("timeout")}};  // transient: undecided
  std::ostringstream progress;
  auto r = Sweep(b, {Sha(8), bad, Sha(9)}, progress, DefaultConfig());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "probe " + bad + ": stat x: permission denied");
  EXPECT_TRUE(r.error().Is(kDenied));
  // Three probes for three digests also show that the failure came before any confirmation of the
  // undecided one.
  EXPECT_EQ(b.probes, 3);  // every digest is still probed

  // During confirmation such an error ends the sweep.
  Scripted c;
  // The first pass leaves the digest undecided, so the error turns up on the first confirmation
  // attempt and is prefixed with "confirm" instead of "probe".
  c.answers[bad] = {kUnknown, {ProbeMissing, false, kDenied}};
  testing::Pauses pauses;
  auto cr = Sweep(c, {bad}, progress, DefaultConfig(), pauses.sleeper());
  ASSERT_FALSE(cr);
  EXPECT_EQ(cr.error().text(), "confirm " + bad + ": stat x: permission denied");
}

}  // namespace
}  // namespace kilncraft::depot
