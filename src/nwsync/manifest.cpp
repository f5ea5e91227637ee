// NSYM manifests (fixed-width entry and mapping records), their JSON
// sidecars, and where blobs lie.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

#include "base/endian.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "jsonio/decode.hpp"
#include "jsonio/parse.hpp"
#include "jsonio/writer.hpp"
#include "nwsync/nwsync.hpp"

namespace kilncraft::nwsync {

namespace {

constexpr std::string_view kManifestMagic = "NSYM";
constexpr uint32_t kManifestVersion = 3;
// Each record size must equal what writeManifest appends and what readManifest takes field by
// field: hash, size, name and type for an entry, entry index, name and type for a mapping. The
// reader divides the bytes left by these sizes to limit what it reserves.
constexpr size_t kEntryRecord = 20 + 4 + kResRefSize + 2;
constexpr size_t kMappingRecord = 4 + kResRefSize + 2;

// Reads fixed-size fields in order; a short read is "EOF" when nothing was
// left and "unexpected EOF" when part of the field was.
class FieldReader {
 public:
  explicit FieldReader(std::string_view data) : data_(data) {}
  // The returned view points into the caller's data and copies nothing, so it is valid only while
  // that data lives.
  base::Result<std::string_view> take(size_t n) {
    if (pos_ >= data_.size()) return base::Fail("EOF");
    if (data_.size() - pos_ < n) {
      // Moving to the end makes the reader stay failed: after a partial field, later calls report
      // "EOF" and never hand out the leftover bytes as a smaller field.
      pos_ = data_.size();
      return base::Fail("unexpected EOF");
    }
    std::string_view f = data_.substr(pos_, n);
    pos_ += n;
    return f;
  }
  // take never moves pos_ past the end, so this unsigned subtraction cannot wrap.
  size_t left() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Name and type close both kinds of record, so a change here alters the two record sizes alike.
void appendRecordTail(std::string& out, const std::array<char, kResRefSize>& resref, uint16_t type) {
  out.append(resref.data(), resref.size());
  base::AppendU16(out, type);
}

}  // namespace

// Changes only the bytes A to Z, whatever the locale; bytes of accented or multibyte characters
// pass through as they are.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives the fixed-width form of a name: lower case, filled up with zero bytes. A name of exactly
// kResRefSize characters fits and then has no terminating zero, so the result must be read by its
// width and not as a C string.
base::Result<std::array<char, kResRefSize>> padResRef(std::string_view resref) {
  if (resref.size() > kResRefSize) {
    return base::Fail(base::Sprintf("resref %q exceeds %d characters", resref, kResRefSize));
  }
  std::array<char, kResRefSize> out{};
  const std::string lower = asciiLower(resref);
  std::memcpy(out.data(), lower.data(), lower.size());
  return out;
}

// Undoes the padding of padResRef. Only zeros at the end are dropped, so a zero between other
// characters stays in the name, and a field of zeros alone gives an empty name.
std::string readResRef(std::string_view field) {
  size_t n = field.size();
  while (n > 0 && field[n - 1] == '\0') --n;
  return asciiLower(field.substr(0, n));
}

// Writes each distinct content once as an entry record, and every further name of that content as
// a mapping to it. With hashes A, B, A the sorted order is A, A, B: the entries are A (0) and B
// (1), and the second A becomes a mapping to 0. An empty list gives just the 16-byte header.
base::Result<std::string> writeManifest(const std::vector<Entry>& entries) {
  std::vector<const Entry*> sorted;
  sorted.reserve(entries.size());
  for (const auto& e : entries) sorted.push_back(&e);
  // Equal hashes must end up side by side, since the loop below compares an entry only with the
  // one before it. Entries equal in both hash and name, differing at most in type, keep the
  // caller's order, so the output bytes depend on that order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) {
    if (a->SHA1 != b->SHA1) return a->SHA1 < b->SHA1;
    return a->ResRef < b->ResRef;
  });
  std::string records, mappings;
  uint32_t entry_count = 0, mapping_count = 0;
  const std::array<uint8_t, 20>* prev = nullptr;
  for (const Entry* e : sorted) {
    auto resref = padResRef(e->ResRef);
    if (!resref) return base::Fail(resref.error());
    if (prev == nullptr || *prev != e->SHA1) {
      records.append(reinterpret_cast<const char*>(e->SHA1.data()), e->SHA1.size());
      base::AppendU32(records, e->Size);
      appendRecordTail(records, *resref, e->ResType);
      prev = &e->SHA1;
      ++entry_count;
    } else {
      // The entry that holds this hash is the last one written, hence the count less one. The
      // first entry of a hash never comes here, so the count is at least 1. A mapping stores no
      // size; the reader takes it from the entry.
      base::AppendU32(mappings, entry_count - 1);
      appendRecordTail(mappings, *resref, e->ResType);
      ++mapping_count;
    }
  }
  std::string out;
  // The 16 bytes are the magic and three 32-bit fields: version, entry count and mapping count.
  out.reserve(16 + records.size() + mappings.size());
  out.append(kManifestMagic);
  base::AppendU32(out, kManifestVersion);
  base::AppendU32(out, entry_count);
  base::AppendU32(out, mapping_count);
  out += records;
  out += mappings;
  return out;
}

