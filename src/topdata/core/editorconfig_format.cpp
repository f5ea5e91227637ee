/*
 * Finds the .editorconfig settings that apply to one file and turns them into its JSON indent,
 * newline and final-newline choices. resolveJSONFileFormatting drives it:
 * editorConfigDocumentsForPath reads and parses the files from the path's directory upwards and
 * returns them outermost first, then each section whose glob matches is laid over the result so
 * far, so a nearer file or a later section wins. A glob becomes first a tree of nodes and then a
 * flat program of states, which one pass over the text can follow without backtracking. A parse
 * error or an unreadable file on the way fails the whole resolution.
 */
#include "topdata/core/internal/editorconfig_format.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace kilncraft::topdata {

// One element of a compiled glob.
struct editorConfigGlob::Node {
  enum class Type {
    Literal,   // `text` exactly
    Star,      // "*": any text without "/"
    AnyText,   // "**" not before "/": any text, "/" included (a line feed not)
    DirStars,  // "**/": nothing, or any text ending in "/"
    One,       // "?": one character other than "/"
    Alt,       // "{a,b}": one of `alts`
    Range,     // "{1..3}": a plain decimal integer from `lo` to `hi`
  };
  // Which of the fields below count depends on the type: `text` for Literal, `alts` for Alt, `lo`
  // and `hi` (both inclusive) for Range. The other types carry nothing more.
  Type type = Type::Literal;
  std::string text;
  std::vector<std::vector<Node>> alts;
  int64_t lo = 0, hi = 0;
};

