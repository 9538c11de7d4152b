// The screen on a terminal: how many colours it gets, which colours, the
// glyphs of the screen font's own codes, centring and the small-terminal hint.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pc/host/terminal.h"
#include "pc/host/terminfo.h"
#include "screen_support.h"

using pc::host::ColourDepth;
using pc::host::Rgb;

namespace {

const char* Name(ColourDepth depth) {
  switch (depth) {
    case ColourDepth::None: return "none";
    case ColourDepth::Eight: return "8";
    case ColourDepth::EightBright: return "8+bold";
    case ColourDepth::Sixteen: return "16";
    case ColourDepth::Indexed256: return "256";
    case ColourDepth::Direct: return "24-bit";
    default: return "from the terminal";
  }
}

pc::host::TerminalDescription Terminal(const char* term, const char* colourTerm, bool found, int colours, bool direct,
                                       bool bold) {
  pc::host::TerminalDescription d;
  d.term = term;
  d.colourTerm = colourTerm;
  d.found = found;
  d.colours = colours;
  d.direct = direct;
  d.bold = bold;
  return d;
}

}  // namespace

TEST(TerminalColours, TheDepthFollowsWhatTheTerminalSays) {
  struct Case {
    pc::host::TerminalDescription terminal;
    ColourDepth depth;
  };
  const Case cases[] = {
      {Terminal("xterm-256color", "", true, 256, false, true), ColourDepth::Indexed256},
      {Terminal("xterm-256color", "truecolor", true, 256, false, true), ColourDepth::Direct},
      {Terminal("xterm-256color", "24bit", true, 256, false, true), ColourDepth::Direct},
      {Terminal("xterm-256color", "TrueColor", true, 256, false, true), ColourDepth::Direct},
      {Terminal("xterm-256color", "yes", true, 256, false, true), ColourDepth::Indexed256},
      {Terminal("tmux-256color", "", true, 256, true, true), ColourDepth::Direct},  // Tc or RGB
      {Terminal("xterm-direct", "", true, 1 << 24, false, true), ColourDepth::Direct},
      {Terminal("xterm-16color", "", true, 16, false, true), ColourDepth::Sixteen},
      {Terminal("xterm", "", true, 8, false, true), ColourDepth::EightBright},
      {Terminal("screen", "", true, 8, false, true), ColourDepth::EightBright},
      {Terminal("linux", "", true, 8, false, true), ColourDepth::EightBright},
      {Terminal("vt100", "", true, -1, false, true), ColourDepth::EightBright},
      {Terminal("ansi-nobold", "", true, 8, false, false), ColourDepth::Eight},
      {Terminal("dumb", "", true, -1, false, false), ColourDepth::None},
      {Terminal("dumb", "truecolor", true, -1, false, false), ColourDepth::None},
      {Terminal("no-such-terminal", "", false, -1, false, false), ColourDepth::Eight},
      {Terminal("no-such-terminal", "truecolor", false, -1, false, false), ColourDepth::Direct},
      {Terminal("", "", false, -1, false, false), ColourDepth::Eight},  // TERM unset
  };
  for (const Case& c : cases)
    EXPECT_STREQ(Name(pc::host::ChooseColourDepth(c.terminal)), Name(c.depth))
        << c.terminal.term << " COLORTERM=" << c.terminal.colourTerm;
}

TEST(TerminalColours, GnuScreenAndNoColorOverrideTheInheritedColorterm) {
  struct Case {
    const char* term;
    bool insideScreen;  // STY set, or screen's own TERM (ReadTerminalDescription)
    bool noColour;
    int colours;
    ColourDepth depth;
  };
  const Case cases[] = {
      {"screen", true, false, 8, ColourDepth::EightBright},
      {"screen-256color", true, false, 256, ColourDepth::Indexed256},
      {"xterm-256color", true, false, 256, ColourDepth::Indexed256},  // STY set
      {"xterm-256color", false, false, 256, ColourDepth::Direct},     // outside screen, COLORTERM counts
      {"xterm-256color", false, true, 256, ColourDepth::None},
      {"screen", true, true, 8, ColourDepth::None},
  };
  for (const Case& c : cases) {
    pc::host::TerminalDescription d = Terminal(c.term, "truecolor", true, c.colours, false, true);
    d.insideScreen = c.insideScreen;
    d.noColour = c.noColour;
    EXPECT_STREQ(Name(pc::host::ChooseColourDepth(d)), Name(c.depth))
        << c.term << (c.insideScreen ? " in screen" : "") << (c.noColour ? " NO_COLOR" : "");
  }
  // screen's own names mark it; a name that only starts alike does not.
  for (const char* term : {"screen", "screen-256color", "screen.xterm-256color"})
    EXPECT_TRUE(pc::host::ReadTerminalDescription(term, "truecolor").insideScreen) << term;
  for (const char* term : {"screenish", "xterm-256color", "tmux-256color"})
    EXPECT_FALSE(pc::host::ReadTerminalDescription(term, "truecolor").insideScreen) << term;
}

