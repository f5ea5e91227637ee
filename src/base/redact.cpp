#include "base/redact.hpp"

#include <array>

namespace kilncraft::base {

namespace {

constexpr std::string_view kMasked = "<set>";
// MaskSecrets leaves shorter values alone.
constexpr size_t kShortestSecret = 4;

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// A character no URL holds: the URL before it ends there.
bool endsURL(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f || c == '"' || c == '<' || c == '>';
}

// Whether a scheme stands right before the "://" at `i`: the scheme
// characters before it include a letter (the scheme starts at the first).
bool schemeBefore(std::string_view s, size_t i) {
  while (i > 0 && isSchemeChar(s[i - 1])) {
    if (isLetter(s[--i])) return true;
  }
  return false;
}

bool isSecretParameter(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNames = {"token", "access_token", "password", "key", "secret"};
  for (std::string_view secret : kNames) {
    if (name.size() != secret.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == secret[i];
    }
    if (same) return true;
  }
  return false;
}

// The end of the user information a URL's authority starting at `i` may
// hold: the authority ends at the first "/", "?" or "#", but a password may
// hold white space, quotes and any other character a careless address
// carries, so only a line break, '<', '>', a control character other than a
// tab, or a '"' that no backslash escapes ends it too (the quote that
// closes a quoted address).
size_t userInfoScanEnd(std::string_view s, size_t i) {
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '?' || c == '#' || c == '<' || c == '>') break;
    if ((u < 0x20 && c != '\t') || u == 0x7f) break;
    if (c == '"' && (i == 0 || s[i - 1] != '\\')) break;
  }
  return i;
}

// The first position from `i` on holding a character of `stops` or one that
// ends a URL.
size_t scanTo(std::string_view s, size_t i, std::string_view stops) {
  while (i < s.size() && !endsURL(s[i]) && stops.find(s[i]) == std::string_view::npos) ++i;
  return i;
}

}  // namespace

std::string MaskCredentials(std::string_view s, UserInfoMask userinfo_mask) {
  std::string out;
  out.reserve(s.size());
  bool in_url = false;    // inside a URL
  bool in_query = false;  // inside its query
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (endsURL(c)) {
      in_url = in_query = false;
    } else if (c == ':' && s.substr(i, 3) == "://" && schemeBefore(s, i)) {
      // A URL's authority: mask its user information, keep the rest.
      out += "://";
      i += 3;
      in_url = true;
      in_query = false;
      // The user information ends at the last "@" before the host,
      // whatever the characters before it.
      const std::string_view authority = s.substr(i, userInfoScanEnd(s, i) - i);
      const size_t at = authority.rfind('@');
      if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        const size_t colon = userinfo.find(':');
        if (userinfo_mask == UserInfoMask::Whole) {
          if (!userinfo.empty()) out += kMasked;
        } else if (colon != std::string_view::npos) {
          out += userinfo.substr(0, colon + 1);
          out += kMasked;
        } else if (!userinfo.empty()) {
          out += kMasked;
        }
        i += at;
      }
      continue;
    } else if (in_url && (c == '?' || (c == '&' && in_query))) {
      // A query parameter: mask the value of a secret one.
      in_query = true;
      out += c;
      ++i;
      const size_t eq = scanTo(s, i, "=&#?");
      if (eq < s.size() && s[eq] == '=' && isSecretParameter(s.substr(i, eq - i))) {
        const size_t end = scanTo(s, eq + 1, "&#");
        out += s.substr(i, eq + 1 - i);
        if (end > eq + 1) out += kMasked;
        i = end;
      }
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string MaskSecrets(std::string_view text, std::initializer_list<std::string_view> secrets,
                        UserInfoMask userinfo_mask) {
  std::string out(text);
  for (std::string_view secret : secrets) {
    if (secret.size() < kShortestSecret) continue;
    std::string next;
    size_t from = 0;
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, from)) {
      next.append(out, from, at - from);
      next += kMasked;
      from = at + secret.size();
    }
    if (from == 0) continue;
    next.append(out, from, std::string::npos);
    out = std::move(next);
  }
  return MaskCredentials(out, userinfo_mask);
}

Error MaskError(const Error& err, std::initializer_list<std::string_view> secrets) {
  std::string shown = MaskSecrets(err.text(), secrets);
  if (shown == err.text()) return err;
  return Error::Wrapping(std::move(shown), {err});
}

}  // namespace kilncraft::base
