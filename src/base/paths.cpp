#include "base/paths.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"

namespace kilncraft::base::path {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return out;
}

namespace {

// True when Clean would give `p` back unchanged; false may also mean that
// it is not known (a leading "..").
bool KnownClean(std::string_view p) {
  if (p.empty() || (p.size() > 1 && p.back() == '/')) return false;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view seg = p.substr(start, end - start);
    // An empty segment is only the root's.
    if ((seg.empty() && start != 0) || seg == "." || seg == "..") return false;
    start = end + 1;
  }
  return true;
}

template <class Parts>
std::string JoinParts(const Parts& parts) {
  size_t size = 0;
  for (const auto& p : parts) size += p.size() + 1;
  std::string joined;
  joined.reserve(size);
  bool any = false;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(p);
    any = true;
  }
  if (!any) return "";
  // Most joins are of clean parts: the result needs no second copy.
  if (KnownClean(joined)) return joined;
  return Clean(joined);
}

}  // namespace

std::string JoinList(const std::vector<std::string>& parts) { return JoinParts(parts); }

std::string JoinViews(std::initializer_list<std::string_view> parts) { return JoinParts(parts); }

Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  const std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const auto fail = [&] {
    return Fail("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  if (base_slashed != targ_slashed) return fail();
  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size();
  const size_t tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    // Elements of base are left: go up before going down.
    std::string out = "..";
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out.append("/..");
    }
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0);
    }
    return out;
  }
  return targ.substr(t0);
}

std::string Dir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Ext(std::string_view path) {
  for (size_t i = path.size(); i-- > 0 && path[i] != '/';) {
    if (path[i] == '.') return std::string(path.substr(i));
  }
  return "";
}

bool Within(std::string_view child, std::string_view parent) {
  if (child == parent || (parent == "/" && IsAbs(child))) return true;
  return child.size() > parent.size() && child.starts_with(parent) && child[parent.size()] == '/';
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string ToSlash(std::string_view path) { return std::string(path); }

std::string Slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::pair<std::string, std::string> Split(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t cut = slash == std::string_view::npos ? 0 : slash + 1;
  return {std::string(path.substr(0, cut)), std::string(path.substr(cut))};
}

const Error& ErrBadPattern() {
  static const Error err = Error::New("syntax error in pattern");
  return err;
}

namespace {

// Splits off the leading stars and the chunk up to the next star outside a
// class.
struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

Chunk ScanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;  // a trailing backslash is reported by MatchChunk
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// One (possibly escaped) code point of a character class.
bool GetEsc(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  const auto d = utf8::Decode(chunk);
  r = d.rune;
  chunk.remove_prefix(d.width);
  return d.valid && !chunk.empty();
}

struct ChunkMatch {
  bool ok;
  bool bad;  // malformed pattern
  std::string_view rest;
};

// Matches `chunk` against the start of `s`. After a mismatch it keeps reading
// the chunk so a malformed pattern is always noticed.
ChunkMatch MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const auto d = utf8::Decode(s);
          r = d.rune;
          s.remove_prefix(d.width);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (!GetEsc(chunk, lo)) return {false, true, {}};
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!GetEsc(chunk, hi)) return {false, true, {}};
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(utf8::Decode(s).width);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return {false, true, {}};
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return {false, false, {}};
  return {true, false, s};
}

}  // namespace

Result<bool> MatchChecked(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it holds a "/".
      return name.find('/') == std::string_view::npos;
    }
    const ChunkMatch m = MatchChunk(c.chunk, name);
    // The last chunk must use up the name, else a star may still match.
    if (m.ok && (m.rest.empty() || !pattern.empty())) {
      name = m.rest;
      continue;
    }
    if (m.bad) return Fail(ErrBadPattern());
    bool matched = false;
    if (c.star) {
      // Let the star swallow up to i+1 bytes, never a "/".
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        const ChunkMatch t = MatchChunk(c.chunk, name.substr(i + 1));
        if (t.ok) {
          if (pattern.empty() && !t.rest.empty()) continue;
          name = t.rest;
          matched = true;
          break;
        }
        if (t.bad) return Fail(ErrBadPattern());
      }
    }
    if (matched) continue;
    // No match: still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      const Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      if (MatchChunk(rest.chunk, "").bad) return Fail(ErrBadPattern());
    }
    return false;
  }
  return name.empty();
}

