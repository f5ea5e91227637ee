// Generated GFF documents for round-trip tests, fuzz seeds and benchmarks:
// every field type, nested structs and lists, reproducible from a seed.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "gff/types.hpp"

namespace kilncraft::gff::testing {

// max_text does not apply to labels and ResRefs, which are held to 16 bytes because the writer
// refuses longer ones.
struct GenOptions {
  int max_depth = 4;       // struct nesting below the root
  int max_fields = 8;      // fields per struct
  int max_list = 4;        // elements per list
  int max_text = 24;       // bytes per text value
  bool json_safe = true;   // only valid UTF-8 text and finite floats
};

// MakeStruct, MakeField and MakeValue call one another to build the tree, and depth grows only
// where MakeValue enters a struct or a list element. Every choice draws from the same engine, so
// adding, removing or reordering a draw changes everything generated after it for a given seed.
class DocGen {
 public:
  explicit DocGen(uint64_t seed, GenOptions opt = {}) : rng_(seed), opt_(opt) {}

  // The engine is not reset, so a second call on the same generator gives a different document.
  Document Make() {
    Document d;
    d.FileType = pick({"UTC ", "IFO ", "ARE ", "GIT ", "ITP ", "DLG "});
    d.FileVersion = "V3.2";
    d.Root = MakeStruct(0);
    return d;
  }

  Struct MakeStruct(int depth) {
    Struct s;
    s.Type = coin(4) ? 0xFFFFFFFFu : static_cast<uint32_t>(u(0, 20));
    int n = static_cast<int>(u(0, static_cast<uint64_t>(opt_.max_fields)));
    // These are added to the random count, so with the default options the root has 18 to 26
    // fields.
    if (depth == 0) n += 18;
    for (int i = 0; i < n; ++i) s.Fields.push_back(MakeField(depth, i));
    return s;
  }

  Field MakeField(int depth, int i) {
    // The first 18 fields of the root cover every type once.
    uint32_t t = depth == 0 && i < 18 ? static_cast<uint32_t>(i) : static_cast<uint32_t>(u(0, 17));
    // At the depth limit Struct (14) and List (15) turn into Int (5), which ends the recursion.
    // With max_depth 0 this applies to the root as well, and those two types no longer appear.
    if (depth >= opt_.max_depth && (t == 14 || t == 15)) t = 5;
    // Drawn in its own statement because the order in which function arguments are evaluated is
    // unspecified; two draws inside one call could come out in a different order with another
    // compiler.
    std::string label = Label();
    return NewField(std::move(label), MakeValue(static_cast<FieldType>(t), depth));
  }

  Value MakeValue(FieldType t, int depth) {
    switch (t) {
      case FieldType::Byte: return ByteValue{static_cast<uint8_t>(edge<uint8_t>())};
      case FieldType::Char: return CharValue{static_cast<int8_t>(edge<int8_t>())};
      case FieldType::Word: return WordValue{static_cast<uint16_t>(edge<uint16_t>())};
      case FieldType::Short: return ShortValue{static_cast<int16_t>(edge<int16_t>())};
      case FieldType::DWord: return DWordValue{static_cast<uint32_t>(edge<uint32_t>())};
      case FieldType::Int: return IntValue{static_cast<int32_t>(edge<int32_t>())};
      case FieldType::DWord64: return DWord64Value{edge<uint64_t>()};
      case FieldType::Int64: return Int64Value{static_cast<int64_t>(edge<int64_t>())};
      case FieldType::Float: return FloatValue{Float()};
      case FieldType::Double: return DoubleValue{Double()};
      case FieldType::CExoString: return StringValue{Text(opt_.max_text)};
      case FieldType::ResRef: return ResRefValue{Text(16)};
      case FieldType::CExoLocString: {
        LocString ls;
        ls.StringRef = static_cast<uint32_t>(edge<uint32_t>());
        const int n = static_cast<int>(u(0, 3));
        // IDs come from 0 to 9 without a check for repeats, so one value can hold the same ID
        // twice.
        for (int k = 0; k < n; ++k) ls.Entries.push_back({static_cast<uint32_t>(u(0, 9)), Text(opt_.max_text)});
        return ls;
      }
      case FieldType::Void: {
        std::string b(u(0, static_cast<uint64_t>(opt_.max_text)), '\0');
        // Void data is binary, so it takes any byte, NUL included, even when json_safe is set.
        for (char& c : b) c = static_cast<char>(u(0, 255));
        return VoidValue{b};
      }
      case FieldType::Struct: return MakeStruct(depth + 1);
      case FieldType::List: {
        ListValue l;
        const int n = static_cast<int>(u(0, static_cast<uint64_t>(opt_.max_list)));
        for (int k = 0; k < n; ++k) l.value.push_back(MakeStruct(depth + 1));
        return l;
      }
      // Braced initialisers are evaluated left to right, so these draws have a fixed order.
      case FieldType::Orientation: return Orientation{Float(), Float(), Float(), Float()};
      case FieldType::Vector: return Vector{Float(), Float(), Float()};
    }
    return IntValue{0};
  }