TEST(TerminalSequences, TakenFromTerminfoWithoutPadding) {
  struct Case {
    const char* term;
    bool addresses;           // has cup: the full screen can be shown
    const char* enterScreen;  // smcup, or "" where the entry has none
    const char* moveTo2x10;   // cup applied to row 2, column 10 (0-based)
  };
  const Case cases[] = {
      {"xterm-256color", true, "\x1b[?1049h\x1b[22;0;0t", "\x1b[3;11H"},
      {"linux", true, "", "\x1b[3;11H"},
      {"vt100", true, "", "\x1b[3;11H"},  // its cup has $<5> padding, taken out
      {"dumb", false, "", ""},
  };
  for (const Case& c : cases) {
    const pc::host::TerminalDescription d = pc::host::ReadTerminalDescription(c.term, "");
    ASSERT_TRUE(d.found) << c.term;
    EXPECT_EQ(pc::host::TerminalCanAddress(d), c.addresses) << c.term;
    EXPECT_EQ(d.enterScreen, c.enterScreen) << c.term;
    std::string move;
    if (c.addresses) {
      EXPECT_TRUE(pc::host::ApplyCursorAddress(d.cursorAddress, 2, 10, move)) << c.term;
    }
    EXPECT_EQ(move, c.moveTo2x10) << c.term;
    for (const std::string* cap : {&d.enterScreen, &d.leaveScreen, &d.hideCursor, &d.showCursor, &d.clear,
                                   &d.cursorAddress, &d.wrapOff, &d.wrapOn, &d.attributesOff})
      EXPECT_EQ(cap->find("$<"), std::string::npos) << c.term << ": " << *cap;
  }
  // A terminal terminfo does not know keeps the benefit of the doubt.
  EXPECT_TRUE(pc::host::TerminalCanAddress(pc::host::ReadTerminalDescription("no-such-terminal-here", "")));
}

TEST(TerminalSequences, CursorAddressOperations) {
  struct Case {
    const char* cup;
    bool known;
    const char* out;  // for row 4, column 7
  };
  const Case cases[] = {
      {"\x1b[%i%p1%d;%p2%dH", true, "\x1b[5;8H"},
      {"\x1b[%p1%d;%p2%dH", true, "\x1b[4;7H"},    // no %i: 0-based
      {"\x1b&a%p2%dc%p1%dY", true, "\x1b&a7c4Y"},  // column first (hp)
      {"100%%%p1%d", true, "100%4"},
      {"\x1bY%p1%' '%+%c%p2%' '%+%c", false, ""},  // vt52's arithmetic: not known, left to ANSI
      {"%p1", true, ""},                           // pushed, never printed
      {"%", true, ""},                             // cut short
      {"%d%d%d", false, ""},                       // nothing to print
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(pc::host::ApplyCursorAddress(c.cup, 4, 7, out), c.known) << c.cup;
    EXPECT_EQ(out, std::string("kept") + c.out) << c.cup;
  }
}

TEST(TerminalColours, RealTerminfoEntries) {
  struct Case {
    const char* term;
    bool found;
    ColourDepth depth;
    const char* keyF1;
    const char* keyDown;
  };
  const Case cases[] = {
      {"xterm-256color", true, ColourDepth::Indexed256, "\x1bOP", "\x1bOB"},
      {"screen", true, ColourDepth::EightBright, "\x1bOP", "\x1bOB"},
      {"linux", true, ColourDepth::EightBright, "\x1b[[A", "\x1b[B"},
      {"vt100", true, ColourDepth::EightBright, "\x1bOP", "\x1bOB"},
      {"dumb", true, ColourDepth::None, "", ""},
      {"no-such-terminal-here", false, ColourDepth::Eight, "", ""},
      {"../../etc/passwd", false, ColourDepth::Eight, "", ""},
  };
  for (const Case& c : cases) {
    const pc::host::TerminalDescription d = pc::host::ReadTerminalDescription(c.term, "");
    EXPECT_EQ(d.found, c.found) << c.term;
    EXPECT_STREQ(Name(pc::host::ChooseColourDepth(d)), Name(c.depth)) << c.term;
    EXPECT_EQ(d.keyF1, c.keyF1) << c.term;
    EXPECT_EQ(d.keyDown, c.keyDown) << c.term;
  }
}

