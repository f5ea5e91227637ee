/*
 * Builds error values as immutable nodes behind shared pointers, so copying an Error or wrapping
 * it as a cause shares its node instead of duplicating the chain. The factories fix a node's text,
 * causes, errno and detail once. Queries look at the node itself first and then go depth first
 * through its causes, which is how an errno or a sentinel stays findable under added context.
 */
#include "base/errors.hpp"

#include <cerrno>
#include <cstring>

namespace kilncraft::base {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, 0}));
}

Error Error::Wrapping(std::string text, std::vector<Error> causes) {
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), 0}));
}

Error Error::Sys(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 32);
  text.append(op);
  if (!path.empty()) {
    text.push_back(' ');
    text.append(path);
  }
  text.append(": ");
  text.append(ErrnoText(err));
  return Error(std::make_shared<const Node>(Node{std::move(text), {}, err}));
}

Error Error::Detailed(std::string text, std::shared_ptr<const void> detail, const std::type_info& type,
                      std::vector<Error> causes) {
  // Keeping the bare address of `type` is enough, because type_info objects last until the program
  // ends.
  return Error(std::make_shared<const Node>(Node{std::move(text), std::move(causes), 0, std::move(detail), &type}));
}

const void* Error::findDetail(const std::type_info& type) const {
  // The match is on the exact type, so asking for a base class of the stored detail finds nothing.
  // The pointer is borrowed and lives only as long as some Error holds this node.
  if (node_->detail_type != nullptr && *node_->detail_type == type) return node_->detail.get();
  for (const auto& c : node_->causes) {
    if (const void* d = c.findDetail(type)) return d;
  }
  return nullptr;
}

const std::string& Error::text() const { return node_->text; }
const std::vector<Error>& Error::causes() const { return node_->causes; }

int Error::sys_errno() const {
  if (node_->err != 0) return node_->err;
  // The first nonzero errno wins: joining an ENOENT error and then an EACCES one answers ENOENT,
  // so IsPermission is false for the pair.
  for (const auto& c : node_->causes) {
    if (int e = c.sys_errno()) return e;
  }
  return 0;
}

bool Error::Is(const Error& target) const {
  // Nodes are compared by address, so two errors made by separate New calls with equal text do not
  // match.
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

Error Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text.append(": ");
  text.append(cause.text());
  return Error::Wrapping(std::move(text), {cause});
}

Error Join(const std::vector<Error>& errs) {
  std::string text;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) text.push_back('\n');
    text.append(errs[i].text());
  }
  // An empty list still gives an error, with empty text and no causes.
  return Error::Wrapping(std::move(text), errs);
}

std::string ErrnoText(int err) {
  switch (err) {
    // The wording the rest of the toolchain (and its users' scripts) expect.
    case ENOENT: return "no such file or directory";
    case EACCES: return "permission denied";
    case EEXIST: return "file exists";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case ENOSPC: return "no space left on device";
    default: break;
  }
  std::string s = std::strerror(err);
  // Only a lone leading capital is lowered: "Invalid argument" becomes "invalid argument", while a
  // word starting with two capitals, such as an acronym, is kept.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

bool IsNotExist(const Error& e) { return e.sys_errno() == ENOENT; }
bool IsExist(const Error& e) { return e.sys_errno() == EEXIST; }
bool IsPermission(const Error& e) { int n = e.sys_errno(); return n == EACCES || n == EPERM; }

std::string_view OpenFilesLimitReason() {
  return "too few file descriptors are free under the limit on open files; raise it (ulimit -n)";
}

Error WithOpenFilesLimitHint(const Error& e) {
  // The text test keeps an error that passes through here twice from gaining a second hint; the
  // errno alone can't tell, as it stays reachable through the wrapped cause.
  if (e.sys_errno() != EMFILE || e.text().find(OpenFilesLimitReason()) != std::string::npos) return e;
  return Error::Wrapping(e.text() + "\nhint: " + std::string(OpenFilesLimitReason()), {e});
}

}  // namespace kilncraft::base
