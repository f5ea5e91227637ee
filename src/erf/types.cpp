// The resource-type table and the size arithmetic of archives.
#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "erf/erf.hpp"

namespace kilncraft::erf {

// Empty input leaves both members as they were default-initialised, with no shared string
// allocated. Otherwise the view is taken only after the move, because it must point into the
// string that owner_ keeps alive.
Bytes::Bytes(std::string data) {
  if (data.empty()) return;
  owner_ = std::make_shared<const std::string>(std::move(data));
  view_ = *owner_;
}

namespace {

struct TypeRow {
  uint16_t type;
  std::string_view ext;  // canonical: lower case, no dot
};

// Every known resource type with its extension, by type. Both look-ups read
// this one table.
constexpr TypeRow kTypes[] = {
    {0, "res"}, {1, "bmp"}, {2, "mve"}, {3, "tga"}, {4, "wav"}, {6, "plt"},
    {7, "ini"}, {8, "bmu"}, {10, "txt"}, {2002, "mdl"}, {2009, "nss"}, {2010, "ncs"},
    {2012, "are"}, {2013, "set"}, {2014, "ifo"}, {2015, "bic"}, {2016, "wok"}, {2017, "2da"},
    {2018, "tlk"}, {2022, "txi"}, {2023, "git"}, {2025, "uti"}, {2027, "utc"}, {2029, "dlg"},
    {2030, "itp"}, {2032, "utt"}, {2033, "dds"}, {2035, "uts"}, {2036, "ltr"}, {2037, "gff"},
    {2038, "fac"}, {2040, "ute"}, {2042, "utd"}, {2044, "utp"}, {2045, "dft"}, {2046, "gic"},
    {2047, "gui"}, {2051, "utm"}, {2052, "dwk"}, {2053, "pwk"}, {2055, "utg"}, {2056, "jrl"},
    {2058, "utw"}, {2060, "ssf"}, {2061, "hak"}, {2062, "nwm"}, {2063, "bik"}, {2064, "ndb"},
    {2065, "ptm"}, {2066, "ptt"}, {2069, "shd"}, {2072, "mtr"}, {2078, "lod"}, {2079, "gif"},
    {2080, "png"}, {2081, "jpg"}, {3000, "lyt"}, {3001, "vis"}, {3008, "mdx"},
};

// The search looks for a neighbour pair whose left type is greater or equal, so finding none
// proves strict ascent, which the binary search in ExtensionForResourceType relies on.
static_assert(std::ranges::adjacent_find(kTypes, std::ranges::greater_equal{}, &TypeRow::type) == std::end(kTypes),
              "resource types must be listed in ascending order, each once");

// The rows of kTypes in extension order.
constexpr auto kByExtension = [] {
  std::array<uint8_t, std::size(kTypes)> rows{};
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i);
  // Sorts row numbers by the extension they refer to, leaving kTypes in type order. Digits sort
  // before letters, so row 17 ("2da") comes first, then row 12 ("are").
  std::ranges::sort(rows, {}, [](uint8_t i) { return kTypes[i].ext; });
  return rows;
}();
static_assert(std::size(kTypes) <= 256, "kByExtension holds row numbers as bytes");
// Equal extensions would be neighbours after the sort, so comparing adjacent rows is enough.
static_assert(std::ranges::adjacent_find(kByExtension, {}, [](uint8_t i) { return kTypes[i].ext; }) ==
                  kByExtension.end(),
              "each extension must name one resource type");

}  // namespace

// Case is ignored and one leading dot dropped: ".2DA" becomes "2da" and gives 2017.
std::optional<uint16_t> ResourceTypeForExtension(std::string_view ext) {
  std::string key = base::ToLower(ext);
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  auto it = std::ranges::lower_bound(kByExtension, std::string_view(key), {}, [](uint8_t i) { return kTypes[i].ext; });
  // lower_bound gives the first extension not less than the key, so a miss lands on another row or
  // the end; the end test must come before the dereference.
  if (it == kByExtension.end() || kTypes[*it].ext != key) return std::nullopt;
  return kTypes[*it].type;
}

// An unlisted type such as 5 lands on the row for 6 and gives nullopt.
std::optional<std::string> ExtensionForResourceType(uint16_t type) {
  auto it = std::ranges::lower_bound(kTypes, type, {}, &TypeRow::type);
  if (it == std::end(kTypes) || it->type != type) return std::nullopt;
  return std::string(it->ext);
}

// Starts from the same overhead that Write uses as the first payload's offset, so an empty list
// gives that alone. No 4 GiB limit is applied here.
int64_t ArchiveSize(std::span<const Resource> resources) {
  int64_t total = ArchiveOverhead(static_cast<int64_t>(resources.size()));
  for (const Resource& r : resources) total += PayloadSize(r);
  return total;
}

}  // namespace kilncraft::erf
