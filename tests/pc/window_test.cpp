// The window's parts that need no display: the picture (the adapter's one
// renderer, scaled and placed), the parts a frame change redraws, the keys
// and the title; and the setting that chooses the presenter. The window
// itself is run under Xvfb by tests/e2e/window_xvfb.sh.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pc/host/keyboard.h"
#include "pc/host/window.h"
#include "pc/private/settings.h"
#include "pc/private/vga.h"

namespace {

using pc::host::Rect;

// A font and a screen of random bytes: every glyph row, colour and the
// attribute's blink bit turn up.
void RandomScreen(uint32_t seed) {
  pc::VgaReset();
  std::mt19937 random(seed);
  std::vector<uint8_t> font(256 * 8);
  for (uint8_t& b : font) b = static_cast<uint8_t>(random());
  pc::BiosLoadUserFont(font.data(), 8, 0, 0, 256);
  for (int i = 0; i < pc::kVideoBytes; ++i) pc::VideoMemory()[i] = static_cast<uint8_t>(random());
}

// The adapter's scan-out, bit by bit, as the plain statement of it.
uint8_t ScanOut(const uint8_t* cells, int x, int y) {
  const int cell = 2 * (80 * (y / 8) + x / 8);
  const uint8_t bits = pc::VgaGlyph(cells[cell])[y % 8];
  const uint8_t attribute = cells[cell + 1];
  return (bits & (0x80 >> (x % 8))) ? (attribute & 15) : ((attribute >> 4) & 7);
}

TEST(WindowPicture, TheAdaptersRendererMatchesItsScanOutBitByBitWholeAndByRows) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    RandomScreen(seed);
    const uint8_t* cells = pc::VideoMemory();
    const std::vector<uint8_t> pixels = pc::VgaRenderPixels(cells);
    ASSERT_EQ(pixels.size(), 640u * 400);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x) ASSERT_EQ(pixels[y * 640 + x], ScanOut(cells, x, y)) << x << "," << y;
    // Rows 10..12 drawn anew over a picture of zeros leave the rest alone.
    std::vector<uint8_t> some(640 * 400, 0);
    pc::VgaRenderPixelsInto(cells, some, 10, 13);
    for (int y = 0; y < 400; ++y) {
      const bool drawn = y >= 80 && y < 104;
      for (int x = 0; x < 640; x += 7) ASSERT_EQ(some[y * 640 + x], drawn ? pixels[y * 640 + x] : 0) << x << "," << y;
    }
  }
}

TEST(WindowPicture, WholeScalesCentredOnABlackBorder) {
  struct Case {
    int width, height;
    Rect view;
  } cases[] = {
      {640, 400, {0, 0, 640, 400}},        {1280, 800, {0, 0, 1280, 800}},     {1279, 800, {319, 200, 640, 400}},
      {1920, 1080, {320, 140, 1280, 800}}, {1000, 1000, {180, 300, 640, 400}}, {2560, 1600, {0, 0, 2560, 1600}},
      {600, 300, {-20, -50, 640, 400}},  // smaller: the middle, cut, still sharp
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::host::WindowViewport(c.width, c.height), c.view) << c.width << "x" << c.height;
  }
}

// The window's picture for a surface of width x height at `bpp` bytes a
// pixel is the renderer's, colour for colour, at the viewport's scale; the
// border is left as it was.
TEST(WindowPicture, TheWindowShowsTheRenderersPixelsScaledByWholeNumbers) {
  RandomScreen(7);
  const std::vector<uint8_t> pixels = pc::VgaRenderPixels(pc::VideoMemory());
  uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = 0x00A00000u + static_cast<uint32_t>(i) * 0x010203u;
  struct Case {
    int width, height, bpp;
  } cases[] = {{640, 400, 4}, {1280, 800, 4}, {1500, 900, 4}, {1300, 820, 3}, {600, 380, 4}, {700, 420, 2}};
  for (const Case& c : cases) {
    const int pitch = c.width * c.bpp + 12;
    std::vector<uint8_t> buffer(static_cast<size_t>(pitch) * c.height, 0xEE);
    const pc::host::Surface surface{buffer.data(), pitch, c.width, c.height, c.bpp};
    const Rect view = pc::host::WindowViewport(c.width, c.height);
    const Rect done = pc::host::WindowDraw(pixels, colours, view, {0, 0, 640, 400}, surface);
    const int scale = view.w / 640;
    EXPECT_EQ(done.x, std::max(0, view.x));
    EXPECT_EQ(done.w, std::min(c.width, view.x + view.w) - std::max(0, view.x));
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* at = &buffer[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * c.bpp];
        const bool inside = x >= view.x && x < view.x + view.w && y >= view.y && y < view.y + view.h;
        uint32_t want = 0xEEEEEEEEu;
        if (inside) want = colours[pixels[((y - view.y) / scale) * 640 + (x - view.x) / scale]];
        ASSERT_EQ(std::memcmp(at, &want, c.bpp), 0) << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
}

TEST(WindowPicture, AFrameChangeRedrawsTheChangedSpanOfEachCellRow) {
  pc::VideoFrame before{}, after{};
  EXPECT_TRUE(pc::host::ChangedParts(before, after).empty());
  after[2 * (80 * 3 + 5)] = 'x';        // a character
  after[2 * (80 * 3 + 70) + 1] = 0x1F;  // an attribute, same row
  after[2 * (80 * 49 + 79)] = 1;        // the last cell
  const std::vector<Rect> parts = pc::host::ChangedParts(before, after);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], (Rect{40, 24, 66 * 8, 8}));
  EXPECT_EQ(parts[1], (Rect{632, 392, 8, 8}));
  // Part of the picture only: the rest of the surface is not touched.
  const std::vector<uint8_t> pixels(640 * 400, 1);
  uint32_t colours[16] = {};
  colours[1] = 0x11223344u;
  std::vector<uint8_t> buffer(1280 * 800 * 4, 0);
  const Rect done =
      pc::host::WindowDraw(pixels, colours, {0, 0, 1280, 800}, parts[1], {buffer.data(), 1280 * 4, 1280, 800, 4});
  EXPECT_EQ(done, (Rect{1264, 784, 16, 16}));
  size_t touched = 0;
  for (size_t i = 0; i < buffer.size(); i += 4) touched += buffer[i] != 0;
  EXPECT_EQ(touched, 16u * 16);
}

