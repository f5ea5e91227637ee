// Printf-style formatting with the placeholders the toolchain's messages use:
// %s %q %v %d %t %T %w %x %X %o %b %c %e %f %g %%, flags "-+# 0", widths
// (also "*"), precisions and argument indexes ("%[1]s").
//
//   Sprintf("read %s: %w", path, err)      -> text
//   Errorf("read %s: %w", path, err)       -> Error wrapping err
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.hpp"
#include "base/strconv.hpp"

namespace kilncraft::base {

// One formatting argument. Built implicitly from the usual value types; it
// only borrows what it refers to, so use it within one call.
class Arg {
 public:
  enum class Kind { Str, Int, Uint, Float, Float32, Bool, Bytes, Err, StrList, IntList, Nil };

  Arg(std::string_view s) : kind_(Kind::Str), s_(s) {}
  Arg(const std::string& s) : kind_(Kind::Str), s_(s) {}
  Arg(const char* s) : kind_(Kind::Str), s_(s) {}
  // A text class of another package that converts to a view of its text.
  template <class T>
    requires(std::is_class_v<T> && std::is_convertible_v<const T&, std::string_view> &&
             !std::same_as<T, std::string> && !std::same_as<T, std::string_view>)
  Arg(const T& s) : kind_(Kind::Str), s_(static_cast<std::string_view>(s)) {}
  Arg(char c) = delete;  // ambiguous: pass a string or an integer
  Arg(bool b) : kind_(Kind::Bool), b_(b) {}
  template <std::signed_integral T>
  Arg(T v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Arg(T v) : kind_(Kind::Uint), u_(static_cast<uint64_t>(v)) {}
  Arg(double v) : kind_(Kind::Float), f_(v) {}
  Arg(float v) : kind_(Kind::Float32), f_(v) {}
  Arg(const Error& e) : kind_(Kind::Err), e_(&e) {}
  Arg(std::span<const uint8_t> b) : kind_(Kind::Bytes), bytes_(b) {}
  Arg(const std::vector<uint8_t>& b) : kind_(Kind::Bytes), bytes_(b) {}
  Arg(const std::vector<std::string>& l) : kind_(Kind::StrList), list_(&l) {}
  Arg(const std::vector<int64_t>& l) : kind_(Kind::IntList), ilist_(&l) {}
  Arg(std::nullptr_t) : kind_(Kind::Nil) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return s_; }
  int64_t i() const { return i_; }
  uint64_t u() const { return u_; }
  double f() const { return f_; }
  bool b() const { return b_; }
  const Error* err() const { return e_; }
  std::span<const uint8_t> bytes() const { return bytes_; }
  const std::vector<std::string>* list() const { return list_; }
  const std::vector<int64_t>* ilist() const { return ilist_; }

 private:
  Kind kind_;
  std::string_view s_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  bool b_ = false;
  const Error* e_ = nullptr;
  std::span<const uint8_t> bytes_;
  const std::vector<std::string>* list_ = nullptr;
  const std::vector<int64_t>* ilist_ = nullptr;
};

std::string VSprintf(std::string_view format, std::span<const Arg> args);
Error VErrorf(std::string_view format, std::span<const Arg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(nullptr)};
  return VSprintf(format, std::span<const Arg>(list, sizeof...(A)));
}

// Errorf formats like Sprintf; every %w argument stays attached as a cause.
template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  const Arg list[] = {Arg(args)..., Arg(nullptr)};
  return VErrorf(format, std::span<const Arg>(list, sizeof...(A)));
}

// %q: a double-quoted string with backslash escapes (\n, \t, \x.., \u....).
std::string Quote(std::string_view s);

// A file name as a message shows it: as it is when it prints as plain text
// (valid UTF-8 without a control character), else Quote of it, so that a
// newline in a name cannot split the message and no raw byte goes out.
std::string ShownName(std::string_view name);

}  // namespace kilncraft::base
