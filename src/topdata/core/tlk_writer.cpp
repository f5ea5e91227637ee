/*
 * Encodes a list of talk table entries into one in-memory image and puts it on disk in a single
 * replacement. The writer settles the language id and the entry limit, lays down the header and a
 * zeroed entry table, then walks the entries once, appending each text at the end and filling the
 * table row that points to it. Disk work starts after the whole image is built, so bad input
 * leaves the target untouched.
 */
#include "topdata/core/tlk_writer.hpp"

#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/windows1252.hpp"
#include "topdata/core/internal/tlk_language.hpp"

namespace kilncraft::topdata {

namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kEntrySize = 40;
constexpr size_t kResRefSize = 16;

// Writes all of `data` to the open temporary file.
base::Status writeAll(int fd, const std::string& tmp, std::string_view data) {
  // write may take fewer bytes than asked, so the rest is offered again; an interrupted call wrote
  // nothing and is simply repeated.
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return base::Fail(base::Error::Sys("write", tmp, errno));
    data.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

void putU32(char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 4);
}

}  // namespace

base::Result<uint32_t> languageID(std::string_view code) {
  static constexpr std::pair<std::string_view, uint32_t> kLanguages[] = {
      {"", 0}, {"en", 0}, {"fr", 1}, {"de", 2}, {"it", 3}, {"es", 4}, {"pl", 5},
  };
  const std::string folded = base::ToLower(base::TrimSpace(code));
  for (const auto& [name, id] : kLanguages) {
    if (folded == name) return id;
  }
  return base::Fail(base::Errorf("unknown TLK language code %q", code));
}

base::AtomicOptions tlkFileOptions(std::string what) {
  base::AtomicOptions options{0666, ".tmp"};
  options.replaces_only = base::ReplacesOnlyHead(std::move(what), "TLK V3.0");
  return options;
}

base::Status writeTLKBinary(const std::string& path, const std::vector<tlkEntryData>& entries,
                            std::string_view language, const std::vector<const std::string*>* keys,
                            const base::HeldDir* in) {
  auto lang = languageID(language);
  if (!lang) return base::Fail(lang.error());
  const size_t n = entries.size();
  // Keeps the data offset within 32 bits: (4294967295 - 20) / 40 allows 107374181 entries, which
  // put the texts at 4294967260.
  if (n > (UINT32_MAX - kHeaderSize) / kEntrySize) {
    return base::Fail(base::Errorf("tlk has too many entries (%d)", n));
  }
  const size_t dataOffset = kHeaderSize + kEntrySize * n;

  // One buffer: header and entry table at their final size, the texts
  // appended behind them as they are encoded (never longer than UTF-8).
  size_t textBytes = 0;
  for (const auto& e : entries) textBytes += e.Text.size();
  std::string out;
  out.reserve(dataOffset + textBytes);
  out.append("TLK V3.0", 8);
  base::AppendU32(out, *lang);
  base::AppendU32(out, static_cast<uint32_t>(n));
  base::AppendU32(out, static_cast<uint32_t>(dataOffset));
  // The zeros also stand for the resref padding and the two variances, which the loop does not
  // write.
  out.resize(dataOffset, '\0');

  uint64_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto& e = entries[i];
    const size_t before = out.size();
    if (auto st = base::windows1252::Append(out, e.Text); !st) {
      base::Error err = base::Errorf("encode tlk text at row %d: %w", i, st.error());
      if (keys != nullptr && i < keys->size() && (*keys)[i] != nullptr) {
        err = base::Errorf("tlk key %q: %w", *(*keys)[i], err);
      }
      return base::Fail(std::move(err));
    }
    // Must precede the memcpy below, which would run into the next fields with a longer name;
    // exactly 16 bytes fill the field with no terminator.
    if (e.SoundResRef.size() > kResRefSize) {
      return base::Fail(base::Errorf("sound resref at row %d exceeds 16 characters", i));
    }
    // Measured on the encoded bytes: "é" takes two bytes in UTF-8 and one here.
    const uint64_t size = out.size() - before;
    if (offset + size > UINT32_MAX) return base::Fail("tlk string data exceeds 4 GiB");
    uint32_t flags = 0;
    if (!e.Text.empty()) flags |= 0x1;
    if (!e.SoundResRef.empty()) flags |= 0x2;
    if (e.SoundLength != 0) flags |= 0x4;
    // Taken anew for each row, as appending text may move the buffer.
    char* p = out.data() + kHeaderSize + kEntrySize * i;
    putU32(p, flags);
    std::memcpy(p + 4, e.SoundResRef.data(), e.SoundResRef.size());  // the rest stays zero
    // Relative to the start of the texts: "Hi", "" and "Yes" get offsets 0, 2, 2 and sizes 2, 0,
    // 3.
    putU32(p + 28, static_cast<uint32_t>(offset));
    putU32(p + 32, static_cast<uint32_t>(size));
    putU32(p + 36, std::bit_cast<uint32_t>(e.SoundLength));
    offset += size;
  }

  // With a held folder this function creates no parent itself.
  if (in == nullptr) {
    if (auto st = base::MkdirAll(base::path::Dir(path), 0755); !st) {
      return base::Fail(base::Errorf("create tlk output parent: %w", st.error()));
    }
  }
  const auto content = [&](int fd, const std::string& tmp) -> base::Status { return writeAll(fd, tmp, out); };
  const base::AtomicOptions options = tlkFileOptions("compiled TLK");
  auto written = in != nullptr ? in->WriteAtomic(path, content, options) : base::WriteFileAtomic(path, content, options);
  if (!written) {
    // A refusal is looked for first so that its hint reaches the user; other errors are then told
    // apart by the step that failed.
    if (auto refused = base::RefusalWithPlaceHint(written.error().error, "topdata build writes its compiled TLK",
                                                  "the topdata build folder", "topdata.compiled_tlk")) {
      return base::Fail(*refused);
    }
    if (written.error().step == base::AtomicStep::Create) {
      return base::Fail(base::Errorf("create tlk output: %w", written.error().error));
    }
    return base::Fail(written.error().error);
  }
  return {};
}

}  // namespace kilncraft::topdata