namespace {

using Node = editorConfigGlob::Node;
using Seq = std::vector<Node>;

// {0..65535} has a difference of 65535 and passes; {0..65536} is refused.
constexpr int64_t kMaxRangeSize = 65536;
// Bounds the recursion between the two translating functions, and with it that of `emit` over the
// nodes they build.
constexpr int kMaxBraceDepth = 1000;
// In bytes, without the line feed but with a carriage return before it. A line of exactly this
// length is already refused.
constexpr size_t kMaxLine = 64 * 1024;
// 1024 is still accepted, 1025 is an error.
constexpr int64_t kMaxIndentSize = 1024;

// ---- Compiling ------------------------------------------------------------

void appendLiteral(Seq& seq, std::string_view text) {
  // Merging keeps a run of plain text in one node although it arrives a byte at a time, so the
  // bytes of a multi-byte character end up together again.
  if (!seq.empty() && seq.back().type == Node::Type::Literal) {
    seq.back().text += text;
    return;
  }
  Node n;
  n.text = std::string(text);
  seq.push_back(std::move(n));
}

// The index of the "}" that closes the "{" at `open`, or npos.
size_t matchingBrace(std::string_view s, size_t open) {
  // The "{" at `open` itself raises the depth to 1, so the first return to 0 is its partner: in
  // "{a,{b,c}}" with `open` 0 the "}" at 7 only leads back to depth 1, and the one at 8 is
  // returned.
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == '{') {
      ++depth;
    } else if (s[i] == '}' && --depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Declared ahead because it and expandEditorConfigBrace call each other.
base::Status translateEditorConfigGlobSegment(std::string_view s, int depth, Seq& out);

// The bounds of a numeric range "{lo..hi}" (either order), nullopt when
// `inner` is not one, or the error of a range that is too large.
base::Result<std::optional<std::pair<int64_t, int64_t>>> editorConfigNumericRange(std::string_view inner) {
  // A bound that does not parse as an int64 makes the text no range rather than an error, so
  // {a..b} ends up as plain text between braces. Blanks around a bound are ignored.
  auto parts = base::Cut(inner, "..");
  if (!parts) return std::nullopt;
  auto a = base::ParseInt(base::TrimSpace(parts->first), 10, 64);
  auto b = base::ParseInt(base::TrimSpace(parts->second), 10, 64);
  if (!a || !b) return std::nullopt;
  // {3..1} becomes lo 1 and hi 3, the order rangeHolds relies on.
  int64_t lo = std::min(*a, *b), hi = std::max(*a, *b);
  // hi - lo may not fit int64; the unsigned difference always does.
  if (static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo) >= static_cast<uint64_t>(kMaxRangeSize)) {
    return base::Fail(base::Errorf("editorconfig numeric range {%s} is too large", inner));
  }
  return std::make_pair(lo, hi);
}

// The text between a "{" and its matching "}": alternatives, a numeric
// range, or (one plain piece) that piece between literal braces.
base::Status expandEditorConfigBrace(std::string_view inner, int depth, Seq& out) {
  // The outermost brace arrives with depth 1, so 1000 nested levels pass and the next one fails.
  if (depth > kMaxBraceDepth) return base::Fail("editorconfig pattern nests braces too deeply");
  std::vector<std::string_view> pieces;
  // Only a comma outside inner braces separates: "a,{b,c}" gives the pieces "a" and "{b,c}". The
  // braces within `inner` are balanced, since matchingBrace chose its end, so `nest` cannot fall
  // below 0.
  int nest = 0;
  size_t start = 0;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '{') {
      ++nest;
    } else if (inner[i] == '}') {
      --nest;
    } else if (inner[i] == ',' && nest == 0) {
      pieces.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  // The text after the last comma is a piece even when empty: {x,} gets an empty alternative,
  // through which the pattern goes on without consuming text.
  pieces.push_back(inner.substr(start));
  if (pieces.size() >= 2) {
    Node alt;
    alt.type = Node::Type::Alt;
    for (auto piece : pieces) {
      Seq seq;
      if (auto st = translateEditorConfigGlobSegment(piece, depth, seq); !st) return st;
      alt.alts.push_back(std::move(seq));
    }
    out.push_back(std::move(alt));
    return {};
  }
  // Two answers are unpacked here: a failed result means a range that is too large, while an empty
  // optional means no range at all and falls through to the literal braces.
  auto range = editorConfigNumericRange(inner);
  if (!range) return base::Fail(range.error());
  if (*range) {
    Node n;
    n.type = Node::Type::Range;
    n.lo = (*range)->first;
    n.hi = (*range)->second;
    out.push_back(std::move(n));
    return {};
  }
  // The piece is still translated, so wildcards work inside: {*} becomes a literal "{", a Star and
  // a literal "}".
  appendLiteral(out, "{");
  if (auto st = translateEditorConfigGlobSegment(inner, depth, out); !st) return st;
  appendLiteral(out, "}");
  return {};
}

// Appends the nodes of `s` to `out`, left to right; `depth` counts the braces around `s`.
// Appending lets the one-piece brace case continue the sequence its caller has begun.
base::Status translateEditorConfigGlobSegment(std::string_view s, int depth, Seq& out) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '*') {
      Node n;
      if (i + 1 < s.size() && s[i + 1] == '*') {
        if (i + 2 < s.size() && s[i + 2] == '/') {
          n.type = Node::Type::DirStars;
          i += 3;
        } else {
          n.type = Node::Type::AnyText;
          i += 2;
        }
      } else {
        n.type = Node::Type::Star;
        ++i;
      }
      out.push_back(std::move(n));
    } else if (c == '?') {
      Node n;
      n.type = Node::Type::One;
      out.push_back(std::move(n));
      ++i;
    } else if (c == '{') {
      size_t close = matchingBrace(s, i);
      // A "{" that is not closed stands for itself, and translation resumes right behind it.
      if (close == std::string_view::npos) {
        appendLiteral(out, "{");
        ++i;
        continue;
      }
      if (auto st = expandEditorConfigBrace(s.substr(i + 1, close - i - 1), depth + 1, out); !st) return st;
      i = close + 1;
    } else {
      appendLiteral(out, s.substr(i, 1));
      ++i;
    }
  }
  return {};
}

// ---- Matching -------------------------------------------------------------
//
// The glob becomes a small automaton whose states are followed in step over
// the text, every state at most once per position: matching costs at most
// the text's length times the pattern's size, whatever the pattern (a
// backtracking search over "*a*a*a..." grows with a power of the length).

