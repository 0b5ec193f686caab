#include "x_server.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <charconv>
#include <stdexcept>
#include <thread>

#include "process.hpp"

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xlib.h>

namespace tolva::testing {
namespace {

// A PPM (P6, maxval 255) as `import` writes it.
Image parse_ppm(const std::string& data) {
  Image image;
  std::size_t position = 0;
  const auto next_token = [&]() -> std::string {
    while (position < data.size()) {
      if (std::isspace(static_cast<unsigned char>(data[position]))) {
        ++position;
      } else if (data[position] == '#') {
        while (position < data.size() && data[position] != '\n') ++position;
      } else {
        break;
      }
    }
    const auto start = position;
    while (position < data.size() && !std::isspace(static_cast<unsigned char>(data[position]))) {
      ++position;
    }
    return data.substr(start, position - start);
  };
  if (next_token() != "P6") throw std::runtime_error("the screenshot is not a binary PPM");
  image.width = std::stoi(next_token());
  image.height = std::stoi(next_token());
  if (next_token() != "255") throw std::runtime_error("the screenshot is not 8 bits per channel");
  ++position;  // the single white space after the header
  const auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  if (data.size() < position + 3 * count) throw std::runtime_error("the screenshot is truncated");
  image.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + position + 3 * i);
    image.pixels[i] = Rgb{p[0], p[1], p[2]};
  }
  return image;
}

// The code points of UTF-8 text (the test's own, valid text).
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> result;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) {
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    result.push_back(value);
    i += length;
  }
  return result;
}

// Gives every character of `text` that the keyboard map lacks a spare keycode of its own, for
// good. xdotool would otherwise map such a character only for the moment of its key press and
// then restore the map, and a client that reads the map a little later sees the wrong key.
void map_missing_characters(Display* connection, const std::string& text) {
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(connection, &min_keycode, &max_keycode);
  int per_keycode = 0;
  const int count = max_keycode - min_keycode + 1;
  KeySym* map =
      XGetKeyboardMapping(connection, static_cast<KeyCode>(min_keycode), count, &per_keycode);
  const auto has_keysym = [&](KeySym keysym) {
    for (int i = 0; i < count * per_keycode; ++i) {
      if (map[i] == keysym) return true;
    }
    return false;
  };
  const auto is_unused = [&](int keycode) {
    for (int level = 0; level < per_keycode; ++level) {
      if (map[(keycode - min_keycode) * per_keycode + level] != NoSymbol) return false;
    }
    return true;
  };
  int spare = max_keycode;
  for (const char32_t character : code_points(text)) {
    if (character < 0x80) continue;
    // Latin-1 keysyms are the code points themselves; the rest have Unicode keysyms.
    const KeySym keysym = character < 0x100 ? character : 0x01000000 + character;
    if (has_keysym(keysym)) continue;
    while (spare >= min_keycode && !is_unused(spare)) --spare;
    if (spare < min_keycode) break;
    KeySym both_levels[2] = {keysym, keysym};
    XChangeKeyboardMapping(connection, spare, 2, both_levels, 1);
    for (int level = 0; level < per_keycode; ++level) {
      map[(spare - min_keycode) * per_keycode + level] = level < 2 ? keysym : NoSymbol;
    }
  }
  XFree(map);
  XSync(connection, False);
}

bool accepts_connections(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  XCloseDisplay(connection);
  return true;
}

}  // namespace

namespace {

// Under AddressSanitizer: keep the software OpenGL driver loaded for good. The window layer's
// teardown unloads it, and the few bytes the driver never frees would then count as leaks that
// no loaded library accounts for; while it stays loaded its own globals still reach them.
void pin_gl_driver() {
#ifdef __SANITIZE_ADDRESS__
  static const bool pinned [[maybe_unused]] =
      dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE) != nullptr;
#endif
}

}  // namespace

