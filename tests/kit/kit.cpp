/*
 * Gives tests scratch files, views of file kinds and whole trees, and controlled changes to the
 * process: umask, current directory, environment, descriptor limit, user and stack size. Most
 * setup errors become gtest failures while the helper carries on, so a caller can still get an
 * empty or partial result. The guards save process-wide state when built and put it back when
 * destroyed, so nested guards must end in reverse order. LeaveDescriptors has no undo, and
 * RunAsNobody drops privileges only in a forked child.
 */
#include "kit/kit.hpp"

#include <fcntl.h>

#include <grp.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/env.hpp"
#include "base/fileio.hpp"

namespace kilncraft::testkit {

namespace {

std::string FromEnvironment(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name << " is not set: run the tests through ctest, or set it as CTest does";
    return "";
  }
  return v;
}

// Writes all of `text` to `fd`; false on a write error.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so each round resumes at `done`; an interrupted call
    // is simply repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string SourceDir() { return FromEnvironment("KILNCRAFT_SOURCE_DIR"); }

std::string ProgramPath() { return FromEnvironment("KILNCRAFT_BIN"); }

TempDir::TempDir() {
  std::error_code ec;
  const auto root = std::filesystem::temp_directory_path(ec);
  std::string tmpl = (ec ? std::filesystem::path("/tmp") : root).string() + "/kc-test-XXXXXX";
  // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& rel, const std::string& data, mode_t mode) const {
  const std::string p = (*this)(rel);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
  // Closing flushes the buffer, so a late error such as a full disk shows in the stream state
  // tested next. The chmod then sets the exact mode, whatever the umask.
  out.close();
  if (!out || ::chmod(p.c_str(), mode) != 0) ADD_FAILURE() << "cannot write " << p;
  return p;
}

std::string KindOf(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling link is still "link".
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "link";
    case S_IFIFO: return "fifo";
    case S_IFCHR: return "char device";
    case S_IFBLK: return "block device";
    case S_IFSOCK: return "socket";
    default: return "other";
  }
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  if (auto entries = base::ReadDirSorted(dir)) {
    for (const auto& e : *entries) out.push_back(e.name);
  }
  return out;
}

