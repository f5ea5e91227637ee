/*
 * Splits addresses into scheme, host and path, derives the Basic credential from an address, and
 * percent-escapes text. ParseAddress is strict: it wraps parseAddressParts, where a bad escape in
 * the fragment, host or path fails the parse. BasicCredential cuts the authority out by itself and
 * tolerates bad escapes. The three public escapers share one loop and differ in the bytes they
 * keep and in how a blank is written.
 */
#include <chrono>
#include <thread>

#include "base/base64.hpp"
#include "base/cancel.hpp"
#include "base/format.hpp"
#include "base/redact.hpp"
#include "base/text.hpp"
#include "httpclient/httpclient.hpp"

namespace kilncraft::httpclient {

namespace {

// The ASCII ranges are spelled out, so the locale has no say and bytes from 0x80 up do not match.
// A UTF-8 "é" is therefore escaped byte by byte, as %C3%A9.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Escapes every byte outside `keep` as %XX (upper-case hex), a blank as "+"
// when `plus` is set.
template <class Keep>
std::string Escape(std::string_view s, Keep keep, bool plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The unsigned type matters: with a signed char, a byte such as 0xC3 would shift to a negative
  // index into kHex. Here it gives 12 and 3, hence "C3".
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that isHex accepted; anything else yields a meaningless number.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-decoding; a "%" not followed by two hex digits is refused.
base::Result<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The length test comes first and guards the two reads after it. "%4" has size 2, so 0 + 2 >=
    // 2 refuses it, while "%41" passes.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
      return base::Fail(base::Errorf("invalid URL escape %q", s.substr(i, 3)));
    }
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    // Skips the two digits; the loop's own increment passes the "%".
    i += 2;
  }
  return out;
}

// The order of the cuts matters: the fragment goes first, so a "?" or ":" inside it is not taken
// for a query or a scheme. The views point into raw, and the parts are copied into the Address as
// they are decoded.
base::Result<Address> parseAddressParts(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return base::Fail("invalid control character in address");
  }
  Address u;
  std::string_view rest = raw;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment is decoded just to check its escapes; its text is dropped.
    if (auto frag = unescape(rest.substr(hash + 1)); !frag) return base::Fail(frag.error());
    rest = rest.substr(0, hash);
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A leading digit or sign means there is no scheme, and the text goes on as a relative
      // address.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail("missing protocol scheme");
      u.scheme = base::ToLower(rest.substr(0, i));
      // Changing rest inside the loop over it does no harm, because the break below leaves at
      // once.
      rest = rest.substr(i + 1);
    }
    break;
  }
  // The query is cut off without looking at its escapes.
  if (const size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("/")) {
    if (!u.scheme.empty()) return u;  // opaque, as in "mailto:x": no host, no path
    const size_t colon = rest.find(':');
    // Without a "/", find gives npos, the largest value, so the colon counts as earlier. "1a:b" is
    // refused, while "a/b:c" passes as a path.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return base::Fail("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last "@" ends the user information, so "u:p@x@h" leaves "h" as the host.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    // A port is digits after the last ":" outside an IPv6 literal.
    const size_t close = authority.rfind(']');
    // In "[::1]" the last colon lies before the "]" and belongs to the address; in "[::1]:80" it
    // lies after it and starts a port. An empty port, as in "h:", passes the digit check.
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return base::Fail(base::Errorf("invalid port %q after host", authority.substr(colon)));
      }
    }
    auto host = unescape(authority);
    if (!host) return base::Fail(host.error());
    u.host = std::move(*host);
  }
  auto path = unescape(rest);
  if (!path) return base::Fail(path.error());
  u.path = std::move(*path);
  return u;
}

}  // namespace

base::Result<Address> ParseAddress(std::string_view raw) {
  auto u = parseAddressParts(raw);
  // The address may carry a password, so it is masked before it enters the message.
  if (!u) return base::Fail(base::Errorf("parse %q: %w", base::MaskCredentials(raw), u.error()));
  return u;
}

std::string BasicCredential(std::string_view url) {
  const size_t start = url.find("://");
  if (start == std::string_view::npos) return "";
  std::string_view authority = url.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return "";
  // User name and password are decoded each on its own, as the transfer
  // library does before joining them with ":".
  const auto cut = base::Cut(authority.substr(0, at), ":");
  // Without a ":" the whole text is the user name and the password is empty: "u@h" encodes "u:".
  const std::string_view user = cut ? cut->first : authority.substr(0, at);
  const std::string_view password = cut ? cut->second : std::string_view();
  // A part with a malformed escape is used as written, so this function has no failure to report.
  const auto decoded = [](std::string_view part) {
    auto plain = unescape(part);
    return plain ? *plain : std::string(part);
  };
  return base::EncodeBase64(decoded(user) + ":" + decoded(password));
}

std::string PathEscape(std::string_view s) {
  return Escape(
      s,
      [](unsigned char c) {
        // "/" is not in the list, so "a/b" becomes "a%2Fb" and stays one segment.
        return Unreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
      },
      false);
}

std::string QueryEscape(std::string_view s) { return Escape(s, Unreserved, true); }

std::string EscapeUnreserved(std::string_view s) { return Escape(s, Unreserved, false); }

Sleeper RealSleeper() {
  return [](int64_t ns) { base::SleepUnlessCancelled(ns); };
}

}  // namespace kilncraft::httpclient
