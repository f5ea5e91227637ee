// convert and upscale: textures between DDS, PNG and TGA through an
// ImageMagick-compatible program, and enlarged through an image upscaler.
// Every ImageMagick conversion flips the image vertically.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "assets/tools.hpp"
#include "base/cancel.hpp"
#include "base/endian.hpp"
#include "base/fileio.hpp"
#include "base/format.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace kilncraft::assets {

namespace {

const std::vector<std::string> defaultUpscalers = {"upscayl-bin", "upscayl", "realesrgan-ncnn-vulkan",
                                                    "waifu2x-ncnn-vulkan"};

constexpr std::string_view kUpscaledSuffix = ".upscaled.png";
constexpr std::string_view kBridgeSuffix = ".bridge.png";

// Runs ImageMagick; a failure reads "magick: <status>: <its output>"
// (toolFailure).
base::Status runMagick(const std::string& magick, const std::vector<std::string>& args) {
  auto run = runTool("", {}, magick, args);
  if (!run.status) return base::Fail(toolFailure("magick", run));
  return {};
}

// The line after "magick not found" where ImageMagick 6 is installed: its
// `convert` is on PATH but it has no `magick`, which kilncraft's
// scripts/magick stands in for. Empty elsewhere.
std::string imageMagick6Hint(bool backend_option) {
  if (look({"convert"}).empty()) return {};
  return base::Sprintf(
      "hint: ImageMagick 6 (convert) has no magick: put kilncraft's scripts/magick on PATH as magick (for example "
      "export PATH=$PWD/scripts:$PATH in kilncraft's folder)%s\n",
      backend_option ? ", or name it with --backend" : "");
}

// Whether the image has transparent parts. An alpha test that cannot be run
// answers yes, so the texture keeps its alpha channel.
bool hasAlpha(const std::string& magick, const std::string& image) {
  auto run = runTool("", {}, magick, {"identify", "-format", "%[opaque]", image});
  if (!run.status) return true;
  return !base::EqualFold(base::TrimSpace(run.output), "true");
}

// Converts to the format of the target's extension (PNG or TGA here).
base::Status ddsToPNG(const std::string& magick, const std::string& src, const std::string& dst) {
  return runMagick(magick, {src, "-flip", dst});
}

// Converts to DDS: DXT5 when the source has alpha, else DXT1.
base::Status pngToDDS(const std::string& magick, const std::string& src, const std::string& dst) {
  const std::string compression = hasAlpha(magick, src) ? "dxt5" : "dxt1";
  return runMagick(magick, {src, "-flip", "-define", "dds:compression=" + compression, dst});
}

// Whether `head` (a file's first bytes) starts an image of the format named
// by `ext` (".dds", ".png" or ".tga", any letter case). TGA has no magic
// number: its header must name a known image type, colour-map type and
// pixel depth and a size that is not zero.
bool looksLikeImage(std::string_view head, std::string_view ext) {
  const auto byte = [&head](size_t i) { return static_cast<unsigned char>(head[i]); };
  const std::string format = base::ToLower(ext);
  if (format == ".dds") return head.starts_with("DDS ");
  if (format == ".png") return head.starts_with("\x89PNG\r\n\x1a\n");
  if (format == ".tga") {
    if (head.size() < 18 || byte(1) > 1) return false;
    const unsigned type = byte(2);
    const unsigned depth = byte(16);
    const bool known_type = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool known_depth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    const bool sized = (byte(12) | byte(13)) != 0 && (byte(14) | byte(15)) != 0;
    return known_type && known_depth && sized;
  }
  return false;
}

using wideSize = unsigned __int128;  // header fields multiplied without overflow

constexpr size_t kDDSFileHeader = 128;  // "DDS " and the 124-byte header
constexpr uint32_t kDDSHeaderSize = 124;

// The bytes of pixel data a DDS header announces: every mip level it
// counts, in DXT blocks (8 bytes for DXT1, 16 for DXT2-5) or whole pixels.
// A compression this check does not know announces nothing.
wideSize ddsPixelBytes(std::string_view file) {
  const char* h = file.data();
  uint64_t width = base::LoadU32(h + 16);
  uint64_t height = base::LoadU32(h + 12);
  const uint32_t flags = base::LoadU32(h + 8);
  const uint32_t counted = base::LoadU32(h + 28);
  const uint32_t levels = (flags & 0x20000) != 0 && counted > 0 ? std::min<uint32_t>(counted, 32) : 1;
  const bool compressed = (base::LoadU32(h + 80) & 0x4) != 0;
  const std::string_view fourCC = file.substr(84, 4);
  uint64_t block = 0;
  if (compressed) {
    if (fourCC == "DXT1") block = 8;
    if (fourCC == "DXT2" || fourCC == "DXT3" || fourCC == "DXT4" || fourCC == "DXT5") block = 16;
  }
  const uint64_t pixelBytes = compressed ? 0 : base::LoadU32(h + 88) / 8;
  wideSize total = 0;
  for (uint32_t level = 0; level < levels; ++level) {
    if (block != 0) {
      total += wideSize(std::max<uint64_t>(1, (width + 3) / 4)) * std::max<uint64_t>(1, (height + 3) / 4) * block;
    } else {
      total += wideSize(width) * height * pixelBytes;
    }
    width = std::max<uint64_t>(1, width / 2);
    height = std::max<uint64_t>(1, height / 2);
  }
  return total;
}

// The bytes a TGA file needs: its 18-byte header, the id field, the colour
// map and the pixel data (run-length packets walked for the RLE types).
wideSize tgaFileBytes(std::string_view file) {
  const auto byte = [&file](size_t i) { return static_cast<unsigned char>(file[i]); };
  const uint64_t mapBytes = byte(1) == 1 ? uint64_t(base::LoadU16(file.data() + 5)) * ((byte(7) + 7) / 8) : 0;
  const uint64_t offset = 18 + byte(0) + mapBytes;
  const uint64_t pixels = uint64_t(base::LoadU16(file.data() + 12)) * base::LoadU16(file.data() + 14);
  const uint64_t depth = (byte(16) + 7) / 8;
  if (byte(2) < 9) return wideSize(offset) + wideSize(pixels) * depth;
  uint64_t at = offset;
  for (uint64_t done = 0; done < pixels;) {
    if (at >= file.size()) return wideSize(at) + 1;  // a packet header is missing
    const unsigned packet = byte(static_cast<size_t>(at));
    const uint64_t count = (packet & 0x7f) + 1;
    at += 1 + ((packet & 0x80) != 0 ? depth : count * depth);
    done += count;
  }
  return at;
}

// The bytes the header of a `format` image announces for the whole file;
// an error when the header itself is not whole.
base::Result<wideSize> announcedFileBytes(std::string_view file, std::string_view format) {
  if (format == ".dds") {
    if (file.size() < kDDSFileHeader || base::LoadU32(file.data() + 4) != kDDSHeaderSize) {
      return base::Fail("has no whole DDS header (128 bytes, header size 124)");
    }
    return kDDSFileHeader + ddsPixelBytes(file);
  }
  if (format == ".tga") {
    if (file.size() < size_t{18} + static_cast<unsigned char>(file[0])) return base::Fail("has no whole TGA header and id field");
    return tgaFileBytes(file);
  }
  return wideSize(0);
}

// An outside program that says it succeeded must also have left an image:
// `path` exists, is not empty, starts like a `format` image and (DDS, TGA)
// holds the whole header and the pixel data it announces.
base::Status checkWritten(const std::string& path, std::string_view format) {
  const std::string lower = base::ToLower(format);
  const bool whole = lower == ".dds" || lower == ".tga";
  auto data = whole ? base::ReadFile(path) : base::ReadFileHead(path, 18);
  if (!data) {
    if (base::IsNotExist(data.error())) return base::Fail(base::Errorf("%s was not written", path));
    return base::Fail(data.error());
  }
  if (data->empty()) return base::Fail(base::Errorf("%s is empty", path));
  if (!looksLikeImage(*data, format)) {
    return base::Fail(base::Errorf("%s is not a %s image", path, base::ToUpper(format.substr(1))));
  }
  auto needed = announcedFileBytes(*data, lower);
  if (!needed) return base::Fail(base::Errorf("%s %s", path, needed.error().text()));
  if (*needed > data->size()) {
    return base::Fail(base::Errorf("%s is cut short: %d bytes, its header announces %d", path, data->size(),
                                   static_cast<uint64_t>(std::min<wideSize>(*needed, UINT64_MAX))));
  }
  return {};
}

// Upscales `input` into `output` through "<output>.upscaled.png", which is
// renamed over the output once it holds a PNG image, and removed otherwise.
base::Status upscaleImage(const std::string& upscaler, const std::string& input, const std::string& output,
                          int64_t scale) {
  const std::string tmp = output + std::string(kUpscaledSuffix);
  auto run = runTool("", {}, upscaler, {"-i", input, "-o", tmp, "-s", std::to_string(scale)});
  if (!run.status) {
    ::unlink(tmp.c_str());
    return base::Fail(toolFailure(base::path::Base(upscaler), run));
  }
  if (auto st = checkWritten(tmp, ".png"); !st) {
    ::unlink(tmp.c_str());
    return base::Fail(base::Errorf("%s: %v", base::path::Base(upscaler), st.error()));
  }
  if (auto st = base::KeepReplacedMode(output, tmp); !st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), output.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::Error::Sys("rename", tmp + " " + output, e));
  }
  return {};
}