XServer::XServer(XServerOptions options) {
  pin_gl_driver();
  // -displayfd: the server picks a free display number itself and writes it to our standard
  // output once it listens, so parallel test programs never collide.
  std::vector<std::string> argv{
      "Xvfb",      "-displayfd",
      "1",         "-screen",
      "0",         std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
      "-nolisten", "tcp",
      "-noreset"};
  argv.insert(argv.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  server_ = std::make_unique<Process>(std::move(argv));
  if (!server_->wait_for_out("\n", std::chrono::seconds(20))) {
    ADD_FAILURE() << "Xvfb did not start: " << server_->err();
    throw std::runtime_error("Xvfb did not start");
  }
  const auto out = server_->out();
  display_ = ":" + out.substr(0, out.find('\n'));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts_connections(display_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "Xvfb on " << display_ << " accepts no connections";
      throw std::runtime_error("Xvfb accepts no connections");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

XServer::~XServer() {
  // A terminated Xvfb removes its socket and lock file; a killed one would leave them behind.
  server_->signal(SIGTERM);
  server_->wait(std::chrono::seconds(10));
}

std::string XServer::run_client(std::vector<std::string> argv,
                                std::chrono::milliseconds timeout) const {
  const std::string command = argv.front();
  ProcessOptions options;
  options.set_env = env();
  Process client(std::move(argv), std::move(options));
  const auto status = client.wait(timeout);
  EXPECT_EQ(status, 0) << command << " failed: " << client.err();
  return client.out();
}

std::optional<WindowId> XServer::find_window(const std::string& title,
                                             std::chrono::milliseconds timeout) const {
  ProcessOptions options;
  options.set_env = env();
  // --sync waits until such a window is mapped; the regular expression matches the whole title.
  Process search(
      {"xdotool", "search", "--sync", "--onlyvisible", "--limit", "1", "--name", "^" + title + "$"},
      std::move(options));
  if (search.wait(timeout) != 0) return std::nullopt;
  const auto out = search.out();
  WindowId id = 0;
  const auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), id);
  if (error != std::errc{}) return std::nullopt;
  return id;
}

void XServer::focus(WindowId window) const {
  // Without a window manager nobody else hands out the focus; XTEST key events then go to it.
  run_client({"xdotool", "windowfocus", "--sync", std::to_string(window)});
}

void XServer::type(WindowId window, const std::string& text) const {
  if (Display* connection = XOpenDisplay(display_.c_str())) {
    map_missing_characters(connection, text);
    XCloseDisplay(connection);
  }
  focus(window);
  run_client({"xdotool", "type", "--delay", "20", "--", text});
}

void XServer::press_keys(WindowId window, const std::vector<std::string>& keys) const {
  focus(window);
  std::vector<std::string> argv{"xdotool", "key", "--delay", "20", "--"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  run_client(std::move(argv));
}

void XServer::hold_key(WindowId window, const std::string& key,
                       std::chrono::milliseconds duration) const {
  key_down(window, key);
  std::this_thread::sleep_for(duration);
  key_up(key);
}

void XServer::key_down(WindowId window, const std::string& key) const {
  focus(window);
  run_client({"xdotool", "keydown", "--", key});
}

void XServer::key_up(const std::string& key) const {
  run_client({"xdotool", "keyup", "--", key});
}

void XServer::take_focus_away() const {
  Display* connection = XOpenDisplay(display_.c_str());
  ASSERT_NE(connection, nullptr) << "cannot connect to " << display_;
  XSetInputFocus(connection, None, RevertToNone, CurrentTime);
  XSync(connection, False);
  XCloseDisplay(connection);
}

void XServer::move_pointer(WindowId window, int x, int y) const {
  run_client({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y)});
}

void XServer::click(WindowId window, int x, int y) const {
  run_client({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "click", "1"});
}

void XServer::scroll(WindowId window, int x, int y, int clicks) const {
  // X reports the wheel as buttons 4 (up) and 5 (down), one press per notch.
  run_client({"xdotool", "mousemove", "--sync", "--window", std::to_string(window),
              std::to_string(x), std::to_string(y), "click", "--repeat",
              std::to_string(clicks < 0 ? -clicks : clicks), "--delay", "20",
              clicks < 0 ? "4" : "5"});
}

void XServer::press_button() const {
  run_client({"xdotool", "mousedown", "1"});
}

void XServer::release_button() const {
  run_client({"xdotool", "mouseup", "1"});
}

void XServer::close_window(WindowId window) const {
  Display* connection = XOpenDisplay(display_.c_str());
  ASSERT_NE(connection, nullptr) << "cannot connect to " << display_;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(connection, window, False, NoEventMask, &event);
  XSync(connection, False);
  XCloseDisplay(connection);
}

Image XServer::capture(WindowId window) const {
  return parse_ppm(
      run_client({"import", "-window", std::to_string(window), "-depth", "8", "ppm:-"}));
}

void XServer::save_screenshot(WindowId window, const std::filesystem::path& path) const {
  run_client({"import", "-window", std::to_string(window), path.string()});
}

}  // namespace tolva::testing