// Returns the entries in file order, followed by the mappings expanded to full entries, so the two
// kinds can no longer be told apart.
base::Result<std::vector<Entry>> readManifest(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != kManifestMagic) {
    return base::Fail("not a manifest (invalid magic bytes)");
  }
  FieldReader r(data.substr(4));
  uint32_t header[3];
  for (uint32_t& v : header) {
    auto f = r.take(4);
    if (!f) return base::Fail(base::Errorf("truncated manifest header: %w", f.error()));
    v = base::LoadU32(f->data());
  }
  const auto [version, entry_count, mapping_count] = header;
  if (version != kManifestVersion) return base::Fail(base::Sprintf("unsupported manifest version %d", version));

  // The counts are the file's word: memory follows the bytes actually there.
  std::vector<Entry> out;
  out.reserve(std::min<size_t>(entry_count, r.left() / kEntryRecord));
  for (uint32_t i = 0; i < entry_count; ++i) {
    Entry e;
    auto sha = r.take(20);
    // Each step passes on the failure of the one before it, so the test of the last field covers
    // all four and reports the first error.
    auto size = sha ? r.take(4) : sha;
    auto resref = size ? r.take(kResRefSize) : size;
    auto type = resref ? r.take(2) : resref;
    if (!type) return base::Fail(base::Errorf("truncated entry %d: %w", i, type.error()));
    std::memcpy(e.SHA1.data(), sha->data(), 20);
    e.Size = base::LoadU32(size->data());
    e.ResRef = readResRef(*resref);
    e.ResType = base::LoadU16(type->data());
    out.push_back(std::move(e));
  }
  const size_t entries = out.size();
  out.reserve(entries + std::min<size_t>(mapping_count, r.left() / kMappingRecord));
  for (uint32_t i = 0; i < mapping_count; ++i) {
    auto index = r.take(4);
    if (!index) return base::Fail(base::Errorf("truncated mapping %d: %w", i, index.error()));
    const uint32_t at = base::LoadU32(index->data());
    // The limit is entry_count and not out.size(), because out grows as mappings are added: a
    // mapping may name an entry but never an earlier mapping.
    if (at >= entry_count) return base::Fail(base::Sprintf("mapping %d references non-existent entry %d", i, at));
    auto resref = r.take(kResRefSize);
    auto type = resref ? r.take(2) : resref;
    if (!type) return base::Fail(base::Errorf("truncated mapping %d: %w", i, type.error()));
    Entry e;
    e.SHA1 = out[at].SHA1;
    e.Size = out[at].Size;
    e.ResRef = readResRef(*resref);
    e.ResType = base::LoadU16(type->data());
    out.push_back(std::move(e));
  }
  return out;
}

