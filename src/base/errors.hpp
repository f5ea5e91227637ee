// Error values: a message with the causes it wraps, compared by identity.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace kilncraft::base {

// Error is a cheap, copyable, immutable error value. Its text is the full
// message ("read a.json: open a.json: no such file or directory"); its causes
// stay attached so callers can test for a known error anywhere in the chain.
class Error {
 public:
  // A new error with no cause (a sentinel when kept in a static).
  static Error New(std::string text);
  // An error whose text is `text` and which wraps `causes`.
  static Error Wrapping(std::string text, std::vector<Error> causes);
  // An operating-system error: text "<op> <path>: <errno text>", keeping the
  // errno so IsNotExist and friends can answer.
  static Error Sys(std::string_view op, std::string_view path, int err);
  // An error whose text is `text`, carrying `detail`, a typed description
  // that callers find through any wrapping with As (errors.As).
  template <class T>
  static Error WithDetail(std::string text, T detail, std::vector<Error> causes = {}) {
    return Detailed(std::move(text), std::make_shared<const T>(std::move(detail)), typeid(T), std::move(causes));
  }

  const std::string& text() const;
  const std::vector<Error>& causes() const;
  // The errno of the first system error in the chain, or 0.
  int sys_errno() const;

  // True when `target` is this error or any error it wraps (depth first).
  bool Is(const Error& target) const;
  // The detail of type T carried by this error or by the first error it
  // wraps (depth first) that carries one; null when there is none.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(findDetail(typeid(T)));
  }
  bool same(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::vector<Error> causes;
    int err = 0;
    std::shared_ptr<const void> detail;
    const std::type_info* detail_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  static Error Detailed(std::string text, std::shared_ptr<const void> detail, const std::type_info& type,
                        std::vector<Error> causes);
  const void* findDetail(const std::type_info& type) const;
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error::New(std::move(text))); }

// Wrap keeps `cause` attached under a context prefix: "<prefix>: <cause text>".
Error Wrap(std::string_view prefix, const Error& cause);

// Join returns one error whose text is the texts of `errs` one per line with
// no final line feed; it wraps all of them.
Error Join(const std::vector<Error>& errs);

// The lower-case text of an errno (strerror capitalises).
std::string ErrnoText(int err);

bool IsNotExist(const Error& e);
bool IsExist(const Error& e);
bool IsPermission(const Error& e);

// What a failure for the process's limit on open files (EMFILE) needs, the
// same wherever it struck (a file, a folder, a child that could not start):
// "too few file descriptors are free under the limit on open files; raise
// it (ulimit -n)".
std::string_view OpenFilesLimitReason();
// `e` with a line "hint: " and OpenFilesLimitReason() when it failed for
// the limit on open files and does not say so yet; otherwise `e` as it is.
Error WithOpenFilesLimitHint(const Error& e);

}  // namespace kilncraft::base
