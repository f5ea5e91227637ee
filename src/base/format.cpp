/*
 * Expands printf-style formats into text, and into errors that keep their causes. VSprintf and
 * VErrorf both run format, which copies literal text and gives each '%' to a formatPass; that
 * object holds the position and the next argument while it reads a directive into a Spec.
 * formatOne then picks the rendering by argument kind and verb, and pad fits most results to the
 * width. Mistakes in a format or its arguments do not throw: they show up in the output as "%!"
 * markers. Quote and ShownName stand beside this and make text fit for messages, Quote also
 * serving %q.
 */
#include "base/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.hpp"

namespace kilncraft::base {
namespace {

// What a directive asks for besides its verb. A width or prec of -1 means none was given; a width
// of -1 can never exceed a length, so pad then adds nothing. Where formatPass sets minus it clears
// zero, so the two do not meet.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
};

// Width counts runes, not bytes, so a two-byte letter in width 3 still gets two fill characters. A
// body that already fills the width goes out whole, never cut. numeric lets zero fill step behind
// a leading sign: "-3.142" in width 8 has a fill of 2 and becomes "-003.142".
void pad(std::string& out, std::string_view body, const Spec& sp, bool numeric = false) {
  const int n = static_cast<int>(utf8::RuneCount(body));
  if (sp.width <= n) {
    out.append(body);
    return;
  }
  const size_t fill = static_cast<size_t>(sp.width - n);
  if (sp.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (sp.zero) {
    // Zeros go after a sign.
    if (numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out.push_back(body[0]);
      out.append(fill, '0');
      out.append(body.substr(1));
    } else {
      out.append(fill, '0');
      out.append(body);
    }
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

// Only the quote in use is escaped: a double quote inside a single-quoted rune stays bare, and the
// reverse. Printable runes go out as they are, so the escapes below see only the rest.
void appendQuotedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (utf8::IsPrint(r)) {
    utf8::Append(out, r);
    return;
  }
  // Room for the longest escape, backslash, U and eight digits, with its terminating NUL.
  char buf[16];
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

// Surrogates and values past 0x10FFFF are no characters, so they are replaced by kRuneError before
// the quoting.
std::string quoteRune(char32_t r) {
  std::string out = "'";
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = utf8::kRuneError;
  appendQuotedRune(out, r, '\'');
  out.push_back('\'');
  return out;
}

// The space flag separates the bytes, and the sharp flag prefixes either the whole or, together
// with space, each byte. For the text "ab": %x gives 6162, "%#x" gives 0x6162, "% x" gives 61 62
// and "% #x" gives 0x61 0x62.
std::string hexOf(std::string_view data, bool upper, const Spec& sp) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* digits = upper ? up : lo;
  std::string out;
  out.reserve(data.size() * 2 + 2);
  for (size_t i = 0; i < data.size(); ++i) {
    if (sp.space && i > 0) out.push_back(' ');
    if (sp.sharp && (sp.space || i == 0)) out += upper ? "0X" : "0x";
    // Without the unsigned cast a byte from 0x80 up could be negative, and the shift would index
    // before the digit table.
    const auto b = static_cast<unsigned char>(data[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The buffer must hold 64 characters, the length of the largest value in base 2. to_chars writes
// no NUL, so the string ends at res.ptr, and its letters are lowercase, hence the pass for upper.
std::string unsignedDigits(uint64_t v, int base, bool upper) {
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, res.ptr);
  if (upper) {
    for (auto& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return s;
}

// Formats an integer given as sign + magnitude (so INT64_MIN needs no negation).
std::string formatInteger(bool negative, uint64_t mag, char verb, const Spec& sp) {
  int base = 10;
  bool upper = false;
  switch (verb) {
    case 'x': base = 16; break;
    case 'X': base = 16; upper = true; break;
    case 'o': case 'O': base = 8; break;
    case 'b': base = 2; break;
    default: break;
  }
  std::string digits = unsignedDigits(mag, base, upper);
  // A precision is a minimum count of digits: 5 with precision 3 is "005". Zero with precision 0
  // has no digits at all, which is why the octal prefix below tests for an empty string.
  if (sp.prec >= 0) {
    if (sp.prec == 0 && mag == 0) digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  std::string prefix;
  if (negative) prefix = "-";
  else if (sp.plus) prefix = "+";
  else if (sp.space) prefix = " ";
  // For 'o' the prefix is added only when the digits do not already start with 0, so zero stays
  // "0" and 8 becomes "010".
  if (sp.sharp) {
    if (verb == 'x') prefix += "0x";
    else if (verb == 'X') prefix += "0X";
    else if (verb == 'o' && (digits.empty() || digits[0] != '0')) prefix += "0";
    else if (verb == 'b') prefix += "0b";
  }
  if (verb == 'O') prefix += "0o";
  // Zero padding sits between prefix and digits, and is off with a precision.
  if (sp.zero && !sp.minus && sp.prec < 0 && sp.width > 0) {
    while (static_cast<int>(prefix.size() + digits.size()) < sp.width) digits.insert(digits.begin(), '0');
  }
  // With width 8, zero and sharp, 255 as 'x' has the prefix "0x" and the digits "ff"; the digits
  // grow to "0000ff" and the result is "0x0000ff".
  return prefix + digits;
}

// The names follow Go's spelling. They tell the kind of the Arg, not the C++ type it was built
// from: an int8_t shows as int.
std::string typeName(const Arg& a) {
  switch (a.kind()) {
    case Arg::Kind::Str: return "string";
    case Arg::Kind::Int: return "int";
    case Arg::Kind::Uint: return "uint";
    case Arg::Kind::Float: return "float64";
    case Arg::Kind::Float32: return "float32";
    case Arg::Kind::Bool: return "bool";
    case Arg::Kind::Bytes: return "[]uint8";
    case Arg::Kind::Err: return "*errors.errorString";
    case Arg::Kind::StrList: return "[]string";
    case Arg::Kind::IntList: return "[]int64";
    case Arg::Kind::Nil: return "<nil>";
  }
  return "?";
}

std::string plainValue(const Arg& a);

// Declared early because the calls form a ring: formatOne calls badVerb, that calls plainValue,
// and that calls formatOne again with 'v'. The ring ends there because each kind accepts 'v'; a
// new kind must accept it too, or a bad verb would recurse without end.
void formatOne(std::string& out, const Arg& a, char verb, const Spec& sp);

// A %d given the string hi yields "%!d(string=hi)". Callers append this directly, without padding.
std::string badVerb(const Arg& a, char verb) {
  std::string s = "%!";
  s.push_back(verb);
  s += "(" + typeName(a) + "=" + plainValue(a) + ")";
  return s;
}

std::string plainValue(const Arg& a) {
  std::string out;
  formatOne(out, a, 'v', Spec{});
  return out;
}

// bits is 32 for a Float32 argument, whose value Arg has widened to double, and tells FormatFloat
// the width it came from.
void formatFloatVerb(std::string& out, double v, int bits, char verb, const Spec& sp) {
  char f = verb;
  int prec = sp.prec;
  if (verb == 'v') { f = 'g'; prec = -1; }
  // Only the e and f forms default to six digits; 'g' and 'G' pass -1 on to FormatFloat.
  if ((f == 'e' || f == 'E' || f == 'f' || f == 'F') && prec < 0) prec = 6;
  if (f == 'F') f = 'f';
  std::string body;
  if (std::isnan(v)) {
    body = "NaN";
    if (sp.plus) body = "+NaN";
    else if (sp.space) body = " NaN";
  } else if (std::isinf(v)) {
    body = v > 0 ? (sp.plus ? "+Inf" : (sp.space ? " Inf" : "+Inf")) : "-Inf";
    if (v > 0 && !sp.plus && !sp.space) body = "+Inf";
  } else {
    body = FormatFloat(v, f, prec, bits);
    // The sign is looked up in the finished text, so a minus written by FormatFloat is never
    // joined by a plus or a space.
    if (body[0] != '-') {
      if (sp.plus) body.insert(body.begin(), '+');
      else if (sp.space) body.insert(body.begin(), ' ');
    }
  }
  Spec s2 = sp;
  // Zeros in front of a word would read as digits, so infinity in width 8 with the zero flag gets
  // four spaces before "+Inf".
  if (std::isnan(v) || std::isinf(v)) s2.zero = false;
  pad(out, body, s2, true);
}

// Only 'q' changes how elements look, and only those of a string list; other verbs give the plain
// form. The width applies to the whole bracketed text, not to each element, and an empty list is
// "[]".
void formatList(std::string& out, const Arg& a, char verb, const Spec& sp) {
  std::string body = "[";
  if (a.kind() == Arg::Kind::StrList) {
    const auto& l = *a.list();
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) body.push_back(' ');
      if (verb == 'q') body += Quote(l[i]);
      else body += l[i];
    }
  } else {
    const auto& l = *a.ilist();
    for (size_t i = 0; i < l.size(); ++i) {
      if (i) body.push_back(' ');
      body += std::to_string(l[i]);
    }
  }
  body.push_back(']');
  pad(out, body, sp);
}

void formatOne(std::string& out, const Arg& a, char verb, const Spec& sp) {
  // %T is answered before the switch on the kind, so it works for every argument, nil included.
  if (verb == 'T') {
    pad(out, typeName(a), sp);
    return;
  }
  switch (a.kind()) {
    case Arg::Kind::Nil:
      pad(out, verb == 'v' || verb == 's' ? "<nil>" : "%!" + std::string(1, verb) + "(<nil>)", sp);
      return;
    case Arg::Kind::Str:
    case Arg::Kind::Err: {
      std::string_view s = a.kind() == Arg::Kind::Str ? a.str() : std::string_view(a.err()->text());
      switch (verb) {
        case 's': case 'v': case 'w': {
          // Precision limits runes, not bytes, so a multi-byte character is not split: "%.2s" of
          // "été" keeps "ét", which is three bytes.
          if (sp.prec >= 0) {
            size_t i = 0;
            for (int n = 0; n < sp.prec && i < s.size(); ++n) i += utf8::Decode(s.substr(i)).width;
            s = s.substr(0, i);
          }
          pad(out, s, sp);
          return;
        }
        case 'q': pad(out, Quote(s), sp); return;
        case 'x': pad(out, hexOf(s, false, sp), sp); return;
        case 'X': pad(out, hexOf(s, true, sp), sp); return;
        default: out += badVerb(a, verb); return;
      }
    }
    case Arg::Kind::Bytes: {
      std::string_view s(reinterpret_cast<const char*>(a.bytes().data()), a.bytes().size());
      switch (verb) {
        case 's': pad(out, s, sp); return;
        case 'q': pad(out, Quote(s), sp); return;
        case 'x': pad(out, hexOf(s, false, sp), sp); return;
        case 'X': pad(out, hexOf(s, true, sp), sp); return;
        case 'v': case 'd': {
          std::string body = "[";
          for (size_t i = 0; i < s.size(); ++i) {
            if (i) body.push_back(' ');
            body += std::to_string(static_cast<unsigned char>(s[i]));
          }
          body.push_back(']');
          pad(out, body, sp);
          return;
        }
        default: out += badVerb(a, verb); return;
      }
    }
    case Arg::Kind::Bool:
      if (verb == 't' || verb == 'v') {
        pad(out, a.b() ? "true" : "false", sp);
      } else {
        out += badVerb(a, verb);
      }
      return;
    case Arg::Kind::Int:
    case Arg::Kind::Uint: {
      const bool neg = a.kind() == Arg::Kind::Int && a.i() < 0;
      // The magnitude is taken in unsigned arithmetic: -5 casts to 2^64 - 5, whose complement plus
      // one is 5. INT64_MIN gives 2^63, which int64_t could not hold.
      const uint64_t mag = a.kind() == Arg::Kind::Uint ? a.u()
                           : neg ? (~static_cast<uint64_t>(a.i()) + 1)
                                 : static_cast<uint64_t>(a.i());
      switch (verb) {
        case 'd': case 'v': case 'x': case 'X': case 'o': case 'O': case 'b':
          pad(out, formatInteger(neg, mag, verb == 'v' ? 'd' : verb, sp), sp, true);
          return;
        case 'c': {
          std::string s;
          // neg needs its own test because the magnitude has lost the sign: -65 would otherwise
          // print as 'A'.
          utf8::Append(s, neg || mag > 0x10FFFF ? utf8::kRuneError : static_cast<char32_t>(mag));
          pad(out, s, sp);
          return;
        }
        case 'q':
          pad(out, quoteRune(neg || mag > 0x10FFFF ? utf8::kRuneError : static_cast<char32_t>(mag)), sp);
          return;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        default:
          out += badVerb(a, verb);
          return;
      }
    }
    case Arg::Kind::Float:
    case Arg::Kind::Float32:
      switch (verb) {
        case 'v': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
          formatFloatVerb(out, a.f(), a.kind() == Arg::Kind::Float32 ? 32 : 64, verb, sp);
          return;
        default:
          out += badVerb(a, verb);
          return;
      }
    case Arg::Kind::StrList:
    case Arg::Kind::IntList:
      formatList(out, a, verb, sp);
      return;
  }
}

// Parses digits at format[i]; returns -1 when there are none.
int parseNum(std::string_view f, size_t& i) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return -1;
  int n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (n < 1000000) n = n * 10 + (f[i] - '0');
    ++i;
  }
  return n;
}

// One pass over a format: the text written so far, the position in the
// format and the next argument. A directive is read in the order it is
// written: flags, argument index, width, precision, argument index, verb.
struct formatPass {
  // f, args and wrapped come from the caller and must outlive the pass; wrapped is null when no
  // causes are wanted.
  std::string_view f;
  std::span<const Arg> args;
  std::vector<Error>* wrapped;
  std::string out;
  size_t i = 0;
  // May run past the end of args, through a large index or a '*' with no argument left, so each
  // use compares it with args.size() first.
  size_t argi = 0;
  bool reordered = false;  // an explicit index moved argi

  // Left-justifying wins over zero fill in either order, "-0" or "0-". Since this loop takes each
  // leading 0 as a flag, the width that follows starts at a nonzero digit.
  Spec flags() {
    Spec sp;
    for (; i < f.size(); ++i) {
      const char c = f[i];
      if (c == '-') { sp.minus = true; sp.zero = false; }
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == ' ') sp.space = true;
      else break;
    }
    return sp;
  }

  // "[n]": the next argument is the nth.
  void argIndex() {
    if (i < f.size() && f[i] == '[') {
      const size_t close = f.find(']', i);
      if (close != std::string_view::npos) {
        size_t j = i + 1;
        const int n = parseNum(f, j);
        // n must be at least 1, because n - 1 would otherwise wrap to a huge size_t. An index
        // beyond the arguments is accepted here and shows as MISSING in apply.
        if (j == close && n >= 1) {
          argi = static_cast<size_t>(n - 1);
          reordered = true;
        }
        i = close + 1;
      }
    }
  }

  // Digits, or "*" taking the width from an integer argument (a negative
  // one left-justifies).
  void width(Spec& sp) {
    if (i < f.size() && f[i] == '*') {
      ++i;
      if (argi < args.size() && (args[argi].kind() == Arg::Kind::Int || args[argi].kind() == Arg::Kind::Uint)) {
        int64_t w = args[argi].kind() == Arg::Kind::Int ? args[argi].i() : static_cast<int64_t>(args[argi].u());
        if (w < 0) { sp.minus = true; sp.zero = false; w = -w; }
        sp.width = static_cast<int>(w > 1000000 ? 1000000 : w);
      } else {
        out += "%!(BADWIDTH)";
      }
      // The argument counts as used even if it was no integer, so the verb takes the one after it.
      ++argi;
    } else {
      sp.width = parseNum(f, i);
    }
  }

  // "." and digits (none is 0), or ".*" taking it from an int argument.
  void precision(Spec& sp) {
    if (i >= f.size() || f[i] != '.') return;
    ++i;
    argIndex();
    if (i < f.size() && f[i] == '*') {
      ++i;
      if (argi < args.size() && args[argi].kind() == Arg::Kind::Int) {
        // A negative precision from an argument counts as none given.
        sp.prec = static_cast<int>(args[argi].i() < 0 ? -1 : args[argi].i());
      } else {
        out += "%!(BADPREC)";
      }
      ++argi;
    } else {
      sp.prec = parseNum(f, i);
      if (sp.prec < 0) sp.prec = 0;
    }
  }

  // The verb applied to the next argument.
  void apply(char verb, const Spec& sp) {
    // "%%" takes no argument, so it is handled before the test for a missing one.
    if (verb == '%') {
      out.push_back('%');
      return;
    }
    if (argi >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      return;
    }
    const Arg& a = args[argi++];
    if (verb == 'w') {
      if (a.kind() == Arg::Kind::Err) {
        // Stores a copy, since the Arg only borrows the error. Under VSprintf wrapped is null and
        // %w just writes the text.
        if (wrapped) wrapped->push_back(*a.err());
        out += a.err()->text();
      } else {
        out += badVerb(a, 'w');
      }
      return;
    }
    formatOne(out, a, verb, sp);
  }

  // One directive after its '%'; false when the format ends before a verb.
  bool directive() {
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      return false;
    }
    // The order of these calls is the grammar, and an index may stand before the width and again
    // before the verb. "%[2]*[1]d" with the arguments 7 and 4 takes the width 4 from the second,
    // goes back to the first and writes 7 after three spaces.
    Spec sp = flags();
    argIndex();
    width(sp);
    precision(sp);
    argIndex();
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      return false;
    }
    // The verb is one rune.
    const auto d = utf8::Decode(f.substr(i));
    // A verb outside ASCII does not fit a char, so it becomes '?', and 5 then shows as
    // "%!?(int=5)". i still moves by the full width of the rune, so none of its bytes leak into
    // the text.
    const char verb = d.rune < 0x80 ? static_cast<char>(d.rune) : '?';
    i += d.width;
    apply(verb, sp);
    return true;
  }

  // Arguments no directive used, unless an explicit index was given.
  void extra() {
    // After an explicit index argi no longer tells which arguments were used, so nothing is
    // reported. Otherwise the format "a" with the argument 7 gives "a%!(EXTRA int=7)".
    if (reordered || argi >= args.size()) return;
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += typeName(args[k]) + "=" + plainValue(args[k]);
    }
    out += ")";
  }
};

std::string format(std::string_view f, std::span<const Arg> args, std::vector<Error>* wrapped) {
  formatPass pass{f, args, wrapped, {}};
  std::string& out = pass.out;
  out.reserve(f.size() + 32 * args.size());
  while (pass.i < f.size()) {
    const size_t pct = f.find('%', pass.i);
    if (pct == std::string_view::npos) {
      out.append(f.substr(pass.i));
      break;
    }
    out.append(f.substr(pass.i, pct - pass.i));
    pass.i = pct + 1;
    // false means the format is used up. Unused arguments are still reported: "100%" with 5 gives
    // "100%!(NOVERB)%!(EXTRA int=5)".
    if (!pass.directive()) break;
  }
  pass.extra();
  // out is a reference to a member, so a plain return would copy the string.
  return std::move(out);
}

}  // namespace