std::string marshalSidecar(const Sidecar& s) {
  // Lines are gathered first because the last two are optional, and the comma depends on which
  // line turns out to be last.
  std::vector<std::string> lines;
  const auto add = [&](std::string_view key, std::string value) {
    std::string line = "  ";
    jsonio::AppendString(line, key);
    line += ": ";
    line += value;
    lines.push_back(std::move(line));
  };
  const auto text = [](std::string_view v) {
    std::string out;
    jsonio::AppendString(out, v);
    return out;
  };
  const auto num = [](int64_t v) { return std::to_string(v); };
  const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  add("version", num(s.version));
  add("sha1", text(s.sha1));
  add("hash_tree_depth", num(s.hash_tree_depth));
  add("module_name", text(s.module_name));
  add("description", text(s.description));
  add("includes_module_contents", flag(s.includes_module_contents));
  add("includes_client_contents", flag(s.includes_client_contents));
  add("total_files", num(s.total_files));
  add("total_bytes", num(s.total_bytes));
  add("on_disk_bytes", num(s.on_disk_bytes));
  add("created", num(s.created));
  add("created_with", text(s.created_with));
  if (!s.emitter_version.empty()) add("emitter_version", text(s.emitter_version));
  if (s.group_id != 0) add("group_id", num(s.group_id));
  std::string out = "{\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += i + 1 < lines.size() ? ",\n" : "\n";
  }
  out += "}\r\n";
  return out;
}

// Decodes into a local value, so on failure out holds defaults and never a half-filled sidecar. A
// JSON null counts as success and also gives defaults.
base::Status parseSidecar(std::string_view location, std::string_view data, Sidecar& out) {
  Sidecar s;
  const auto decode = [&]() -> base::Status {
    auto doc = jsonio::Parse(data);
    if (!doc) return base::Fail(doc.error());
    if (doc->is_null()) return {};
    if (!doc->is_object()) return base::Fail(jsonio::TypeError(jsonio::KindWord(*doc), "nwsync.Sidecar"));
    const auto field = [&](std::string_view key) { return jsonio::Member(*doc, key); };
    const auto get = [&](std::string_view key, auto& target) -> base::Status {
      const auto* v = field(key);
      // A missing key is no error and leaves the field at its default, which is what lets
      // marshalSidecar omit the optional ones.
      if (v == nullptr) return {};
      using T = std::remove_reference_t<decltype(target)>;
      const std::string name = "Sidecar." + std::string(key);
      // The branches cover the three field types in use; a field of another type needs a branch of
      // its own.
      if constexpr (std::is_same_v<T, std::string>) return jsonio::GetString(*v, target, name);
      if constexpr (std::is_same_v<T, bool>) return jsonio::GetBool(*v, target, name);
      if constexpr (std::is_same_v<T, int64_t>) return jsonio::GetInt64(*v, target, name);
    };
    // The braced list runs every get, in the order written, before the loop looks at the first
    // status; the error returned is therefore that of the first bad field in this order.
    for (auto st : {get("version", s.version), get("sha1", s.sha1), get("hash_tree_depth", s.hash_tree_depth),
                    get("module_name", s.module_name), get("description", s.description),
                    get("includes_module_contents", s.includes_module_contents),
                    get("includes_client_contents", s.includes_client_contents), get("total_files", s.total_files),
                    get("total_bytes", s.total_bytes), get("on_disk_bytes", s.on_disk_bytes),
                    get("created", s.created), get("created_with", s.created_with),
                    get("emitter_version", s.emitter_version), get("group_id", s.group_id)}) {
      if (!st) return st;
    }
    return {};
  };
  if (auto st = decode(); !st) {
    out = Sidecar{};
    return base::Fail(base::Errorf("%s: %w", location, st.error()));
  }
  out = std::move(s);
  return {};
}

// The first two pairs of digits become directories, so "abcdef..." lies at
// data/sha1/ab/cd/abcdef... These two levels are the hash_tree_depth of 2 that putManifestPair
// records. The hash needs at least two characters, or the second substr throws.
std::string blobKey(std::string_view sha1) {
  const std::string h(sha1);
  return base::Sprintf("data/sha1/%s/%s/%s", h.substr(0, 2), h.substr(2, 2), h);
}

std::string blobPath(std::string_view root, std::string_view sha1) {
  return base::path::Join(std::string(root), blobKey(sha1));
}

}  // namespace kilncraft::nwsync
