#include <chrono>
#include <thread>

#include "httpclient/httpclient.hpp"

namespace kilncraft::httpclient {

namespace {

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

}  // namespace

std::string PathEscape(std::string_view s) {
  return Escape(
      s,
      [](unsigned char c) {
        return Unreserved(c) || std::string_view("$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
      },
      false);
}

std::string QueryEscape(std::string_view s) { return Escape(s, Unreserved, true); }

Sleeper RealSleeper() {
  return [](int64_t ns) {
    if (ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
  };
}

}  // namespace kilncraft::httpclient