std::string VSprintf(std::string_view f, std::span<const Arg> args) { return format(f, args, nullptr); }

// Causes are attached in the order their %w directives are met, and a %w whose argument is no
// error adds none.
Error VErrorf(std::string_view f, std::span<const Arg> args) {
  std::vector<Error> wrapped;
  std::string text = format(f, args, &wrapped);
  return Error::Wrapping(std::move(text), std::move(wrapped));
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII is copied without decoding; quotes, backslashes, control characters and bytes
    // from 0x7F up take the slower way.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    const auto d = utf8::Decode(s.substr(i));
    // A byte that is not valid UTF-8 is shown by its value, so the letter a followed by 0xFF
    // becomes "a\xff" and the result stays printable.
    if (!d.valid) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      appendQuotedRune(out, d.rune, '"');
    }
    i += d.width;
  }
  out.push_back('"');
  return out;
}

std::string ShownName(std::string_view name) {
  size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    const auto d = utf8::Decode(name.substr(i));
    // One bad character quotes the whole name, not just the rest of it. The range 0x7F to 0x9F
    // covers DEL and the C1 control characters, which are valid UTF-8 but not plain text. A name
    // with only a quote or backslash in it comes back unchanged.
    if (!d.valid || d.rune < 0x20 || (d.rune >= 0x7F && d.rune < 0xA0)) return Quote(name);
    i += d.width;
  }
  return std::string(name);
}

}  // namespace kilncraft::base
