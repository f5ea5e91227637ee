// git as a child process, and asset creation times from the git history,
// cached per HEAD in the repository's .git directory.
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/strconv.hpp"
#include "base/text.hpp"
#include "jsonio/jsonio.hpp"
#include "pipeline/assets.hpp"
#include "project/project.hpp"

namespace kilncraft::pipeline {

using base::Errorf;
using base::Fail;
namespace fp = base::path;

bool mayBeInGitRepository(const std::string& dir, bool gitDirSet) {
  if (gitDirSet) return true;
  auto real = base::RealPath(dir);
  if (!real) return true;
  for (std::string d = *real;;) {
    if (base::Exists(fp::Join(d, ".git"))) return true;
    if (base::Exists(fp::Join(d, "HEAD")) && base::IsDir(fp::Join(d, "objects")) && base::IsDir(fp::Join(d, "refs"))) {
      return true;
    }
    std::string up = fp::Dir(d);
    if (up == d) return false;
    d = std::move(up);
  }
}

base::Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  base::Command cmd = base::GitCommand(dir, args);
  cmd.output = base::Command::CaptureCombined;
  const std::string joined = base::JoinStrings(args, " ");
  auto res = base::RunProcess(cmd);
  if (!res) return Fail(Errorf("git %s: %w: %s", joined, res.error(), ""));
  if (auto st = res->status(); !st) {
    return Fail(Errorf("git %s: %w: %s", joined, st.error(), base::TrimSpace(res->combined)));
  }
  return std::move(res->combined);
}

