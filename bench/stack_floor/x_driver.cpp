/*
 * Wraps one Xlib connection that watches for mapped windows, sends fake key events and polls
 * single pixels. Connecting subscribes to the root window's map events, which then gather in
 * Xlib's queue until a wait reads them or they are discarded. Hence the order for a launch:
 * discard old events, start the program, wait for its window, focus it, then tap keys. Times are
 * steady-clock readings taken in this process, not server timestamps.
 */
#include "x_driver.hpp"

#include <poll.h>

#include <optional>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tolva::bench {
namespace {

// A window can be gone by the time its title is asked for; that is no reason to stop.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// Gives an empty string when the property is absent, unreadable or not made of 8-bit units, so an
// empty wanted title would match an untitled window. The length of 1024 counts 32-bit units, so at
// most 4096 bytes are read.
std::string property_text(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &remaining, &data) != Success ||
      data == nullptr) {
    return {};
  }
  std::string text;
  if (format == 8) text.assign(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

}  // namespace

struct XDriver::Connection {
  ~Connection() { XCloseDisplay(display); }

  [[nodiscard]] bool has_title(Window window, const std::string& title) const {
    return property_text(display, window, net_wm_name) == title ||
           property_text(display, window, XA_WM_NAME) == title;
  }

  // The window or (under a window manager that frames it) its child with the title.
  [[nodiscard]] std::optional<Window> titled(Window window, const std::string& title) const {
    // The window itself is tried first, then its direct children only; a title nested deeper is
    // not found.
    if (has_title(window, title)) return window;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
      if (has_title(children[i], title)) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  Display* display = nullptr;
  Atom net_wm_name = 0;
};

XDriver::XDriver(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
XDriver::~XDriver() = default;

std::expected<std::unique_ptr<XDriver>, std::string> XDriver::connect(const std::string& display) {
  // The handler is process-wide and replaces Xlib's default, which would exit the program on an
  // error such as BadWindow.
  XSetErrorHandler(&ignore_error);
  auto connection = std::make_unique<Connection>();
  connection->display = XOpenDisplay(display.c_str());
  if (!connection->display) return std::unexpected("cannot connect to the X server " + display);
  Display* x = connection->display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
    return std::unexpected("the X server " + display + " has no XTEST extension");
  }
  connection->net_wm_name = XInternAtom(x, "_NET_WM_NAME", False);
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  // The round trip makes sure the server has the event selection before this returns; a program
  // started afterwards cannot map its window unnoticed.
  XSync(x, False);
  return std::unique_ptr<XDriver>(new XDriver(std::move(connection)));
}

void XDriver::forget_events() {
  // The sync waits for the server first, so events it had already generated arrive and are
  // discarded too.
  XSync(connection_->display, True);
}

std::expected<MappedWindow, std::string> XDriver::wait_mapped(const std::string& title,
                                                              std::chrono::milliseconds timeout) {
  Display* x = connection_->display;
  const auto deadline = Clock::now() + timeout;
  auto received = Clock::now();
  while (true) {
    // The queue must be emptied before polling: events Xlib has already read no longer make the
    // socket readable, and poll would sleep past them.
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
      if (event.type != MapNotify) continue;
      if (const auto window = connection_->titled(event.xmap.window, title)) {
        return MappedWindow{*window, received};
      }
      // Asking for the title read whatever came meanwhile; those events are no older than now.
      received = Clock::now();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The remainder is cut to whole milliseconds, so the wait ends up to 1 ms early rather than
    // spinning on a zero timeout.
    if (left.count() <= 0) {
      return std::unexpected("no window titled \"" + title + "\" was mapped within " +
                             std::to_string(timeout.count()) + " ms");
    }
    pollfd connection{ConnectionNumber(x), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
    // Taken straight after waking, before any title is requested, so those round trips do not add
    // to the reported map time.
    received = Clock::now();
  }
}

void XDriver::focus(testing::WindowId window) {
  XSetInputFocus(connection_->display, window, RevertToPointerRoot, CurrentTime);
  // Waits until the server has handled the focus request, so that a key sent next goes to this
  // window.
  XSync(connection_->display, False);
}

std::expected<Clock::time_point, std::string> XDriver::tap_key(const std::string& key_name) {
  Display* x = connection_->display;
  const KeySym keysym = XStringToKeysym(key_name.c_str());
  // Zero is never a valid keycode, so it stands for both an unknown name and a symbol no key
  // carries. No modifier is pressed: "T" taps the same key as "t".
  const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(x, keysym);
  if (keycode == 0) return std::unexpected("the keyboard has no key \"" + key_name + "\"");
  const auto pressed = Clock::now();
  XTestFakeKeyEvent(x, keycode, True, CurrentTime);
  XTestFakeKeyEvent(x, keycode, False, CurrentTime);
  XFlush(x);
  return pressed;
}

std::expected<Clock::time_point, std::string> XDriver::wait_pixel(
    testing::WindowId window, int x, int y, testing::Rgb colour,
    std::chrono::milliseconds timeout) {
  Display* display = connection_->display;
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    // Taken before the request, so the reply's travel time is not counted in the result.
    const auto asked = Clock::now();
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image) {
      const unsigned long pixel = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      // Assumes a pixel laid out as 0xRRGGBB: 0xDEDEDE reads as 222, 222, 222. The comparison is
      // exact, with no tolerance.
      const testing::Rgb seen{static_cast<std::uint8_t>((pixel >> 16) & 0xFF),
                              static_cast<std::uint8_t>((pixel >> 8) & 0xFF),
                              static_cast<std::uint8_t>(pixel & 0xFF)};
      if (seen == colour) return asked;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return std::unexpected(std::string("the window did not show the awaited colour in time"));
}

}  // namespace tolva::bench