// Upscales a DDS or TGA texture through a PNG bridge ("<path>.bridge.png"):
// to PNG, upscaled, and back to the texture's own format into
// "<path>.bridge.dds" (or ".tga"), which replaces the texture once it holds
// an image of that format. No bridge file stays behind.
base::Status upscaleBridged(const std::string& upscaler, const std::string& magick, const std::string& texture,
                            bool dds, int64_t scale) {
  const std::string bridge = texture + std::string(kBridgeSuffix);
  RemoveOnExit remove_bridge(bridge);
  if (auto st = ddsToPNG(magick, texture, bridge); !st) return st;
  if (auto st = upscaleImage(upscaler, bridge, bridge, scale); !st) return st;
  const std::string format = dds ? ".dds" : ".tga";
  const std::string back = texture + ".bridge" + format;
  RemoveOnExit remove_back(back);
  if (auto st = dds ? pngToDDS(magick, bridge, back) : ddsToPNG(magick, bridge, back); !st) return st;
  if (auto st = checkWritten(back, format); !st) return base::Fail(base::Errorf("magick: %v", st.error()));
  if (auto st = base::KeepReplacedMode(texture, back); !st) return st;
  if (::rename(back.c_str(), texture.c_str()) != 0) {
    return base::Fail(base::Error::Sys("rename", back + " " + texture, errno));
  }
  return {};
}