TEST(TerminalColours, NearestColours) {
  struct Case {
    Rgb rgb;
    int of256, of16, of8;
  };
  const Case cases[] = {
      {{0, 0, 0}, 16, 0, 0},        {{255, 255, 255}, 231, 15, 7},
      {{128, 128, 128}, 244, 7, 7},                              // the grey ramp: 8 + 10 * 12
      {{255, 0, 0}, 196, 9, 1},     {{95, 135, 175}, 67, 7, 7},  // a cube colour exactly
      {{170, 85, 0}, 130, 3, 3},                                 // VGA's brown
      {{0, 0, 170}, 19, 4, 4},      {{101, 44, 85}, 89, 8, 0},   // the screen's dark plum: dark, not brown
      {{12, 207, 255}, 45, 6, 6},                                // the screen's lamp blue
  };
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.rgb[0]) + "," + std::to_string(c.rgb[1]) + "," + std::to_string(c.rgb[2]);
    EXPECT_EQ(pc::host::Nearest256(c.rgb), c.of256) << at;
    EXPECT_EQ(pc::host::NearestStandard(c.rgb, 16), c.of16) << at;
    EXPECT_EQ(pc::host::NearestStandard(c.rgb, 8), c.of8) << at;
  }
  // Left out: the next nearest.
  EXPECT_EQ(pc::host::NearestStandard({0, 0, 0}, 16, 0), 8);
  EXPECT_EQ(pc::host::Nearest256({0, 0, 0}, 16), 232);
}

namespace {
// Four cells on row 0 in known colours, the rest blank in colour 0 on 0.
struct Frame {
  pc::VideoFrame frame{};
  std::array<Rgb, 16> colours{};
  Frame() {
    colours[0] = {0, 0, 0};
    colours[1] = {255, 255, 255};
    colours[2] = {0, 0, 170};
    colours[3] = {85, 85, 85};
    colours[4] = {170, 85, 0};
    colours[5] = {10, 10, 10};  // all but black: must not vanish into it
    for (int i = 0; i < pc::kVideoBytes; i += 2) frame[i] = ' ';
    const uint8_t cells[][2] = {{'A', 0x01}, {'B', 0x02}, {'C', 0x03}, {'D', 0x24}, {'E', 0x05}, {'F', 0x00}};
    for (int i = 0; i < 6; ++i) {
      frame[2 * i] = cells[i][0];
      frame[2 * i + 1] = cells[i][1];
    }
  }
  std::string Render(ColourDepth depth, int width = 80, int height = 50) {
    pc::host::TerminalShadow shadow;
    shadow.depth = depth;
    return pc::host::RenderTerminalFrame(frame, colours, shadow, width, height);
  }
};
}  // namespace

TEST(TerminalFrame, EachDepthWritesItsOwnColourSequences) {
  struct Case {
    ColourDepth depth;
    std::vector<std::string> sequences;
  };
  const Case cases[] = {
      {ColourDepth::Direct, {"\x1b[38;2;255;255;255;48;2;0;0;0mA", "\x1b[38;2;0;0;170;48;2;0;0;0mB"}},
      {ColourDepth::Indexed256,
       {"\x1b[38;5;231;48;5;16mA", "\x1b[38;5;19;48;5;16mB", "\x1b[38;5;240;48;5;16mC", "\x1b[38;5;130;48;5;19mD",
        "\x1b[38;5;232;48;5;16mE", "\x1b[38;5;16;48;5;16mF"}},
      {ColourDepth::Sixteen,
       {"\x1b[97;40mA", "\x1b[34;40mB", "\x1b[90;40mC", "\x1b[33;44mD", "\x1b[90;40mE", "\x1b[30;40mF"}},
      {ColourDepth::EightBright,
       {"\x1b[0;1;37;40mA", "\x1b[0;34;40mB", "\x1b[0;1;30;40mC", "\x1b[0;33;44mD", "\x1b[0;1;30;40mE"}},
      {ColourDepth::Eight, {"\x1b[0;37;40mA", "\x1b[0;34;40mB", "\x1b[0;37;40mC", "\x1b[0;33;44mD"}},
  };
  for (const Case& c : cases) {
    const std::string out = Frame().Render(c.depth);
    for (const std::string& s : c.sequences) {
      EXPECT_NE(out.find(s), std::string::npos) << Name(c.depth) << ": " << s.substr(2);
    }
    EXPECT_EQ(out.find("0;30;40mE"), std::string::npos) << Name(c.depth);  // near-black text on black
    if (c.depth != ColourDepth::Direct) {
      EXPECT_EQ(out.find("38;2"), std::string::npos) << Name(c.depth);
    }
    if (c.depth != ColourDepth::Indexed256) {
      EXPECT_EQ(out.find("38;5"), std::string::npos) << Name(c.depth);
    }
  }
  // No colour at all: no SGR sequence, and a glyph in its background's
  // colour is not shown.
  const std::string none = Frame().Render(ColourDepth::None);
  EXPECT_EQ(none.find('m'), std::string::npos);
  EXPECT_NE(none.find("ABCDE "), std::string::npos);
}