  // Both ends are included. lo must not exceed hi.
  uint64_t u(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_); }
  // True once in one_in draws on average; one_in must be at least 1.
  bool coin(int one_in) { return u(0, static_cast<uint64_t>(one_in) - 1) == 0; }

 private:
  // Gives the minimum, the maximum and zero one time in six each, and random bits otherwise. The
  // result travels as uint64_t and the caller casts it back: the int8_t minimum becomes
  // 0xFFFFFFFFFFFFFF80 and returns to -128.
  template <class T>
  uint64_t edge() {
    using L = std::numeric_limits<T>;
    switch (u(0, 5)) {
      case 0: return static_cast<uint64_t>(L::min());
      case 1: return static_cast<uint64_t>(L::max());
      case 2: return 0;
      default: return static_cast<uint64_t>(static_cast<T>(rng_()));
    }
  }

  float Float() {
    switch (u(0, 7)) {
      case 0: return 0.1f;
      case 1: return -0.0f;
      case 2: return 1e21f;
      case 3: return std::numeric_limits<float>::denorm_min();
      case 4: return std::numeric_limits<float>::max();
      default: {
        // Random bits rather than a random number, so denormals, infinities and NaNs can turn up.
        // Under json_safe the non-finite ones are replaced by a fixed value.
        float f = std::bit_cast<float>(static_cast<uint32_t>(rng_()));
        if (!std::isfinite(f) && opt_.json_safe) f = 1.5f;
        return f;
      }
    }
  }

  double Double() {
    switch (u(0, 5)) {
      case 0: return 0.1;
      case 1: return 1e-7;
      case 2: return std::numeric_limits<double>::max();
      default: {
        double d = std::bit_cast<double>(static_cast<uint64_t>(rng_()));
        if (!std::isfinite(d) && opt_.json_safe) d = -2.25;
        return d;
      }
    }
  }

  std::string Label() {
    static const char* const kLabels[] = {"Tag", "LocName", "Mod_HakList", "Mod_Hak", "X", "Comment", "ExactlySixteenBy", "Été"};
    // A label is 1 to 16 bytes: the writer refuses an empty one.
    if (coin(3)) {
      std::string text = Text(16);
      return text.empty() ? "E" : text;
    }
    // Labels are not checked for uniqueness, so a struct can hold the same one twice.
    return kLabels[u(0, std::size(kLabels) - 1)];
  }

  // Text: ASCII with the characters JSON escapes, some multi-byte UTF-8, and
  // (when not json_safe) raw bytes that are not UTF-8.
  std::string Text(int max) {
    // No piece holds a NUL, which the writer refuses in labels and ResRefs.
    static const char* const kPieces[] = {"a", "Z", "0", " ", "<", ">", "&", "\"", "\\", "\n", "\t", "\x01",
                                          "\x7f", "é", "€", "\xf0\x9f\x98\x80", "\xe2\x80\xa8"};
    std::string s;
    const uint64_t n = u(0, static_cast<uint64_t>(max));
    // n is a target, not a limit: the last piece may pass it, but not max. With 15 of 16 bytes
    // used, a three-byte piece ends the text at 15, since cutting it would leave invalid UTF-8.
    while (s.size() < n) {
      std::string piece = kPieces[u(0, std::size(kPieces) - 1)];
      if (!opt_.json_safe && coin(8)) piece = std::string(1, static_cast<char>(u(0x80, 0xff)));
      if (s.size() + piece.size() > static_cast<size_t>(max)) break;
      s += piece;
    }
    return s;
  }

  template <size_t N>
  std::string pick(const char* const (&options)[N]) {
    return options[u(0, N - 1)];
  }
  // The list must not be empty, or size() - 1 would wrap around.
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + u(0, options.size() - 1));
  }

  std::mt19937_64 rng_;
  GenOptions opt_;
};

}  // namespace kilncraft::gff::testing