void MakeOddOutputs(const std::string& dir) {
  const auto at = [&dir](const char* name) { return dir + "/" + name; };
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (::mkfifo(at("fifo").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << at("fifo") << ": " << std::strerror(errno);
  // Making a character device needs privileges (CAP_MKNOD on Linux); without them this adds a test
  // failure and the remaining entries are still made.
  if (::mknod(at("device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    ADD_FAILURE() << "mknod " << at("device") << ": " << std::strerror(errno);
  }
  for (const auto& [file, mode] : {std::pair{"target", 0644}, std::pair{"private", 0600}}) {
    std::ofstream(at(file), std::ios::binary) << "old\n";
    if (::chmod(at(file).c_str(), mode) != 0) ADD_FAILURE() << "chmod " << at(file) << ": " << std::strerror(errno);
  }
  if (::mkdir(at("dir").c_str(), 0755) != 0) ADD_FAILURE() << "mkdir " << at("dir") << ": " << std::strerror(errno);
  // The targets are relative, so they resolve inside `dir`. Nothing here creates "made", which
  // leaves "dangling" without a target.
  for (const auto& [link, to] :
       {std::pair{"link", "target"}, std::pair{"dangling", "made"}, std::pair{"to-dir", "dir"}}) {
    if (::symlink(to, at(link).c_str()) != 0) ADD_FAILURE() << "symlink " << at(link) << ": " << std::strerror(errno);
  }
}

void MakeSocket(const std::string& path) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (sock < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its final NUL, which the copy below includes: with Linux's 108-byte
  // sun_path, 107 characters is the longest that fits.
  if (path.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path;
  } else {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket file, and the file outlives the descriptor closed below.
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
  }
  ::close(sock);
}

mode_t PermOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Keeps the setuid, setgid and sticky bits along with the nine permission bits.
  return st.st_mode & 07777;
}

UmaskGuard::UmaskGuard(mode_t mask) : old_(::umask(mask)) {}

UmaskGuard::~UmaskGuard() { ::umask(old_); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as "", the same as an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CurrentDir::CurrentDir(const std::string& dir) {
  std::error_code ec;
  saved_ = std::filesystem::current_path(ec).string();
  if (ec) ADD_FAILURE() << "getcwd: " << ec.message();
  if (::chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir << ": " << std::strerror(errno);
}

CurrentDir::~CurrentDir() {
  if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) {
    ADD_FAILURE() << "cannot return to " << saved_ << ": " << std::strerror(errno);
  }
}

// old_ is read through name_, since the parameter has been moved from; name_ must therefore stay
// declared before old_ in the class. No `value` means the variable is unset for the guard's
// lifetime.
EnvGuard::EnvGuard(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(base::Getenv(name_)) {
  const auto st = value ? base::Setenv(name_, *value) : base::Unsetenv(name_);
  if (!st) ADD_FAILURE() << name_ << ": " << st.error().text();
}

EnvGuard::~EnvGuard() {
  (void)(old_ ? base::Setenv(name_, *old_) : base::Unsetenv(name_));
}

void LeaveDescriptors(int spare) {
  int fd = 0;
  // Only closed descriptors use up `left`, and the loop stops at the closed one after the spare
  // ones. With 0 to 2 open and spare = 2, it passes 3 and 4 and stops at 5; a limit of 5 then
  // leaves just 3 and 4 to open.
  for (int left = spare;; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF && left-- == 0) break;
  }
  // The hard limit drops too, so an unprivileged process cannot raise it again.
  const struct rlimit limit{static_cast<rlim_t>(fd), static_cast<rlim_t>(fd)};
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The child sends the body's result through a pipe and the parent returns it. Other changes the
// body makes in memory, gtest failures included, stay in the child, so the body must report
// through its returned string.
std::string RunAsNobody(const std::function<std::string()>& body) {
  // Looked up before fork: the child only checks it.
  std::error_code ec;
  const std::string tmp = std::filesystem::temp_directory_path(ec).string();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    // Groups go first and the user last, because after giving up root the process could no longer
    // change its groups. A caller that is not root skips this and runs the body as itself.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
      WriteAll(fds[1], "cannot drop privileges to user 65534");
      _exit(3);
    }
    if (!tmp.empty() && ::access(tmp.c_str(), X_OK) != 0) {
      WriteAll(fds[1], "user " + std::to_string(::geteuid()) + " cannot enter the temporary directory " + tmp +
                           ": point TMPDIR at a directory every user can enter");
      _exit(3);
    }
    // _exit ends the child here without running exit handlers or flushing stdio buffers copied
    // from the parent, and keeps it from returning into the test program.
    _exit(WriteAll(fds[1], body()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Reading to the end before waitpid matters: a child whose result is larger than the pipe's
  // buffer blocks until someone reads. The end arrives only because the parent has closed its own
  // write end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status: exit code 3 shows as 768 on Linux, and `out` then carries the
    // child's message.
    return "unprivileged child failed (wait status " + std::to_string(status) + "): " + out;
  }
  return out;
}

void RunOnStack(size_t bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // A size the system refuses, such as one below its minimum, fails the assertion and returns
  // before the body has run.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets a pointer to the caller's `body`, which stays valid because the join below
  // waits for the thread to finish.
  const int rc = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0) << "pthread_create: " << std::strerror(rc);
  pthread_join(thread, nullptr);
}

std::map<std::string, std::string> treeSnapshot(const std::string& root) {
  std::map<std::string, std::string> seen;
  std::error_code ec;
  // An error ends the walk, so a root that cannot be opened gives an empty map.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    seen[rel] = it->is_regular_file() ? Slurp(it->path().string()) : "<dir>";
  }
  return seen;
}

// Equal trees give "". Before {a: "1", b: "2"} and after {a: "3", c: "4"} give "~a", "+c" and
// "-b", one per line.
std::string treeChanges(const std::map<std::string, std::string>& before,
                        const std::map<std::string, std::string>& after, bool emptyDirsOk) {
  std::string out;
  for (const auto& [rel, bytes] : after) {
    auto it = before.find(rel);
    const auto holdsFile = [&] {
      for (auto f = after.upper_bound(rel); f != after.end() && f->first.starts_with(rel + "/"); ++f) {
        if (f->second != "<dir>") return true;
      }
      return false;
    };
    if (it == before.end() && emptyDirsOk && bytes == "<dir>" && !holdsFile()) continue;
    if (it == before.end()) {
      out += "+" + rel + "\n";
    } else if (it->second != bytes) {
      out += "~" + rel + "\n";
    }
  }
  // Removed paths come after all added and changed ones, and emptyDirsOk does not excuse a removed
  // directory.
  for (const auto& [rel, bytes] : before) {
    if (!after.contains(rel)) out += "-" + rel + "\n";
  }
  return out;
}

}  // namespace kilncraft::testkit