TEST(TerminalFrame, ALargerTerminalShowsTheScreenCentred) {
  Frame f;
  f.frame[2 * (80 * 49 + 79)] = 'Z';
  const std::string out = f.Render(ColourDepth::Indexed256, 100, 60);
  EXPECT_NE(out.find("\x1b[6;11H"), std::string::npos);   // row 0 at terminal row 6, column 11
  EXPECT_NE(out.find("\x1b[55;11H"), std::string::npos);  // row 49 at 55
  for (const char* outside : {"\x1b[5;", "\x1b[56;", ";10H", ";91H"})
    EXPECT_EQ(out.find(outside), std::string::npos) << outside;
  EXPECT_EQ(out.find("Need"), std::string::npos);
  // An odd spare: the extra row or column goes below or right.
  EXPECT_NE(f.Render(ColourDepth::Indexed256, 81, 51).find("\x1b[1;1H"), std::string::npos);
}

TEST(TerminalFrame, TheHintOfASmallTerminalSaysWhatIsShown) {
  struct Case {
    int width, height;
    std::string hint;
  };
  const Case cases[] = {
      {80, 30, "Need 80x50; rows 22-50 shown"},
      {100, 49, "Need 80x50; rows 3-50 shown"},
      {40, 24, "Need 80x50; rows 28-50, cols 1-40 shown"},
      {79, 50, "Need 80x50; rows 2-50, cols 1-79 shown"},
      {79, 70, "Need 80x50; rows 1-50, cols 1-79 shown"},
      {20, 10, "Need 80x50; rows 42-"},  // cut at the edge
  };
  for (const Case& c : cases) {
    const std::string out = Frame().Render(ColourDepth::Sixteen, c.width, c.height);
    EXPECT_NE(out.find("\x1b[1;1H\x1b[0;7m" + c.hint), std::string::npos) << c.width << "x" << c.height;
  }
  for (int width = 40; width < 200; width += 7)
    for (int height = 1; height < 50; height += 3) {
      const std::string out = Frame().Render(ColourDepth::None, width, height);
      const size_t at = out.find("Need");
      ASSERT_NE(at, std::string::npos);
      const size_t end = out.find("shown", at);
      ASSERT_NE(end, std::string::npos) << width << "x" << height;
      EXPECT_LE(end + 5 - at, 40u) << width << "x" << height;
    }
}

TEST(TerminalGlyphs, ShapesComeFromTheBitmaps) {
  using G = std::array<uint8_t, 8>;
  struct Case {
    G glyph;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, " "},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "█"},
      {{0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, "▌"},
      {{0xF0, 0xF0, 0xF0, 0xF0, 0, 0, 0, 0}, "▘"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x0F, 0x0F, 0x0F}, "▜"},
      {{0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, "⢣"},  // a thin diagonal stays a line
      {{0x80, 0, 0, 0, 0, 0, 0, 0x01}, " "},                    // stray pixels: nothing
      {{0xC0, 0xC0, 0x30, 0x30, 0x0C, 0x0C, 0x03, 0x03}, "⢣"},  // a thick one too
      {{0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}, "⣿"},  // a stroke across both columns
      {{0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60}, "⡇"},  // a stroke in the left one
  };
  for (const Case& c : cases) EXPECT_EQ(pc::host::ApproximateGlyph(c.glyph), c.text) << c.text;
}

