// Whether two paths name one file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace kilncraft::base {

// True when `a` and `b` lead to one existing file: the same device and
// inode, symbolic links followed. Two spellings of a path, a link and its
// target, and two hard links of one file all count; false when either path
// cannot be looked at (nothing there yet, a dangling link). A command that
// reads one file and replaces another refuses an output that is SameFile as
// what it reads, since the write would destroy its own input.
bool SameFile(const std::string& a, const std::string& b);

// Which file a path names: its device and inode.
struct FileID {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const FileID&) const = default;
};

// A file a command reads, with what it is to the command ("input", "project
// configuration"), for the refusal of an output that is this file. `id`,
// when the reader already knows it (FileInfo::id of what it opened), saves
// looking at the path again.
struct FileRead {
  std::string_view role;
  std::string path;
  std::optional<FileID> id = std::nullopt;
};

// Refuses the output a user named `output` when it is one of the files the
// command reads (SameFile: by another spelling, a path through "..", a
// link or a hard link), with "output OUTPUT is the ROLE PATH" naming the
// first; called before any work, since the write would replace what this
// run or the next one reads. Blank paths, and an output nothing stands at
// yet, pass. A file the command keeps up to date by design (a manifest it
// reads and rewrites) is none of `read`.
Status RefuseOutputRead(const std::string& output, std::span<const FileRead> read);

}  // namespace kilncraft::base
