// Whether two paths name one file.
#pragma once

#include <string>

namespace kilncraft::base {

// True when `a` and `b` lead to one existing file: the same device and
// inode, symbolic links followed. Two spellings of a path, a link and its
// target, and two hard links of one file all count; false when either path
// cannot be looked at (nothing there yet, a dangling link). A command that
// reads one file and replaces another refuses an output that is SameFile as
// what it reads, since the write would destroy its own input.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace kilncraft::base
