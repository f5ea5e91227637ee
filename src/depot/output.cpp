/*
 * Writes lines under a lock and turns errors into printable text.
 */
#include "depot/output.hpp"

#include <mutex>

#include "base/redact.hpp"

namespace kilncraft::depot {

void writeLine(std::ostream& os, std::string_view line) {
  // One lock serves all streams, so lines for different streams take turns too.
  static std::mutex mu;
  std::lock_guard lock(mu);
  os.write(line.data(), static_cast<std::streamsize>(line.size()));
  os.flush();
}

std::string shown(const base::Error& e, const Config& cfg) {
  return base::MaskSecrets(e.text(), {cfg.ReadKey, cfg.WriteKey});
}

}  // namespace kilncraft::depot