bool Match(std::string_view pattern, std::string_view name) {
  const auto r = MatchChecked(pattern, name);
  return r.has_value() && *r;
}

namespace {

// The segments of a path or pattern: backslashes count as slashes, outer
// slashes go, and the rest is split at each slash; an empty remainder is one
// empty segment. The segments view the text itself (copied only when it
// holds a backslash), and a short list lives inline: matching a path against
// a few patterns allocates nothing in the common case.
class Segments {
 public:
  explicit Segments(std::string_view text) {
    if (text.find('\\') != std::string_view::npos) {
      owned_.assign(text);
      std::replace(owned_.begin(), owned_.end(), '\\', '/');
      text = owned_;
    }
    const size_t begin = text.find_first_not_of('/');
    if (begin == std::string_view::npos) {
      push({});
      return;
    }
    const size_t end = text.find_last_not_of('/');
    const std::string_view trimmed = text.substr(begin, end - begin + 1);
    size_t start = 0;
    while (true) {
      const size_t slash = trimmed.find('/', start);
      if (slash == std::string_view::npos) {
        push(trimmed.substr(start));
        break;
      }
      push(trimmed.substr(start, slash - start));
      start = slash + 1;
    }
  }
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  size_t size() const { return size_; }
  std::string_view operator[](size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

 private:
  static constexpr size_t kInline = 16;
  void push(std::string_view seg) {
    if (size_ < kInline) {
      inline_[size_] = seg;
    } else {
      more_.push_back(seg);
    }
    ++size_;
  }
  std::string owned_;
  std::array<std::string_view, kInline> inline_{};
  std::vector<std::string_view> more_;
  size_t size_ = 0;
};

bool matchSegments(const Segments& path, const Segments& pattern) {
  const size_t np = pattern.size(), ns = path.size();
  bool globstar = false;
  for (size_t i = 0; i < np && !globstar; ++i) globstar = pattern[i] == "**";
  if (!globstar) {
    // Segment for segment.
    if (np != ns) return false;
    for (size_t i = 0; i < np; ++i) {
      if (!Match(pattern[i], path[i])) return false;
    }
    return true;
  }
  // ok[i][j]: pattern[i:] matches path[j:]. Filled from the end, so runs of
  // "**" cost polynomial time instead of backtracking exponentially.
  const size_t width = ns + 1;
  std::array<char, 256> small{};
  std::vector<char> big;
  char* ok = small.data();
  if ((np + 1) * width > small.size()) {
    big.assign((np + 1) * width, 0);
    ok = big.data();
  }
  const auto at = [&](size_t i, size_t j) -> char& { return ok[i * width + j]; };
  at(np, ns) = 1;
  for (size_t i = np; i-- > 0;) {
    const bool star = pattern[i] == "**";
    for (size_t j = ns + 1; j-- > 0;) {
      if (star) {
        // Zero segments, or one segment and the same "**" again.
        at(i, j) = at(i + 1, j) || (j < ns && at(i, j + 1));
      } else {
        at(i, j) = j < ns && at(i + 1, j + 1) && Match(pattern[i], path[j]);
      }
    }
  }
  return at(0, 0) != 0;
}

}  // namespace

bool MatchPathPattern(std::string_view path, std::string_view pattern) {
  return matchSegments(Segments(path), Segments(pattern));
}

bool MatchesAnyPattern(std::string_view path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  const Segments segments(path);
  for (const auto& p : patterns) {
    if (matchSegments(segments, Segments(p))) return true;
  }
  return false;
}

}  // namespace kilncraft::base::path
