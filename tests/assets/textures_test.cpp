#include <sys/stat.h>
#include <unistd.h>

#include "assets/fixture.hpp"
#include "kit/process.hpp"

namespace kilncraft::assets {
namespace {

// Fake ImageMagick and upscaler: they record their calls and write where
// the real programs would, an image header of the output's format first.
class Textures : public AssetsTest {
 protected:
  // A whole DDS header: width x height, DXT `fourCC` (else 8-bit pixels),
  // `levels` mip levels.
  static std::string DDSHeader(uint32_t width, uint32_t height, const std::string& fourCC = "", uint32_t levels = 1) {
    std::string h(128, '\0');
    h.replace(0, 4, "DDS ");
    const auto put = [&h](size_t at, uint32_t v) {
      for (size_t i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(4, 124);
    put(8, levels > 1 ? 0x2100f : 0x100f);
    put(12, height);
    put(16, width);
    put(28, levels);
    put(76, 32);
    put(80, fourCC.empty() ? 0x40 : 0x4);
    if (!fourCC.empty()) h.replace(84, 4, fourCC);
    put(88, fourCC.empty() ? 8 : 0);
    put(108, 0x1000);
    return h;
  }
  // A TGA header of image `type`, width x height, `depth` bits, with an id
  // field of `id` bytes (not included).
  static std::string TGAHeader(int type, int width, int height, int depth, int id = 0) {
    std::string h(18, '\0');
    h[0] = static_cast<char>(id);
    h[2] = static_cast<char>(type);
    h[12] = static_cast<char>(width);
    h[14] = static_cast<char>(height);
    h[16] = static_cast<char>(depth);
    return h;
  }
  // The header of each format for a 1x1 image of 8-bit pixels.
  static std::string Header(const std::string& ext) {
    if (ext == "dds") return DDSHeader(1, 1);
    if (ext == "png") return "\x89PNG\r\n\x1a\n";
    return TGAHeader(3, 1, 1, 8);
  }
  // `data` as an image file of format `ext` writes it.
  static std::string Image(const std::string& ext, const std::string& data) { return Header(ext) + data; }

  // A shell function `convert SRC DST`: the header of DST's format, then
  // SRC without the header of its own format (when it has one).
  std::string ConvertFunction() {
    for (const char* ext : {"dds", "png", "tga"}) Write(std::string("hdr.") + ext, Header(ext));
    return R"(
convert() {
  sx=$(printf %s "${1##*.}" | tr A-Z a-z); dx=$(printf %s "${2##*.}" | tr A-Z a-z)
  h=')" + Abs("hdr.") + R"('
  n=$(wc -c < "$h$sx"); skip=0
  cmp -s -n "$n" "$1" "$h$sx" && skip=$n
  { cat "$h$dx"; printf %s "$3"; tail -c +$((skip + 1)) "$1"; } > "$2"
})";
  }

  // `magick identify` answers with the file "opaque" (fails without it); a
  // conversion converts the source to the target, except that a source whose
  // name holds "bad" leaves a partial target and fails.
  void FakeMagick(const std::string& name = "magick") {
    Tool(name, Record("magick") + ConvertFunction() + R"(
if [ "$1" = identify ]; then
  cat ')" + Abs("opaque") + R"(' 2>/dev/null || { echo "identify: no answer"; exit 1; }
  exit 0
fi
src=$1; for a in "$@"; do dst=$a; done
case $src in *bad*) echo partial > "$dst"; echo "convert: corrupt image"; exit 1;; esac
convert "$src" "$dst")");
  }
  // The upscaler writes a PNG of "x<scale>:" and its input; an input
  // holding "fail" leaves a partial output and fails.
  // It finds the system's tools also when PATH holds only the fakes.
  void FakeUpscaler(const std::string& name = "upscayl-bin") {
    Tool(name, "PATH=\"$PATH:/usr/bin:/bin\"\n" + Record(name) + ConvertFunction() + R"(
if grep -q fail "$2"; then echo partial > "$4"; echo "vulkan: no device" >&2; exit 1; fi
convert "$2" "$4" "x$6:")");
  }
};

TEST_F(Textures, ConvertToTgaFlipsAndRemovesTheSource) {
  FakeMagick();
  Write("tex/a.png", "A");
  Write("tex/x.tga", "X");  // already in the target format: skipped silently
  auto r = Assets({"convert", "--to", "TGA", "tex/"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Calls(), "magick[tex/a.png][-flip][tex/a.tga]\n");
  EXPECT_EQ(List("tex"), "a.tga x.tga");
  EXPECT_EQ(Read("tex/a.tga"), Image("tga", "A"));
}

TEST_F(Textures, ConvertToDdsPicksTheCompressionFromTheAlphaTest) {
  FakeMagick();
  const struct {
    const char* answer;  // null: the alpha test fails
    const char* compression;
  } cases[] = {{"True\n", "dxt1"}, {"TRUE", "dxt1"}, {"  true \n", "dxt1"}, {"False", "dxt5"},
               {"", "dxt5"},       {"yes", "dxt5"},  {nullptr, "dxt5"}};
  for (const auto& c : cases) {
    ::unlink(Abs("calls.log").c_str());
    ::unlink(Abs("opaque").c_str());
    if (c.answer != nullptr) Write("opaque", c.answer);
    Write("tex/a.png", "A");
    Write("tex/b.DDS", "B");  // the default target: skipped
    auto r = Assets({"convert", "tex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Calls(), std::string("magick[identify][-format][%[opaque]][tex/a.png]\n"
                                   "magick[tex/a.png][-flip][-define][dds:compression=") +
                           c.compression + "][tex/a.dds]\n")
        << (c.answer ? c.answer : "(fails)");
    EXPECT_EQ(List("tex"), "a.dds b.DDS");
    ::unlink(Abs("tex/a.dds").c_str());
  }
}

TEST_F(Textures, ConvertOptionErrors) {
  FakeMagick();
  const std::string listing =
      "Usage of convert:\n"
      "  -backend string\n    \tImageMagick-compatible binary (default \"magick\")\n"
      "  -non-recursive\n    \tdo not descend into subdirectories\n"
      "  -to string\n    \ttarget format: dds|png|tga (default \"dds\")\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"convert", "--to"}, 64, "flag needs an argument: -to\n" + listing},
      {{"convert", "-h"}, 64, listing},
      {{"convert", "--to", "jpg"}, 64, "assets convert: --to must be dds, png, or tga\n"},
      {{"convert", "--to=jpg", "tex"}, 64, "assets convert: --to must be dds, png, or tga\n"},
      {{"convert"}, 64, "assets convert: usage: convert [--to dds|png|tga] <path>...\n"},
      {{"upscale"}, 64, "assets upscale: usage: upscale [--scale N] <path>...\n"},
      {{"convert", "nope"}, 64, "assets convert: lstat nope: no such file or directory\n"},
  };
  Write("tex/a.png", "A");
  for (const auto& c : cases) {
    auto r = Assets(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(Calls(), "");
}

// A missing ImageMagick stops the run. Where ImageMagick 6 is installed
// (its `convert` on PATH, no `magick`), a hint names the wrapper that
// stands in for `magick`. PATH holds the fake tools alone.
TEST_F(Textures, MissingImageMagick) {
  Tool("upscayl-bin", "exit 1");
  Write("im6/convert", "#!/bin/sh\nexit 1\n", 0755);
  Write("tex/a.png", "A");
  Write("dds/d.dds", "D");
  const std::string hint =
      "hint: ImageMagick 6 (convert) has no magick: put kilncraft's scripts/magick on PATH as magick (for example "
      "export PATH=$PWD/scripts:$PATH in kilncraft's folder)";
  const struct {
    std::vector<std::string> args;
    std::string err, hint;  // hint: the line after err with ImageMagick 6
  } cases[] = {
      {{"convert", "tex"}, "assets convert: backend \"magick\" not found \u2014 install ImageMagick (magick)\n",
       hint + ", or name it with --backend\n"},
      {{"convert", "--backend", "nosuch", "tex"},
       "assets convert: backend \"nosuch\" not found \u2014 install ImageMagick (magick)\n",
       hint + ", or name it with --backend\n"},
      {{"convert", "--backend", Abs("tex"), "tex"},
       "assets convert: backend \"" + Abs("tex") + "\" not found \u2014 install ImageMagick (magick)\n",
       hint + ", or name it with --backend\n"},
      // The upscaler's --backend is not ImageMagick's.
      {{"upscale", "dds"}, "assets upscale: .dds input needs ImageMagick (magick) for the png bridge\n", hint + "\n"},
  };
  for (const bool im6 : {false, true}) {
    const testkit::EnvGuard path("PATH", Abs("bin") + (im6 ? ":" + Abs("im6") : ""));
    for (const auto& c : cases) {
      auto r = Assets(c.args);
      EXPECT_EQ(r.code, 70) << c.args.back();
      EXPECT_EQ(r.err, c.err + (im6 ? c.hint : "")) << c.args.back();
    }
  }
  EXPECT_EQ(List("tex"), "a.png");
  EXPECT_EQ(Read("dds/d.dds"), "D");
}

TEST_F(Textures, ConvertNeverOverwritesAnotherFile) {
  FakeMagick();
  Write("opaque", "True");
  Write("tex/a.png", "A");
  Write("tex/a.dds", "unrelated");
  Write("tex/b.png", "B");
  Write("tex/b.tga", "T");
  Write("tex/c.png", "C");
  auto r = Assets({"convert", "--to", "dds", "tex"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "assets convert: tex/a.png: target already exists: tex/a.dds\n"
            "assets convert: tex/b.tga: target already exists: tex/b.dds\n");
  EXPECT_EQ(Read("tex/a.dds"), "unrelated");
  EXPECT_EQ(List("tex"), "a.dds a.png b.dds b.tga c.dds");  // b.png went to b.dds first
  EXPECT_EQ(Read("tex/b.tga"), "T");

  // Two sources of one name: the second is refused, the first is not lost.
  auto t = Assets({"convert", "--to", "png", "tex"});
  EXPECT_EQ(t.code, 1);
  EXPECT_EQ(t.err,
            "assets convert: tex/a.dds: target already exists: tex/a.png\n"
            "assets convert: tex/b.tga: target already exists: tex/b.png\n");
  EXPECT_EQ(Read("tex/a.png"), "A");
  EXPECT_EQ(Read("tex/b.png"), Image("png", "B"));
}

TEST_F(Textures, FailedConversionKeepsTheSourceAndRemovesThePartialTarget) {
  FakeMagick();
  Write("tex/bad.png", "B");
  Write("tex/good.png", "G");
  auto r = Assets({"convert", "--to", "tga", "tex"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "assets convert: tex/bad.png: magick: exit status 1: convert: corrupt image\n");
  EXPECT_EQ(List("tex"), "bad.png good.tga");
}

TEST_F(Textures, ProgramsThatSucceedWithoutAnImageLoseNothing) {
  // A program that exits 0 must also have left an image of the format asked
  // for; otherwise the source stays and nothing of the attempt remains.
  struct Case {
    const char* name;
    const char* writes;  // shell commands run with the output path as $dst
    const char* says;
  };
  const Case cases[] = {
      {"nothing", ":", "was not written"},
      {"an empty file", ": > \"$dst\"", "is empty"},
      {"text", "echo 'not an image' > \"$dst\"", "is not a"},
      {"another format", "printf 'DDS \\001\\002' > \"$dst\"", "is not a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tool("magick", std::string("src=$1; for a in \"$@\"; do dst=$a; done\n") + c.writes);
    Write("tex/a.png", Image("png", "A"));
    auto r = Assets({"convert", "--to", "tga", "tex"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("assets convert: tex/a.png: magick: tex/a.tga ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(List("tex"), "a.png");
    EXPECT_EQ(Read("tex/a.png"), Image("png", "A"));

    Tool("upscayl-bin", std::string("dst=$4\n") + c.writes);
    Tool("magick", "[ \"$1\" = identify ] && exit 1\nsrc=$1; for a in \"$@\"; do dst=$a; done\n" + ConvertFunction() +
                       "\nconvert \"$src\" \"$dst\"");
    Write("tex/d.dds", Image("dds", "D"));
    r = Assets({"upscale", "tex"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("assets upscale: tex/a.png: upscayl-bin: tex/a.png.upscaled.png "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("assets upscale: tex/d.dds: upscayl-bin: tex/d.dds.bridge.png.upscaled.png "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(List("tex"), "a.png d.dds");
    EXPECT_EQ(Read("tex/a.png"), Image("png", "A"));
    EXPECT_EQ(Read("tex/d.dds"), Image("dds", "D"));
    ::unlink(Abs("tex/d.dds").c_str());
  }
  // ImageMagick failing the way back of a bridge leaves the texture as it was.
  FakeUpscaler();
  Tool("magick", "[ \"$1\" = identify ] && exit 1\nsrc=$1; for a in \"$@\"; do dst=$a; done\n" + ConvertFunction() +
                     "\ncase $dst in *.bridge.dds) : > \"$dst\";; *) convert \"$src\" \"$dst\";; esac");
  Write("tex/d.dds", Image("dds", "D"));
  auto r = Assets({"upscale", "tex/d.dds"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "assets upscale: tex/d.dds: magick: tex/d.dds.bridge.dds is empty\n");
  EXPECT_EQ(List("tex"), "a.png d.dds");
  EXPECT_EQ(Read("tex/d.dds"), Image("dds", "D"));
}

// The source goes only when the converted texture is whole: a header of
// full length and the pixel data it announces, through the built program.
TEST_F(Textures, ConvertChecksTheWholeTexture) {
  Tool("magick", "[ \"$1\" = identify ] && exit 1\nfor a in \"$@\"; do dst=$a; done\ncat '" + Abs("out") +
                     "' > \"$dst\"");
  const std::string rle = TGAHeader(10, 4, 1, 8);  // 4 pixels in run-length packets
  const struct Case {
    const char* name;
    const char* to;
    std::string written;
    const char* says;  // null: the conversion holds
  } cases[] = {
      {"a bare DDS magic", "dds", "DDS ", "has no whole DDS header"},
      {"a short DDS header", "dds", DDSHeader(4, 4, "DXT1").substr(0, 127), "has no whole DDS header"},
      {"a wrong DDS header size", "dds", "DDS " + std::string(1, '\x7c' + 1) + DDSHeader(4, 4, "DXT1").substr(5) +
                                             std::string(8, 'p'), "has no whole DDS header"},
      {"DXT1 without its block", "dds", DDSHeader(4, 4, "DXT1") + std::string(7, 'p'), "is cut short: 135 bytes, its header announces 136"},
      {"DXT1 whole", "dds", DDSHeader(4, 4, "DXT1") + std::string(8, 'p'), nullptr},
      {"DXT5 blocks of 16", "dds", DDSHeader(8, 4, "DXT5") + std::string(31, 'p'), "announces 160"},
      {"DXT5 mip levels", "dds", DDSHeader(8, 8, "DXT5", 4) + std::string(16 * 4 + 16 * 3 - 1, 'p'), "announces 240"},
      {"DXT5 with its mip levels", "dds", DDSHeader(8, 8, "DXT5", 4) + std::string(16 * 4 + 16 * 3, 'p'), nullptr},
      {"plain pixels", "dds", DDSHeader(3, 2) + "12345", "announces 134"},
      {"a TGA header alone", "tga", TGAHeader(2, 2, 2, 24), "is cut short: 18 bytes, its header announces 30"},
      {"a TGA id field missing", "tga", TGAHeader(2, 1, 1, 8, 4) + "ab", "has no whole TGA header and id field"},
      {"a TGA with its id field", "tga", TGAHeader(2, 1, 1, 8, 4) + "abcd" + "p", nullptr},
      {"a TGA run packet missing", "tga", rle + "\x81p", "is cut short"},
      {"a TGA in runs", "tga", rle + "\x81p" + "\x01pq", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("out", c.written);
    Write("tex/a.png", Image("png", "A"));
    auto r = testkit::Run({testkit::ProgramPath(), "assets", "convert", "--to", c.to, "tex"},
                          {.dir = Abs(""), .setEnv = {{"PATH", Abs("bin") + ":/usr/bin:/bin"}}});
    const std::string target = std::string("a.") + c.to;
    if (c.says == nullptr) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(List("tex"), target);
      ::unlink(Abs("tex/" + target).c_str());
      continue;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("assets convert: tex/a.png: magick: tex/" + target + " ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(List("tex"), "a.png");
    EXPECT_EQ(Read("tex/a.png"), Image("png", "A"));
  }
}

TEST_F(Textures, ConvertWithRealImageMagick) {
  // The shipped `magick` front end over Debian's ImageMagick 6, through the
  // built program.
  const std::string magick = testkit::SourceDir() + "/scripts/magick";
  const auto run = [&](const std::vector<std::string>& args) {
    testkit::RunOptions opts;
    opts.dir = Abs("");
    opts.setEnv["PATH"] = testkit::SourceDir() + "/scripts:/usr/local/bin:/usr/bin:/bin";
    return testkit::Run(args, opts);
  };
  ::mkdir(Abs("tex").c_str(), 0755);
  // 8x8, the top half red and the bottom half blue (whole 4x4 blocks, so
  // DXT compression keeps the colours); "alpha" has a transparent bottom.
  ASSERT_EQ(run({magick, "-size", "8x8", "xc:blue", "-fill", "red", "-draw", "rectangle 0,0 7,3", "tex/opaque.png"}).code, 0);
  ASSERT_EQ(run({magick, "-size", "8x8", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 7,3", "tex/alpha.png"}).code, 0);
  const auto top = [&](const std::string& file) {
    return run({magick, "identify", "-format", "%[pixel:p{0,0}]", file}).out;
  };
  ASSERT_EQ(top("tex/opaque.png"), "srgb(255,0,0)");

  const auto convert = [&](const std::string& to) {
    auto r = run({testkit::ProgramPath(), "assets", "convert", "--to", to, "tex"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
  };
  convert("tga");
  EXPECT_EQ(List("tex"), "alpha.tga opaque.tga");
  EXPECT_EQ(top("tex/opaque.tga"), "srgb(0,0,255)");  // flipped
  convert("dds");
  EXPECT_EQ(List("tex"), "alpha.dds opaque.dds");
  EXPECT_EQ(Read("tex/opaque.dds").substr(84, 4), "DXT1");
  EXPECT_EQ(Read("tex/alpha.dds").substr(84, 4), "DXT5");
  EXPECT_EQ(top("tex/opaque.dds"), "srgb(255,0,0)");  // flipped back
  convert("png");
  EXPECT_EQ(List("tex"), "alpha.png opaque.png");
  EXPECT_EQ(top("tex/opaque.png"), "srgb(0,0,255)");
}

TEST_F(Textures, UpscalePngInPlace) {
  FakeUpscaler();
  Write("tex/p.png", "P");
  auto r = Assets({"upscale", "--scale", "2", "tex/"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(Calls(), "upscayl-bin[-i][tex/p.png][-o][tex/p.png.upscaled.png][-s][2]\n");
  EXPECT_EQ(Read("tex/p.png"), Image("png", "x2:P"));
  EXPECT_EQ(List("tex"), "p.png");
}

TEST_F(Textures, UpscaleDdsAndTgaThroughABridge) {
  FakeUpscaler();
  FakeMagick();
  Write("opaque", "True");
  Write("tex/d.dds", "D");
  Write("tex/t.TGA", "T");
  auto r = Assets({"upscale", "--scale", "2", "tex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Calls(),
            "magick[tex/d.dds][-flip][tex/d.dds.bridge.png]\n"
            "upscayl-bin[-i][tex/d.dds.bridge.png][-o][tex/d.dds.bridge.png.upscaled.png][-s][2]\n"
            "magick[identify][-format][%[opaque]][tex/d.dds.bridge.png]\n"
            "magick[tex/d.dds.bridge.png][-flip][-define][dds:compression=dxt1][tex/d.dds.bridge.dds]\n"
            "magick[tex/t.TGA][-flip][tex/t.TGA.bridge.png]\n"
            "upscayl-bin[-i][tex/t.TGA.bridge.png][-o][tex/t.TGA.bridge.png.upscaled.png][-s][2]\n"
            "magick[tex/t.TGA.bridge.png][-flip][tex/t.TGA.bridge.tga]\n");
  EXPECT_EQ(Read("tex/d.dds"), Image("dds", "x2:D"));
  EXPECT_EQ(Read("tex/t.TGA"), Image("tga", "x2:T"));
  EXPECT_EQ(List("tex"), "d.dds t.TGA");
}

TEST_F(Textures, UpscaleMissingPrograms) {
  Write("tex/a.png", "A");
  Write("tex/d.dds", "D");
  Write("tga/a.png", "A");
  Write("tga/t.tga", "T");
  const std::string none =
      "assets upscale: no upscaler found \u2014 install one of: upscayl-bin, upscayl, realesrgan-ncnn-vulkan, "
      "waifu2x-ncnn-vulkan\n";
  EXPECT_EQ(Assets({"upscale", "tex"}).err, none);
  auto b = Assets({"upscale", "--backend", "nosuch", "tex"});
  EXPECT_EQ(b.code, 70);
  EXPECT_EQ(b.err, none);

  // Without ImageMagick, the first DDS or TGA ends the run after the files
  // before it. (No ImageMagick 6 either: PATH holds the fake tools alone.)
  const testkit::EnvGuard path("PATH", Abs("bin"));
  FakeUpscaler("waifu2x-ncnn-vulkan");
  auto d = Assets({"upscale", "tex"});
  EXPECT_EQ(d.code, 70);
  EXPECT_EQ(d.err, "assets upscale: .dds input needs ImageMagick (magick) for the png bridge\n");
  EXPECT_EQ(Read("tex/a.png"), Image("png", "x4:A"));
  auto t = Assets({"upscale", "tga"});
  EXPECT_EQ(t.code, 70);
  EXPECT_EQ(t.err, "assets upscale: .tga input needs ImageMagick (magick) for the png bridge\n");
  EXPECT_EQ(Read("tga/a.png"), Image("png", "x4:A"));
  EXPECT_EQ(Read("tga/t.tga"), "T");
}

TEST_F(Textures, FailingUpscalerLeavesNothingBehind) {
  FakeUpscaler();
  FakeMagick();
  Write("tex/d.dds", "fail");
  Write("tex/p.png", "fail");
  Write("tex/q.png", "Q");
  auto r = Assets({"upscale", "tex"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "assets upscale: tex/d.dds: upscayl-bin: exit status 1: vulkan: no device\n"
            "assets upscale: tex/p.png: upscayl-bin: exit status 1: vulkan: no device\n");
  EXPECT_EQ(List("tex"), "d.dds p.png q.png");
  EXPECT_EQ(Read("tex/p.png"), "fail");
  EXPECT_EQ(Read("tex/d.dds"), "fail");
  EXPECT_EQ(Read("tex/q.png"), Image("png", "x4:Q"));
}

TEST_F(Textures, RelativePathEntriesAreSkipped) {
  Write("tex/p.png", "P");
  Write("relbin/upscayl-bin", "#!/bin/sh\necho relative > \"$4\"\n", 0755);
  {
    testkit::EnvGuard path("PATH", "relbin:/usr/bin:/bin");
    EXPECT_EQ(Assets({"upscale", "tex"}).code, 70);
  }
  FakeUpscaler();
  testkit::EnvGuard path("PATH", "relbin:" + Abs("bin") + ":/usr/bin:/bin");
  auto r = Assets({"upscale", "tex"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read("tex/p.png"), Image("png", "x4:P"));
}

}  // namespace
}  // namespace kilncraft::assets