// Whether `num` is a plain decimal integer (optional "-", no "+", no leading
// zeros, "0" not signed) from `lo` to `hi`.
bool rangeHolds(std::string_view num, int64_t lo, int64_t hi) {
  bool neg = !num.empty() && num[0] == '-';
  std::string_view digits = neg ? num.substr(1) : num;
  // The largest int64 has 19 digits, so a longer run cannot lie in the range. A 19-digit number
  // that overflows is left to ScanInt to report.
  if (digits.empty() || digits.size() > 19) return false;
  if (digits[0] == '0' && (digits.size() > 1 || neg)) return false;
  int64_t v = 0;
  if (base::ScanInt(num, 10, 64, v) != base::NumFault::None) return false;
  return v >= lo && v <= hi;
}

}  // namespace

// The flat form of a glob. States name each other by index, not by pointer, so `states` may
// reallocate while `emit` is still adding. Matching only reads the program and keeps its working
// data in locals.
struct editorConfigGlob::Program {
  struct State {
    enum class Op : uint8_t {
      Byte,     // `byte`, then `next`
      Star,     // stays on any byte but "/"; or on to `next`
      AnyText,  // stays on any byte but a line feed; or on to `next`
      DirBody,  // stays on any byte but a line feed; after a "/" also `next`
      One,      // one character other than "/", then `next`
      Split,    // on to every state of targets[first, last)
      Range,    // a plain decimal integer from `lo` to `hi`, then `next`
      Match,    // the end of the pattern
    };
    // A default state is a Match; editorConfigGlobRegexp adds one first, as the end that the paths
    // lead to.
    Op op = Op::Match;
    char byte = 0;
    uint32_t next = 0;
    uint32_t first = 0, last = 0;
    int64_t lo = 0, hi = 0;
  };
  std::vector<State> states;
  // The branch lists of the Split states, laid end to end.
  std::vector<uint32_t> targets;
  uint32_t start = 0;

  // The farthest one step moves: a sign and 20 digits of a range. A power
  // of two above it sizes the ring of pending positions.
  static constexpr size_t kWindow = 32;

  uint32_t add(State s) {
    states.push_back(s);
    return static_cast<uint32_t>(states.size() - 1);
  }

  // The states of `seq`, ending in `next`; returns its first state.
  uint32_t emit(const Seq& seq, uint32_t next) {
    using Op = State::Op;
    // Goes from back to front, because each state needs the index of the one after it. For "*.c"
    // with the Match as state 0, "c" becomes 1, "." 2 and the Star 3, and 3 is returned. An empty
    // sequence returns `next` itself.
    for (auto it = seq.rbegin(); it != seq.rend(); ++it) {
      const Node& n = *it;
      switch (n.type) {
        case Node::Type::Literal:
          for (auto c = n.text.rbegin(); c != n.text.rend(); ++c) next = add({.op = Op::Byte, .byte = *c, .next = next});
          break;
        case Node::Type::Star:
          next = add({.op = Op::Star, .next = next});
          break;
        case Node::Type::AnyText:
          next = add({.op = Op::AnyText, .next = next});
          break;
        case Node::Type::DirStars: {
          const uint32_t body = add({.op = Op::DirBody, .next = next});
          const auto first = static_cast<uint32_t>(targets.size());
          targets.push_back(next);
          targets.push_back(body);
          next = add({.op = Op::Split, .first = first, .last = first + 2});
          break;
        }
        case Node::Type::One:
          next = add({.op = Op::One, .next = next});
          break;
        case Node::Type::Alt: {
          // The starts are held back until the alternatives are emitted: a nested Alt or DirStars
          // adds targets of its own meanwhile, and the targets of one Split must lie side by side.
          std::vector<uint32_t> starts;
          starts.reserve(n.alts.size());
          for (const Seq& alt : n.alts) starts.push_back(emit(alt, next));
          const auto first = static_cast<uint32_t>(targets.size());
          targets.insert(targets.end(), starts.begin(), starts.end());
          next = add({.op = Op::Split, .first = first, .last = static_cast<uint32_t>(targets.size())});
          break;
        }
        case Node::Type::Range:
          next = add({.op = Op::Range, .next = next, .lo = n.lo, .hi = n.hi});
          break;
      }
    }
    return next;
  }

