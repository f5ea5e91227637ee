// The name of an object member in the value model (value.hpp): one pointer
// to a text kept once for the whole process, so that every member of every
// row names its column with 8 bytes instead of a 32-byte string of its own.
//
//   memberName a("Label"), b(std::string("Label"));
//   a == b;                         // true: the same text, the same pointer
//   a.str().size();                 // 5
//   std::string_view v = a;         // "Label"
//
// Names order by their bytes, exactly as the strings they stand for. The
// texts are never freed: a process holds as many as the distinct member
// names it has read, which for a compile are its column and field names and
// the keys of maps such as module entries and the TLK state.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace kilncraft::topdata {

class memberName {
 public:
  memberName() noexcept : p_(&emptyText()) {}
  memberName(std::string_view s) : p_(intern(s)) {}
  memberName(const std::string& s) : p_(intern(s)) {}
  memberName(const char* s) : p_(intern(s)) {}

  const std::string& str() const noexcept { return *p_; }
  operator const std::string&() const noexcept { return *p_; }
  operator std::string_view() const noexcept { return *p_; }

  size_t size() const noexcept { return p_->size(); }
  bool empty() const noexcept { return p_->empty(); }
  bool starts_with(std::string_view s) const noexcept { return std::string_view(*p_).starts_with(s); }

  // Equal names are the same text: one pointer compare.
  friend bool operator==(const memberName& a, const memberName& b) noexcept { return a.p_ == b.p_; }
  friend std::strong_ordering operator<=>(const memberName& a, const memberName& b) noexcept {
    if (a.p_ == b.p_) return std::strong_ordering::equal;
    return std::string_view(*a.p_) <=> std::string_view(*b.p_);
  }
  friend bool operator==(const memberName& a, std::string_view b) noexcept { return std::string_view(*a.p_) == b; }
  friend std::strong_ordering operator<=>(const memberName& a, std::string_view b) noexcept {
    return std::string_view(*a.p_) <=> b;
  }
  friend bool operator==(const memberName& a, const std::string& b) noexcept { return *a.p_ == b; }
  friend std::strong_ordering operator<=>(const memberName& a, const std::string& b) noexcept {
    return std::string_view(*a.p_) <=> std::string_view(b);
  }
  friend bool operator==(const memberName& a, const char* b) noexcept { return std::string_view(*a.p_) == b; }
  friend std::strong_ordering operator<=>(const memberName& a, const char* b) noexcept {
    return std::string_view(*a.p_) <=> std::string_view(b);
  }

 private:
  static const std::string* intern(std::string_view s);
  static const std::string& emptyText() noexcept;

  const std::string* p_;
};

}  // namespace kilncraft::topdata