namespace {

// A time in whole seconds since 1970. Nanosecond times span about 292
// years either side of 1970: a commit date or cached value beyond that
// (git accepts them, and the cache is a plain file) is held at the nearest
// end instead of overflowing, so it still orders after or before the rest.
Time unixSeconds(int64_t secs) {
  constexpr int64_t kLimit = INT64_MAX / 1'000'000'000;
  return Time(std::chrono::seconds(std::clamp(secs, -kLimit, kLimit)));
}

std::string cachePathFor(const std::string& root) { return fp::Join(root, ".git", "asset-creation-times.json"); }

base::Result<std::string> assetsDirRel(const project::Project& proj) {
  const std::string assets = proj.AssetsDir();
  if (assets.empty()) return std::string();
  auto rel = fp::Rel(proj.Root, assets);
  if (!rel) return Fail(Errorf("resolve assets dir relative path: %w", rel.error()));
  return fp::ToSlash(*rel);
}

// git writes names with unusual bytes C-quoted ("\"t\\303\\251.tga\""); the
// history must still match the inventory's names.
std::string unquoteGitPath(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::string(s);
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char c = s[++i];
    switch (c) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      default:
        if (c >= '0' && c <= '3' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7') {
          out.push_back(static_cast<char>(((c - '0') << 6) | ((s[i + 1] - '0') << 3) | (s[i + 2] - '0')));
          i += 2;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// The cache file read as JSON.
base::Status readCacheJSON(std::string_view data, std::string& head, std::map<std::string, Time>& times) {
  auto doc = jsonio::Parse(data);
  if (!doc) return Fail(doc.error());
  if (!doc->is_null()) {
    if (!doc->is_object()) return Fail(jsonio::TypeError(jsonio::KindWord(*doc), "pipeline.creationTimeCache"));
    if (const auto* v = jsonio::Member(*doc, "head"); v) {
      if (auto st = jsonio::GetString(*v, head, "creationTimeCache.head"); !st) return Fail(st.error());
    }
    if (const auto* v = jsonio::Member(*doc, "times"); v && !v->is_null()) {
      if (!v->is_object()) {
        return Fail(jsonio::TypeError(jsonio::KindWord(*v), "map[string]int64", "creationTimeCache.times"));
      }
      for (const auto& [k, t] : v->items()) {
        int64_t secs = 0;
        if (auto st = jsonio::GetInt64(t, secs, "creationTimeCache.times"); !st) return Fail(st.error());
        times[k] = unixSeconds(secs);
      }
    }
  }
  return {};
}

// Reads the cache in the exact form saveCreationTimeCache writes (compact,
// plain ASCII names, integer times, no name twice) without building a JSON
// tree: a large project's cache holds one entry per asset. False for any
// other text, which the JSON reader then takes, with its own verdict.
bool readWrittenCache(std::string_view s, std::string& head, std::map<std::string, Time>& times) {
  const auto eat = [&s](std::string_view literal) {
    if (!s.starts_with(literal)) return false;
    s.remove_prefix(literal.size());
    return true;
  };
  // The rest of a string whose opening quote is eaten, when it needs no
  // unescaping or repair.
  const auto plainString = [&s](std::string_view& out) {
    const size_t end = s.find('"');
    if (end == std::string_view::npos) return false;
    out = s.substr(0, end);
    if (!std::all_of(out.begin(), out.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; })) return false;
    s.remove_prefix(end + 1);
    return true;
  };
  // An integer literal as JSON writes it: -?(0|[1-9][0-9]*), within int64.
  const auto integer = [&s](int64_t& out) {
    const size_t digits = s.starts_with('-') ? 1 : 0;
    if (s.size() <= digits || s[digits] < '0' || s[digits] > '9') return false;
    if (s[digits] == '0' && s.size() > digits + 1 && s[digits + 1] >= '0' && s[digits + 1] <= '9') return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    if (r.ec != std::errc()) return false;
    s.remove_prefix(static_cast<size_t>(r.ptr - s.data()));
    return !s.empty() && (s[0] == ',' || s[0] == '}');
  };
  std::string_view headText;
  if (!eat("{\"head\":\"") || !plainString(headText) || !eat(",\"times\":{")) return false;
  std::map<std::string, Time> out;
  if (!eat("}")) {
    for (;;) {
      std::string_view key;
      int64_t secs = 0;
      if (!eat("\"") || !plainString(key) || !eat(":") || !integer(secs)) return false;
      const size_t before = out.size();
      out.emplace_hint(out.end(), key, unixSeconds(secs));
      if (out.size() == before) return false;
      if (eat(",")) continue;
      if (eat("}")) break;
      return false;
    }
  }
  if (!eat("}") || !s.empty()) return false;
  head = headText;
  times = std::move(out);
  return true;
}

}  // namespace

base::Result<std::map<std::string, Time>> loadCreationTimeCache(const std::string& cachePath,
                                                                const std::string& root) {
  auto data = base::ReadFile(cachePath);
  if (!data) return Fail(data.error());
  std::string head;
  std::map<std::string, Time> times;
  if (!readWrittenCache(*data, head, times)) {
    auto read = readCacheJSON(*data, head, times);
    if (!read) return Fail(read.error());
  }
  auto current = gitOutput(root, {"rev-parse", "HEAD"});
  if (!current) return Fail(current.error());
  if (base::TrimSpace(*current) != head) return Fail(base::Error::New("cache stale"));
  return times;
}

base::Status saveCreationTimeCache(const std::string& cachePath, const std::string& root,
                                   const std::map<std::string, Time>& times) {
  auto head = gitOutput(root, {"rev-parse", "HEAD"});
  if (!head) return Fail(head.error());
  std::string out;
  jsonio::Writer w(out, 0);
  w.BeginObject();
  w.Key("head");
  w.String(base::TrimSpace(*head));
  w.Key("times");
  w.BeginObject();
  for (const auto& [path, t] : times) {
    w.Key(path);
    w.Int(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
  }
  w.EndObject();
  w.EndObject();
  return base::WriteFile(cachePath, out, 0644);
}

base::Result<std::map<std::string, Time>> collectGitAssetCreationTimes(const project::Project& proj) {
  std::map<std::string, Time> times;
  if (proj.Inventory.AssetFiles.empty()) return times;
  auto relAssets = assetsDirRel(proj);
  if (!relAssets) return Fail(relAssets.error());

  // Outside a repository there is no history (and no cache) to ask.
  if (!mayBeInGitRepository(proj.Root, proj.Settings.GitDirSet)) return times;
  const std::string cachePath = cachePathFor(proj.Root);
  if (auto cached = loadCreationTimeCache(cachePath, proj.Root); cached) return std::move(*cached);

  auto log = gitOutput(proj.Root, {"log", "--diff-filter=A", "--format=%ct", "--name-only", "--", *relAssets});
  if (!log) return times;

  std::unordered_set<std::string> wanted;
  wanted.reserve(proj.Inventory.AssetFiles.size());
  for (const auto& rel : proj.Inventory.AssetFiles) wanted.insert(fp::ToSlash(fp::Join(*relAssets, rel)));

  std::optional<int64_t> commitTime;
  size_t found = 0;
  std::string_view text = *log;
  while (!text.empty() && found < wanted.size()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view line = base::TrimSpace(raw);
    if (line.empty()) continue;
    if (auto secs = base::ParseInt(line, 10, 64); secs) {
      commitTime = *secs;
      continue;
    }
    if (!commitTime) continue;
    std::string path = unquoteGitPath(line);
    if (!wanted.contains(path) || times.contains(path)) continue;
    times.emplace(std::move(path), unixSeconds(*commitTime));
    ++found;
  }
  (void)saveCreationTimeCache(cachePath, proj.Root, times);
  return times;
}

}  // namespace kilncraft::pipeline