// Whether the two paths lead to the same file (neither link followed).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Converts one texture to `target` and removes the source. The target must
// not exist yet; a failed conversion removes what it left there.
base::Status convertOne(const std::string& magick, const std::string& texture, const std::string& target,
                        bool to_dds) {
  const bool existed = base::Exists(target);
  if (existed && !sameFile(texture, target)) return base::Fail(base::Errorf("target already exists: %s", target));
  auto st = to_dds ? pngToDDS(magick, texture, target) : ddsToPNG(magick, texture, target);
  // The source goes only once the target holds an image of its format.
  if (st) {
    if (auto written = checkWritten(target, extension(target)); !written) {
      st = base::Fail(base::Errorf("magick: %v", written.error()));
    }
  }
  if (!st) {
    if (!existed) ::unlink(target.c_str());
    return st;
  }
  if (::unlink(texture.c_str()) != 0) return base::Fail(base::Error::Sys("remove", texture, errno));
  return {};
}

}  // namespace

int runConvert(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)out;
  base::FlagSet fs(kConvertCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const std::string& backend = fs.StringValue("backend");
  const bool non_recursive = fs.BoolValue("non-recursive");
  const std::string format = base::ToLower(fs.StringValue("to"));
  if (format != "dds" && format != "png" && format != "tga") {
    err << "assets convert: --to must be dds, png, or tga\n";
    return kExitUsage;
  }
  if (fs.Args().empty()) {
    err << "assets convert: usage: convert [--to dds|png|tga] <path>...\n";
    return kExitUsage;
  }
  const std::string magick = look({backend});
  if (magick.empty()) {
    err << base::Sprintf("assets convert: backend %q not found \u2014 install ImageMagick (magick)\n", backend)
        << imageMagick6Hint(true);
    return kExitTool;
  }
  auto textures = walk(fs.Args(), textureExtensions, !non_recursive);
  if (!textures) {
    err << "assets convert: " << textures.error().text() << "\n";
    return kExitUsage;
  }
  const std::string target_ext = "." + format;
  bool failed = false;
  for (const auto& texture : *textures) {
    // A cancelled run stops at the texture it was on; that one said so.
    if (base::Cancelled()) break;
    const std::string_view ext = extension(texture);
    if (base::ToLower(ext) == target_ext) continue;
    const std::string target = texture.substr(0, texture.size() - ext.size()) + target_ext;
    if (auto st = convertOne(magick, texture, target, format == "dds"); !st) {
      err << base::Sprintf("assets convert: %s: %v\n", texture, st.error());
      failed = true;
    }
  }
  return failed ? kExitFailed : kExitOK;
}

