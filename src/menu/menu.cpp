#include "menu/menu.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "base/cancel.hpp"
#include "base/format.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kilncraft::menu {

namespace {

// One line of input; a read error or end of input keeps what was read. On
// a terminal the line is waited for alongside the cancellation, so that a
// signal landing just before the read still ends the wait (a terminal hands
// over one line a read: none waits in the stream's buffer meanwhile).
std::string readLine(std::istream& r) {
  std::string line;
  if (&r == &std::cin && ::isatty(STDIN_FILENO) == 1 && !base::WaitReadableUnlessCancelled(STDIN_FILENO)) {
    return line;
  }
  std::getline(r, line);
  return line;
}

}  // namespace

base::Result<std::optional<std::vector<std::string>>> Select(std::ostream& w, std::istream& r,
                                                             const std::vector<Item>& items) {
  if (items.empty()) return base::Fail("no commands available");

  std::string out = base::Sprintf("%s%sKilncraft%s — pick a command:\n\n", kBold, kCyan, kReset);
  int width = 0;
  for (const auto& it : items) width = std::max(width, static_cast<int>(base::utf8::RuneCount(it.Label)));
  for (size_t i = 0; i < items.size(); ++i) {
    out += base::Sprintf("  %s%2d%s  %s%-*s%s  %s%s%s\n", kCyan, static_cast<int64_t>(i + 1), kReset, kBold, width,
                         items[i].Label, kReset, kDim, items[i].Desc, kReset);
  }
  out += base::Sprintf("   %sq%s  quit\n\nselection: ", kCyan, kReset);
  w << out;
  w.flush();

  std::string choice(base::TrimSpace(readLine(r)));
  // A signal at a prompt ends the menu: what a cancelled read left is no
  // answer, and no command starts.
  if (base::Cancelled()) return base::Fail(base::ErrCancelled());
  if (choice.empty() || choice == "q" || choice == "Q") return std::optional<std::vector<std::string>>();
  int64_t n = 0;  // optional sign, decimal digits
  if (base::ScanInt(choice, 10, 0, n) != base::NumFault::None || n < 1 || n > static_cast<int64_t>(items.size())) {
    return base::Fail(base::Errorf("invalid selection %q", choice));
  }
  const Item& item = items[static_cast<size_t>(n - 1)];

  out.clear();
  if (!item.Usage.empty()) out += base::Sprintf("\nusage: %s\n", item.Usage);
  if (!item.Options.empty()) {
    out += "options:\n";
    for (const auto& o : item.Options) out += base::Sprintf("  %s\n", o);
  }
  out += "\narguments (press Enter to use defaults): ";
  w << out;
  w.flush();

  const std::string extra = readLine(r);
  if (base::Cancelled()) return base::Fail(base::ErrCancelled());
  std::vector<std::string> args = item.Args;
  for (auto& word : base::Fields(extra)) args.push_back(std::move(word));
  return std::optional<std::vector<std::string>>(std::move(args));
}

}  // namespace kilncraft::menu
