// Deterministic input mutations for the fuzz driver: byte and word edits
// aimed at binary headers and offsets, block edits, splices, and for text
// inputs edits of JSON tokens.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace kilncraft::fuzz {

class Mutator {
 public:
  explicit Mutator(uint64_t seed) : rng_(seed) {}
  // A mutant of `input`, possibly spliced with `other`; at most `max_size` bytes.
  std::string Mutate(const std::string& input, const std::string& other, bool text, size_t max_size);
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  void mutateOnce(std::string& s, const std::string& other, bool text);
  void mutateText(std::string& s);
  uint32_t interesting32(size_t size);

  std::mt19937_64 rng_;
};

}  // namespace kilncraft::fuzz