TEST(TerminalGlyphs, TheLampsAndTheLogoReadAsShapes) {
  screentest::FreshScreen();
  LoadScreenFont();
  pc::host::ApproximateCustomGlyphs(&pc::VgaGlyph);
  auto cells = [](std::initializer_list<int> codes) {
    std::string s;
    for (int code : codes) s += pc::host::CodeText(static_cast<uint8_t>(code));
    return s;
  };
  // Upper left, upper right; lower left, lower right.
  EXPECT_EQ(cells({208, 209}) + "/" + cells({192, 193}), "⡴⢢/⠣⠜");  // the ring
  EXPECT_EQ(cells({210, 211}) + "/" + cells({194, 195}), "⣰⣆/⠹⠏");  // the disc
  // The logo's upper row: the tops of its letters, each its own pattern of
  // dots rather than one block repeated; the lower row the letters.
  const std::string upper = cells({225, 226, 227, 228, 229, 230, 231, 233});
  for (const char* block : {"▄", "▀", "█"}) EXPECT_EQ(upper.find(block), std::string::npos) << upper;
  EXPECT_EQ(cells({241, 242, 243, 244, 245, 246, 247, 248, 249, 249}), "QUAVERMILL");
  std::set<std::string> distinct;
  for (int code : {225, 226, 227, 228, 229, 230, 231, 233})
    distinct.insert(pc::host::CodeText(static_cast<uint8_t>(code)));
  EXPECT_GE(distinct.size(), 5u);
}

TEST(TerminalGlyphs, AsciiShapesForALocaleThatIsNotUtf8) {
  // Every code is one printable ASCII character, and the screen's frame
  // keeps its lines apart from its corners.
  for (int code = 0; code < 256; ++code) {
    const std::string text = pc::host::CodeAscii(static_cast<uint8_t>(code));
    ASSERT_EQ(text.size(), 1u) << code;
    EXPECT_TRUE(text[0] >= 0x20 && text[0] < 0x7F) << code;
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(text[0], code);
    }
  }
  const std::pair<int, char> shapes[] = {{0xCD, '='}, {0xC4, '-'}, {0xBA, '|'}, {0xB3, '|'}, {0xC9, '+'},
                                         {0xCE, '+'}, {0xDB, '#'}, {0xB0, '.'}, {0x82, 'e'}, {0x9A, 'U'}};
  for (auto [code, shape] : shapes) EXPECT_EQ(pc::host::CodeAscii(static_cast<uint8_t>(code))[0], shape) << code;
  // A frame in ASCII has no byte above 0x7F, whatever the codes.
  Frame f;
  for (int i = 0; i < 256; ++i) f.frame[2 * (80 + i)] = static_cast<uint8_t>(i);
  pc::host::TerminalShadow shadow;
  shadow.depth = ColourDepth::Indexed256;
  shadow.ascii = true;
  const std::string out = pc::host::RenderTerminalFrame(f.frame, f.colours, shadow, 80, 50);
  for (char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
  // By weight: blank, a dot, a ring, a block.
  EXPECT_EQ(pc::host::ApproximateGlyphAscii({0, 0, 0, 0, 0, 0, 0, 0}), ' ');
  EXPECT_EQ(pc::host::ApproximateGlyphAscii({0, 0, 0x18, 0x18, 0, 0, 0, 0}), '.');
  EXPECT_EQ(pc::host::ApproximateGlyphAscii({0x3C, 0x42, 0x81, 0x81, 0x81, 0x81, 0x42, 0x3C}), 'o');
  EXPECT_EQ(pc::host::ApproximateGlyphAscii({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), '#');
}

TEST(TerminalFrame, TheTerminalsOwnSequencesAndABufferThatKeepsItsRoom) {
  Frame f;
  pc::host::TerminalShadow shadow;
  pc::host::PrepareShadow(shadow, pc::host::ReadTerminalDescription("linux", ""), true);
  std::string out;
  out.reserve(64 * 1024);
  const char* room = out.data();
  pc::host::RenderTerminalFrame(f.frame, f.colours, shadow, 80, 50, out);
  EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(out.rfind("\x1b[m\x0f\x1b[H\x1b[J", 0), 0u) << "linux's sgr0 and clear first";
  EXPECT_EQ(out.data(), room) << "a whole frame fits the room made for it";
  // The same frame again writes nothing, into the same room.
  pc::host::RenderTerminalFrame(f.frame, f.colours, shadow, 80, 50, out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(out.data(), room);
  // NO_COLOR through the description: no colour codes at all.
  pc::host::TerminalDescription plain = pc::host::ReadTerminalDescription("xterm-256color", "truecolor");
  plain.noColour = true;
  pc::host::PrepareShadow(shadow, plain, false);
  pc::host::RenderTerminalFrame(f.frame, f.colours, shadow, 80, 50, out);
  // Every SGR sequence is the plain reset.
  const std::regex sgr("\x1b\\[[0-9;]*m");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sgr); it != std::sregex_iterator(); ++it)
    EXPECT_EQ(it->str(), "\x1b[m");
  EXPECT_TRUE(shadow.ascii);
}