int runUpscale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  (void)out;
  base::FlagSet fs(kUpscaleCommand);
  if (!parseOptions(fs, args, err)) return kExitUsage;
  const int64_t scale = fs.IntValue("scale");
  const std::string& backend = fs.StringValue("backend");
  const bool non_recursive = fs.BoolValue("non-recursive");
  if (fs.Args().empty()) {
    err << "assets upscale: usage: upscale [--scale N] <path>...\n";
    return kExitUsage;
  }
  const std::string upscaler = look(backend.empty() ? defaultUpscalers : std::vector<std::string>{backend});
  if (upscaler.empty()) {
    err << base::Sprintf("assets upscale: no upscaler found \u2014 install one of: %s\n",
                         base::JoinStrings(defaultUpscalers, ", "));
    return kExitTool;
  }
  auto textures = walk(fs.Args(), textureExtensions, !non_recursive);
  if (!textures) {
    err << "assets upscale: " << textures.error().text() << "\n";
    return kExitUsage;
  }
  std::optional<std::string> magick;  // looked up at the first texture that needs it
  bool failed = false;
  for (const auto& texture : *textures) {
    if (base::Cancelled()) break;
    const std::string ext = base::ToLower(extension(texture));
    base::Status st;
    if (ext == ".dds" || ext == ".tga") {
      if (!magick) magick = look({"magick"});
      if (magick->empty()) {
        err << base::Sprintf("assets upscale: %s input needs ImageMagick (magick) for the png bridge\n", ext)
            << imageMagick6Hint(false);
        return kExitTool;
      }
      st = upscaleBridged(upscaler, *magick, texture, ext == ".dds", scale);
    } else {
      st = upscaleImage(upscaler, texture, texture, scale);
    }
    if (!st) {
      err << base::Sprintf("assets upscale: %s: %v\n", texture, st.error());
      failed = true;
    }
  }
  return failed ? kExitFailed : kExitOK;
}

}  // namespace kilncraft::assets