  // Follows all paths at once: states pending at a position are worked off in turn, each putting
  // its successors at the same or a later position. The answer is true only if a Match is reached
  // at the very end, so the glob must cover the whole text.
  bool matches(std::string_view text) const {
    using Op = State::Op;
    const size_t n = states.size();
    // Per ring slot: which states are pending there, as a mark per state
    // and a list.
    std::vector<uint8_t> marks(kWindow * n);
    std::array<std::vector<uint32_t>, kWindow> pending;
    size_t live = 0;  // states pending at any position
    auto put = [&](size_t pos, uint32_t s) {
      // A step reaches at most 21 bytes ahead, so two pending positions cannot share one of the 32
      // slots.
      const size_t slot = pos % kWindow;
      uint8_t& mark = marks[slot * n + s];
      // A state reached by several paths at one position is worked off once, which is what bounds
      // the cost.
      if (mark != 0) return;
      mark = 1;
      pending[slot].push_back(s);
      ++live;
    };
    put(0, start);
    // Runs one position past the last byte, with `more` false, so that stars can end there and a
    // Match can be seen. It stops early once no state is pending.
    for (size_t pos = 0; pos <= text.size() && live > 0; ++pos) {
      const size_t slot = pos % kWindow;
      std::vector<uint32_t>& here = pending[slot];
      const bool more = pos < text.size();
      const char c = more ? text[pos] : '\0';
      for (size_t k = 0; k < here.size(); ++k) {  // grows as states lead on
        // The list is indexed anew in each round and the id copied, because `put` may append to
        // this very list and move its storage.
        const uint32_t id = here[k];
        const State& s = states[id];
        switch (s.op) {
          case Op::Byte:
            if (more && c == s.byte) put(pos + 1, s.next);
            break;
          case Op::Star:
            put(pos, s.next);
            if (more && c != '/') put(pos + 1, id);
            break;
          case Op::AnyText:
            put(pos, s.next);
            if (more && c != '\n') put(pos + 1, id);
            break;
          case Op::DirBody:
            if (more && c != '\n') {
              put(pos + 1, id);
              if (c == '/') put(pos + 1, s.next);
            }
            break;
          case Op::One:
            // Steps over the whole decoded character, so "?" takes a two-byte letter as one.
            if (more && c != '/') put(pos + static_cast<size_t>(base::utf8::Decode(text.substr(pos)).width), s.next);
            break;
          case Op::Split:
            for (uint32_t t = s.first; t < s.last; ++t) put(pos, targets[t]);
            break;
          case Op::Range: {
            size_t end = pos;
            if (end < text.size() && text[end] == '-') ++end;
            const size_t digitsStart = end;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - digitsStart < 20) ++end;
            // Every length is tried, since later digits may belong to the rest of the pattern: for
            // "{1..3}0" on "10", "10" is out of range, but "1" holds and the "0" is then matched
            // as a literal.
            for (size_t len = end; len > digitsStart; --len) {
              if (rangeHolds(text.substr(pos, len - pos), s.lo, s.hi)) put(len, s.next);
            }
            break;
          }
          case Op::Match:
            if (!more) return true;
            break;
        }
      }
      // The slot next serves position pos + 32, so it must be left empty. Walking the list clears
      // just the marks that were set.
      for (uint32_t id : here) marks[slot * n + id] = 0;
      live -= here.size();
      here.clear();
    }
    return false;
  }
};

namespace {

// ---- Reading files --------------------------------------------------------

bool isNotExist(const base::Error& e) { return base::IsNotExist(e); }

}  // namespace

// A glob without a program matches nothing, not even the empty text.
bool editorConfigGlob::Matches(std::string_view text) const { return program_ != nullptr && program_->matches(text); }

