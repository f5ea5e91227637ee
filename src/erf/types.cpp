// The resource-type table and the size arithmetic of archives.
#include <cstdio>
#include <cstdlib>

#include "base/format.hpp"
#include "base/text.hpp"
#include "erf/erf.hpp"

namespace kilncraft::erf {

Bytes::Bytes(std::string data) {
  if (data.empty()) return;
  owner_ = std::make_shared<const std::string>(std::move(data));
  view_ = *owner_;
}

namespace detail {

const std::map<std::string, uint16_t>& extensionTypes() {
  static const std::map<std::string, uint16_t> m = {
      {"res", 0},     {"bmp", 1},     {"mve", 2},     {"tga", 3},     {"wav", 4},     {"plt", 6},
      {"ini", 7},     {"bmu", 8},     {"txt", 10},    {"mdl", 2002},  {"nss", 2009},  {"ncs", 2010},
      {"are", 2012},  {"set", 2013},  {"ifo", 2014},  {"bic", 2015},  {"wok", 2016},  {"2da", 2017},
      {"tlk", 2018},  {"txi", 2022},  {"git", 2023},  {"uti", 2025},  {"utc", 2027},  {"dlg", 2029},
      {"itp", 2030},  {"utt", 2032},  {"dds", 2033},  {"uts", 2035},  {"ltr", 2036},  {"gff", 2037},
      {"fac", 2038},  {"ute", 2040},  {"utd", 2042},  {"utp", 2044},  {"dft", 2045},  {"gic", 2046},
      {"gui", 2047},  {"utm", 2051},  {"dwk", 2052},  {"pwk", 2053},  {"utg", 2055},  {"jrl", 2056},
      {"utw", 2058},  {"ssf", 2060},  {"hak", 2061},  {"nwm", 2062},  {"bik", 2063},  {"ndb", 2064},
      {"ptm", 2065},  {"ptt", 2066},  {"shd", 2069},  {"mtr", 2072},  {"lod", 2078},  {"gif", 2079},
      {"png", 2080},  {"jpg", 2081},  {"lyt", 3000},  {"vis", 3001},  {"mdx", 3008},
  };
  return m;
}

const std::map<uint16_t, std::string>& typeExtensions() {
  static const std::map<uint16_t, std::string> m = {
      {0, "res"},     {1, "bmp"},     {2, "mve"},     {3, "tga"},     {4, "wav"},     {6, "plt"},
      {7, "ini"},     {8, "bmu"},     {10, "txt"},    {2002, "mdl"},  {2009, "nss"},  {2010, "ncs"},
      {2012, "are"},  {2013, "set"},  {2014, "ifo"},  {2015, "bic"},  {2016, "wok"},  {2017, "2da"},
      {2018, "tlk"},  {2022, "txi"},  {2023, "git"},  {2025, "uti"},  {2027, "utc"},  {2029, "dlg"},
      {2030, "itp"},  {2032, "utt"},  {2033, "dds"},  {2035, "uts"},  {2036, "ltr"},  {2037, "gff"},
      {2038, "fac"},  {2040, "ute"},  {2042, "utd"},  {2044, "utp"},  {2045, "dft"},  {2046, "gic"},
      {2047, "gui"},  {2051, "utm"},  {2052, "dwk"},  {2053, "pwk"},  {2055, "utg"},  {2056, "jrl"},
      {2058, "utw"},  {2060, "ssf"},  {2061, "hak"},  {2062, "nwm"},  {2063, "bik"},  {2064, "ndb"},
      {2065, "ptm"},  {2066, "ptt"},  {2069, "shd"},  {2072, "mtr"},  {2078, "lod"},  {2079, "gif"},
      {2080, "png"},  {2081, "jpg"},  {3000, "lyt"},  {3001, "vis"},  {3008, "mdx"},
  };
  return m;
}

std::optional<std::string> checkResourceTables(const std::map<std::string, uint16_t>& extensionTypes,
                                               const std::map<uint16_t, std::string>& typeExtensions) {
  for (const auto& [ext, type] : extensionTypes) {
    auto it = typeExtensions.find(type);
    if (it == typeExtensions.end()) {
      return base::Sprintf("missing canonical extension for resource type 0x%04X", type);
    }
    if (it->second != ext) {
      return base::Sprintf("resource type 0x%04X is %q in extensionTypes but %q in typeExtensions", type, ext,
                           it->second);
    }
  }
  for (const auto& [type, ext] : typeExtensions) {
    auto it = extensionTypes.find(ext);
    if (it == extensionTypes.end() || it->second != type) {
      const bool registered = it != extensionTypes.end();
      return base::Sprintf("extension %q is 0x%04X in typeExtensions but 0x%04X in extensionTypes (registered=%v)",
                           ext, type, registered ? it->second : uint16_t{0}, registered);
    }
  }
  return std::nullopt;
}

void mustCheckResourceTables(const std::map<std::string, uint16_t>& extensionTypes,
                             const std::map<uint16_t, std::string>& typeExtensions) {
  if (auto msg = checkResourceTables(extensionTypes, typeExtensions)) {
    std::fprintf(stderr, "%s\n", msg->c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
}

std::string padFour(std::string_view s) {
  std::string out = base::ToUpper(s);
  out.resize(4, ' ');
  return out;
}

}  // namespace detail

namespace {
// The tables are built and checked when the program starts, before any
// command runs.
[[maybe_unused]] const bool kTablesChecked =
    (detail::mustCheckResourceTables(detail::extensionTypes(), detail::typeExtensions()), true);
}  // namespace

std::optional<uint16_t> ResourceTypeForExtension(std::string_view ext) {
  std::string key = base::ToLower(ext);
  if (!key.empty() && key[0] == '.') key.erase(0, 1);
  const auto& m = detail::extensionTypes();
  if (auto it = m.find(key); it != m.end()) return it->second;
  return std::nullopt;
}

std::optional<uint16_t> HAKResourceTypeForExtension(std::string_view ext) { return ResourceTypeForExtension(ext); }

std::optional<std::string> ExtensionForResourceType(uint16_t type) {
  const auto& m = detail::typeExtensions();
  if (auto it = m.find(type); it != m.end()) return it->second;
  return std::nullopt;
}

int64_t ArchiveSize(std::span<const Resource> resources) {
  int64_t total = 160 + 32 * static_cast<int64_t>(resources.size());
  for (const Resource& r : resources) total += r.Size > 0 ? r.Size : static_cast<int64_t>(r.Data.size());
  return total;
}

}  // namespace kilncraft::erf
