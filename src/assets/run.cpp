#include <algorithm>

#include "assets/assets.hpp"
#include "assets/tools.hpp"
#include "base/format.hpp"

namespace kilncraft::assets {

namespace {

std::string usageText() {
  size_t width = 0;
  for (const auto& s : kSynopses) width = std::max(width, s.name.size());
  std::string out = "usage:\n";
  for (const auto& s : kSynopses) out += base::Sprintf("  assets %-*s  %s\n", static_cast<int>(width), s.name, s.args);
  return out;
}

}  // namespace

const std::string_view kUsage = [] {
  static const std::string text = usageText();
  return std::string_view(text);
}();

int Unrouted(const std::vector<std::string>& words, std::ostream& /*out*/, std::ostream& err) {
  if (!words.empty()) err << base::Sprintf("assets: unknown subcommand %q\n\n", words.front());
  err << kUsage;
  return kExitUsage;
}

}  // namespace kilncraft::assets