SDL_Event Text(const char* text) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, text, sizeof event.text.text - 1);
  return event;
}

SDL_Event Key(SDL_Keycode key, uint16_t mods = KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.sym = key;
  event.key.keysym.mod = mods;
  return event;
}

TEST(WindowKeys, GiveTheTerminalDecodersCodesAndNothingForOtherKeys) {
  struct Case {
    SDL_Event event;
    std::vector<uint8_t> codes;
    bool fullScreen;
  } cases[] = {
      {Text("a"), {'a'}, false},
      {Text("P"), {'P'}, false},
      {Text("1"), {'1'}, false},
      {Text("4"), {'4'}, false},
      {Text("+"), {'+'}, false},
      {Text("-"), {'-'}, false},
      {Text("*"), {'*'}, false},
      {Text("/"), {'/'}, false},
      {Text(";"), {';'}, false},
      {Text(" "), {}, false},
      {Text("\xc3\xa9"), {}, false},
      {Text("ab"), {}, false},
      {Text("\x1b"), {}, false},
      {Key(SDLK_ESCAPE), {27}, false},
      {Key(SDLK_ESCAPE, KMOD_NUM), {27}, false},
      {Key(SDLK_F1), {0, 59}, false},
      {Key(SDLK_DOWN), {0, 80}, false},
      {Key(SDLK_UP), {}, false},
      {Key(SDLK_F2), {}, false},
      {Key(SDLK_RETURN), {}, false},
      {Key(SDLK_a), {}, false},  // letters come as text
      {Key(SDLK_RETURN, KMOD_LALT), {}, true},
      {Key(SDLK_KP_ENTER, KMOD_RALT), {}, true},
      {Key(SDLK_ESCAPE, KMOD_LCTRL), {}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> codes;
    EXPECT_EQ(pc::host::WindowEventKeys(c.event, codes), c.fullScreen) << c.event.type;
    EXPECT_EQ(codes, c.codes) << c.event.type << " " << c.event.key.keysym.sym;
  }
}

TEST(WindowKeys, PushedKeysJoinTheKeyboardsQueueInOrder) {
  while (pc::host::KeyboardWaiting()) pc::host::KeyboardRead();
  pc::host::KeyboardPush({'1'});
  pc::host::KeyboardPush({0, 59});
  std::vector<uint8_t> read;
  while (pc::host::KeyboardWaiting()) read.push_back(pc::host::KeyboardRead());
  EXPECT_EQ(read, (std::vector<uint8_t>{'1', 0, 59}));
  pc::host::KeyboardPush(std::vector<uint8_t>(100, 'x'));  // a full buffer drops the rest
  size_t count = 0;
  while (pc::host::KeyboardWaiting()) count += pc::host::KeyboardRead() == 'x';
  EXPECT_EQ(count, 64u);
}

TEST(WindowTitle, IsTheProgramsNameAndThePrintableSongName) {
  struct Case {
    std::string bytes, title;
  } cases[] = {
      {"Aard                ", "Quavermill - Aard"},
      {"  two  words   ", "Quavermill - two  words"},
      {std::string("a\x1b]0;evil\x07z", 11), "Quavermill - a ]0;evil z"},
      {std::string("\0\0\0", 3), "Quavermill"},
      {"\xff\xe4\x80", "Quavermill"},
      {"", "Quavermill"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::host::WindowTitleText(c.bytes), c.title);
}

TEST(WindowSetting, QuavermillScreenNamesThePresenterInAnyCase) {
  const pc::SettingRow* row = nullptr;
  for (const pc::SettingRow& r : pc::SettingTable())
    if (std::string(r.name) == "QUAVERMILL_SCREEN") row = &r;
  ASSERT_NE(row, nullptr);
  struct Case {
    const char* text;
    bool ok;
    const char* presenter;
  } cases[] = {
      {"", true, "auto"},         {"auto", true, "auto"},         {"Pixels", true, "pixels"},
      {"pixel", false, "auto"},   {"terminal", true, "terminal"}, {"Window", true, "window"},
      {"WINDOW", true, "window"}, {"none", true, "none"},         {"windows", false, "auto"},
      {"x11", false, "auto"},
  };
  for (const Case& c : cases) {
    pc::HostSettings settings;
    std::string error;
    EXPECT_EQ(row->parse(c.text, settings, &error), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(std::string(settings.screen->name), c.presenter) << c.text;
    else
      EXPECT_EQ(error,
                "QUAVERMILL_SCREEN: \"" + std::string(c.text) + "\" is not auto, pixels, terminal, window or none");
  }
}

}  // namespace
