#include "depot/output.hpp"

#include <mutex>

namespace kilncraft::depot {

void writeLine(std::ostream& os, std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  os.write(line.data(), static_cast<std::streamsize>(line.size()));
  os.flush();
}

}  // namespace kilncraft::depot