// Compiles `pattern` in two stages, nodes and then states; despite the name no regular expression
// is involved. The Match state has to exist before `emit` runs, as `emit` needs the index to end
// in.
base::Result<editorConfigGlob> editorConfigGlobRegexp(std::string_view pattern) {
  if (!base::utf8::Valid(pattern)) {
    return base::Fail(base::Errorf("editorconfig pattern %q is not valid UTF-8", pattern));
  }
  Seq nodes;
  if (auto st = translateEditorConfigGlobSegment(pattern, 0, nodes); !st) return base::Fail(st.error());
  auto program = std::make_shared<editorConfigGlob::Program>();
  program->start = program->emit(nodes, program->add({}));
  editorConfigGlob g;
  g.program_ = std::move(program);
  return g;
}

base::Result<bool> editorConfigPatternMatches(std::string_view pattern, std::string_view rel) {
  std::string p(base::TrimSpace(pattern));
  // Backslashes become separators before the glob is compiled, so they cannot escape a wildcard.
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p[0] == '/') p.erase(0, 1);
  if (p.empty()) return false;
  std::string_view candidate = rel;
  // Without a "/" the pattern is held against the file name alone: for "*.json" and "a/b.json" the
  // candidate is "b.json". With one it must cover the whole relative path.
  if (p.find('/') == std::string::npos) {
    if (size_t slash = rel.rfind('/'); slash != std::string_view::npos) candidate = rel.substr(slash + 1);
  }
  auto glob = editorConfigGlobRegexp(p);
  if (!glob) return base::Fail(glob.error());
  return glob->Matches(candidate);
}

// Sections keep the order of the file, which decides who overrides whom. `Dir` is not set here;
// editorConfigDocumentsForPath fills it in.
base::Result<editorConfigDocument> parseEditorConfig(const std::string& path, std::string_view data) {
  editorConfigDocument doc;
  editorConfigSection* section = nullptr;
  size_t lineNo = 0;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    size_t end = nl == std::string_view::npos ? data.size() : nl;
    std::string_view raw = data.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    if (raw.size() >= kMaxLine) return base::Fail(base::Errorf("scan %s: line too long", path));
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = base::TrimSpace(raw);
    // Comments are recognised only at the start of a line; a "#" or ";" behind a value stays part
    // of the value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // The last "]" closes the header, so the pattern may contain brackets: "[a[1].json]" gives
      // "a[1].json".
      size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        return base::Fail(base::Errorf("%s:%d: malformed section header", path, lineNo));
      }
      doc.Sections.push_back({std::string(base::TrimSpace(line.substr(1, close - 1))), {}});
      // Taken again after each push_back, which may move the sections and leave an older pointer
      // dangling.
      section = &doc.Sections.back();
      continue;
    }
    size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) {
      return base::Fail(base::Errorf("%s:%d: expected key/value property", path, lineNo));
    }
    std::string name = base::ToLower(base::TrimSpace(line.substr(0, sep)));
    std::string value(base::TrimSpace(line.substr(sep + 1)));
    // A key repeated within a section keeps its last value. Ahead of the first section only "root"
    // counts and other keys are dropped.
    if (section) {
      section->Properties[name] = std::move(value);
    } else if (name == "root") {
      doc.Root = base::EqualFold(value, "true");
    }
  }
  return doc;
}

