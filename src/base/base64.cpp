#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "base/format.hpp"

namespace kilncraft::base {
namespace {

// Input bytes per EVP call: a multiple of 3 so that no padding appears
// before the end, and well inside the int that EVP takes.
constexpr size_t kEncodeChunk = 3 * 16384;

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isNewline(char c) { return c == '\n' || c == '\r'; }

Error corrupt(size_t at) { return Errorf("illegal base64 data at input byte %d", at); }

}  // namespace

void AppendBase64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4 + 1);  // EVP writes a final NUL
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  for (size_t i = 0; i < bytes.size(); i += kEncodeChunk) {
    const size_t n = std::min(kEncodeChunk, bytes.size() - i);
    dst += EVP_EncodeBlock(dst, reinterpret_cast<const unsigned char*>(bytes.data() + i), static_cast<int>(n));
  }
  out.resize(out.size() - 1);
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

Result<std::string> DecodeBase64(std::string_view src) {
  // Validation by quanta of four symbols, with the documented error
  // offsets; the symbols (without line breaks) are then decoded by EVP,
  // which neither checks padding nor drops the bytes that padding stands for.
  std::string clean;
  clean.reserve(src.size());
  size_t padding = 0;
  size_t si = 0;
  while (si < src.size()) {
    int j = 0;
    for (; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) break;
        return Fail(corrupt(si - static_cast<size_t>(j)));
      }
      const char in = src[si++];
      if (inAlphabet(in)) {
        clean.push_back(in);
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      if (in != '=') return Fail(corrupt(si - 1));
      // Padding ends the data.
      if (j < 2) return Fail(corrupt(si - 1));
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return Fail(corrupt(src.size()));
        if (src[si] != '=') return Fail(corrupt(si - 1));
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) return Fail(corrupt(si));
      padding = static_cast<size_t>(4 - j);
      clean.append(padding, 'A');
      j = 4;
      break;
    }
    if (j == 0) break;
  }

  std::string out(clean.size() / 4 * 3, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  size_t written = 0;
  // 4 symbols per 3 bytes: chunk the input on a multiple of 4.
  constexpr size_t kDecodeChunk = kEncodeChunk / 3 * 4;
  for (size_t i = 0; i < clean.size(); i += kDecodeChunk) {
    const size_t n = std::min(kDecodeChunk, clean.size() - i);
    const int got = EVP_DecodeBlock(dst + written, reinterpret_cast<const unsigned char*>(clean.data() + i),
                                    static_cast<int>(n));
    if (got < 0) return Fail(corrupt(0));  // cannot happen after the validation
    written += static_cast<size_t>(got);
  }
  out.resize(written - padding);
  return out;
}

}  // namespace kilncraft::base