// Works on a copy, so an error leaves the caller's formatting as it was. A setting that is absent,
// empty or "unset" keeps the current value. Names are looked up in lower case, as
// parseEditorConfig stores them.
base::Result<jsonFileFormatting> applyEditorConfigProperties(const jsonFileFormatting& current,
                                                             const std::map<std::string, std::string>& properties) {
  auto stored = [&](const char* name) -> std::string {
    auto it = properties.find(name);
    return it == properties.end() ? std::string() : it->second;
  };
  auto folded = [](const std::string& v) { return base::ToLower(base::TrimSpace(v)); };
  jsonFileFormatting next = current;

  const std::string style = stored("indent_style");
  const std::string styleWord = folded(style);
  const bool tab = styleWord == "tab";
  if (tab) {
    next.Indent = "\t";
  } else if (styleWord != "space" && styleWord != "unset" && !styleWord.empty()) {
    return base::Fail(base::Errorf("unsupported indent_style %q", style));
  }

  const std::string size = stored("indent_size");
  const std::string sizeWord = folded(size);
  // The number is checked even when the same properties ask for tabs, but then not used: a level
  // is one tab whatever the size.
  if (!sizeWord.empty() && sizeWord != "unset" && sizeWord != "tab") {
    auto n = base::ParseInt(sizeWord, 10, 64);
    if (!n || *n <= 0) return base::Fail(base::Errorf("indent_size must be a positive integer, got %q", size));
    // Each level is written out in full: a size no editor means would only
    // exhaust memory.
    if (*n > kMaxIndentSize) {
      return base::Fail(base::Errorf("indent_size %q is larger than %d", size, kMaxIndentSize));
    }
    if (!tab) next.Indent.assign(static_cast<size_t>(*n), ' ');
  }

  const std::string eol = stored("end_of_line");
  const std::string eolWord = folded(eol);
  if (eolWord == "lf") {
    next.Newline = "\n";
  } else if (eolWord == "crlf") {
    next.Newline = "\r\n";
  } else if (eolWord == "cr") {
    next.Newline = "\r";
  } else if (eolWord != "unset" && !eolWord.empty()) {
    return base::Fail(base::Errorf("unsupported end_of_line %q", eol));
  }

  const std::string fin = stored("insert_final_newline");
  const std::string finWord = folded(fin);
  if (finWord == "true") {
    next.FinalNewline = true;
  } else if (finWord == "false") {
    next.FinalNewline = false;
  } else if (finWord != "unset" && !finWord.empty()) {
    return base::Fail(base::Errorf("insert_final_newline must be true or false, got %q", fin));
  }
  return next;
}

// Climbs from the file's directory and reverses the list at the end, so the caller can apply it in
// order with the nearest file last. A document marked as root is still included and ends the
// climb.
base::Result<std::vector<editorConfigDocument>> editorConfigDocumentsForPath(const std::string& path) {
  std::vector<editorConfigDocument> docs;
  std::string dir = base::path::Dir(path);
  for (;;) {
    std::string file = base::path::Join(dir, ".editorconfig");
    auto data = base::ReadFile(file);
    if (data) {
      auto doc = parseEditorConfig(file, *data);
      if (!doc) return base::Fail(doc.error());
      doc->Dir = dir;
      bool root = doc->Root;
      docs.push_back(std::move(*doc));
      if (root) break;
    } else if (!isNotExist(data.error())) {
      return base::Fail(base::ReadFailure(file, data.error()));
    }
    std::string parent = base::path::Dir(dir);
    // At the top, Dir gives back its own argument, which ends the climb.
    if (parent == dir) break;
    dir = std::move(parent);
  }
  std::reverse(docs.begin(), docs.end());
  return docs;
}

base::Result<jsonFileFormatting> resolveJSONFileFormatting(const std::string& path) {
  jsonFileFormatting f;
  auto docs = editorConfigDocumentsForPath(path);
  if (!docs) return base::Fail(docs.error());
  for (const auto& doc : *docs) {
    auto rel = base::path::Rel(doc.Dir, path);
    if (!rel) {
      return base::Fail(
          base::Errorf("resolve editorconfig path for %s relative to %s: %w", path, doc.Dir, rel.error()));
    }
    std::string r = *rel;
    std::replace(r.begin(), r.end(), '\\', '/');
    // A path leading out of the document's directory is not governed by it.
    if (r == ".." || r.starts_with("../")) continue;
    for (const auto& section : doc.Sections) {
      auto sectionError = [&](const base::Error& cause) {
        return base::Fail(base::Errorf("%s/.editorconfig section [%s]: %w", doc.Dir, section.Pattern, cause));
      };
      auto matched = editorConfigPatternMatches(section.Pattern, r);
      if (!matched) return sectionError(matched.error());
      if (!*matched) continue;
      auto next = applyEditorConfigProperties(f, section.Properties);
      if (!next) return sectionError(next.error());
      // The next matching section starts from this result, so it changes only the settings it
      // names.
      f = std::move(*next);
    }
  }
  return f;
}

}  // namespace kilncraft::topdata
