#include "gui/window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/debug_form.hpp"
#include "base/utf8.hpp"
#include "gui/close_signals.hpp"
#include "gui/draw_context.hpp"
#include "gui/font_fallback.hpp"
#include "gui/typed_character.hpp"

namespace tolva::gui {
namespace {

// ImGui keeps glyphs of the code points up to its ImWchar only; its default glyphs (Basic Latin
// and Latin-1) are always in the atlas.
constexpr char32_t kHighestGlyph = sizeof(ImWchar) == 2 ? 0xFFFF : 0x10FFFF;
constexpr char32_t kLastDefaultGlyph = 0xFF;

// After a change the widgets need a frame to see the input and another to show its effect (a
// click is a press frame and a release frame); one more frame draws the settled state.
constexpr int kSettleFrames = 3;

// Why the window has a render thread. The display may hold a buffer swap until its next vertical
// blank (16.7 ms at 60 Hz), and drivers and compositors may do so whatever swap interval we ask
// for. Had the thread that reads input also swap, a key pressed during a swap would be read, and
// its sound sent, only once the swap returned; and since every event (pointer motion too) draws a
// few frames, a pointer moving over the window would keep that thread in swaps most of the time.
// So the main thread keeps what GLFW and the play path need: the events, ImGui's frame building
// (NewFrame, the widgets, which send the plays of clicked buttons, and ImGui::Render). It never
// waits for the render thread: it hands each finished frame over as deep copies of its draw
// lists, and builds the next frame when the last one came back, or at once after a mouse button
// (a click plays in the frame that sees its release). The render thread owns the OpenGL context
// and ImGui's renderer, draws the newest frame it has and swaps, as slowly as the display wants.
// GLFW allows this split: glfwMakeContextCurrent, glfwSwapInterval, glfwSwapBuffers and
// glfwPostEmptyEvent may be called from any thread; the window's other functions stay on the
// main thread.

// Frees a copied draw list through ImGui, which allocated it.
struct DrawListDelete {
  void operator()(ImDrawList* list) const { IM_DELETE(list); }
};

// One finished frame: deep copies of the draw lists that ImGui::Render made, and the sizes the
// renderer needs (the framebuffer's is read on the main thread, where GLFW allows it). The copies
// are made and freed on the main thread only: ImGui counts its allocations in its context
// (ImGuiIO::MetricsActiveAllocations), which the main thread writes as it builds frames, so a free
// on the render thread would race with it. The render thread hands every frame back.
struct Frame {
  int framebuffer_width = 0;
  int framebuffer_height = 0;
  ImVec2 display_pos;
  ImVec2 display_size;
  ImVec2 framebuffer_scale;
  std::vector<std::unique_ptr<ImDrawList, DrawListDelete>> lists;
};

// The font atlas rebuilt with more glyphs, in the form the renderer uploads: for the texture
// that holds the font, from the frames that follow it on.
struct FontTexture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // RGBA, row by row
};

// To the render thread: first the go for the renderer's set-up (the main thread has the ImGui
// context and the font atlas ready, and touches ImGui no more until the set-up is reported
// done), then frames, and a new font texture whenever the atlas grows. The thread ends when the
// main thread drops its sender.
struct StartRenderer {};
using RenderRequest = std::variant<StartRenderer, Frame, FontTexture>;

// From the render thread, in this order: whether ImGui's renderer started on the context; that
// its device objects (shaders, the font texture, whose id is then in the atlas) are made; then
// every frame back, either swapped to the screen or passed over for a newer one.
struct RendererStarted {
  bool ok = false;
};
struct RendererReady {};
struct FrameDone {
  Frame frame;
  bool shown = false;
};
using RenderReport = std::variant<RendererStarted, RendererReady, FrameDone>;

void clear_to(const float background[4], int width, int height) {
  glViewport(0, 0, width, height);
  glClearColor(background[0], background[1], background[2], background[3]);
  glClear(GL_COLOR_BUFFER_BIT);
}

void render_frame(const Frame& frame, const float background[4]) {
  clear_to(background, frame.framebuffer_width, frame.framebuffer_height);
  std::vector<ImDrawList*> lists;
  ImDrawData data;
  for (const auto& list : frame.lists) {
    lists.push_back(list.get());
    data.TotalVtxCount += list->VtxBuffer.Size;
    data.TotalIdxCount += list->IdxBuffer.Size;
  }
  data.Valid = true;
  data.CmdLists = lists.data();
  data.CmdListsCount = static_cast<int>(lists.size());
  data.DisplayPos = frame.display_pos;
  data.DisplaySize = frame.display_size;
  data.FramebufferScale = frame.framebuffer_scale;
  ImGui_ImplOpenGL3_RenderDrawData(&data);
}

// Puts the pixels of a rebuilt font atlas into the renderer's font texture.
void upload_font_texture(GLuint texture, const FontTexture& atlas) {
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas.width, atlas.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               atlas.pixels.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// The render thread's body. It takes the context, shows the window in its background colour at
// once, sets ImGui's renderer up when told to, and then draws the newest frame it has, over and
// over; every swap is reported to the main thread, which it wakes with an empty event.
void render(GLFWwindow* window, std::array<float, 4> background, int width, int height,
            Receiver<RenderRequest> requests, Sender<RenderReport> reports) {
  glfwMakeContextCurrent(window);
  // Frames at the display's pace: no tearing, and this thread sleeps in the swap. Nothing that
  // input needs waits for it.
  glfwSwapInterval(1);
  clear_to(background.data(), width, height);
  glfwSwapBuffers(window);

  auto start = requests.recv();
  const bool started = start && std::holds_alternative<StartRenderer>(*start) &&
                       ImGui_ImplOpenGL3_Init("#version 330 core");
  (void)reports.send(RendererStarted{started});
  if (started) {
    // The shaders' compilation, tens of milliseconds on a software renderer, runs here while
    // the main thread carries on with what waits for the window being up.
    (void)ImGui_ImplOpenGL3_CreateDeviceObjects();
    (void)reports.send(RendererReady{});
    // The renderer's font texture: its name stays, its pixels follow the atlas.
    const auto font_texture =
        static_cast<GLuint>(reinterpret_cast<std::intptr_t>(ImGui::GetIO().Fonts->TexID));
    // Only the newest frame is worth drawing; the ones it replaces go back unshown, and so does
    // a frame built before a new font texture, whose glyphs are no longer where it looks.
    std::optional<Frame> newest;
    const auto take = [&](RenderRequest& request) {
      if (auto* frame = std::get_if<Frame>(&request)) {
        if (newest) (void)reports.send(FrameDone{std::move(*newest), false});
        newest = std::move(*frame);
      } else if (auto* texture = std::get_if<FontTexture>(&request)) {
        if (newest) (void)reports.send(FrameDone{std::move(*newest), false});
        newest.reset();
        upload_font_texture(font_texture, *texture);
      }
    };
    while (auto request = requests.recv()) {
      take(*request);
      while (auto newer = requests.recv_timeout(std::chrono::seconds(0))) take(*newer);
      if (!newest) continue;
      render_frame(*newest, background.data());
      glfwSwapBuffers(window);
      (void)reports.send(FrameDone{std::move(*newest), true});
      newest.reset();
      glfwPostEmptyEvent();
    }
    ImGui_ImplOpenGL3_Shutdown();
  }
  // glfwDestroyWindow, on the main thread, needs the context current nowhere else.
  glfwMakeContextCurrent(nullptr);
}

std::string_view glfw_error_name(int code) {
  switch (code) {
    case GLFW_NO_ERROR:
      return "NoError";
    case GLFW_NOT_INITIALIZED:
      return "NotInitialized";
    case GLFW_NO_CURRENT_CONTEXT:
      return "NoCurrentContext";
    case GLFW_INVALID_ENUM:
      return "InvalidEnum";
    case GLFW_INVALID_VALUE:
      return "InvalidValue";
    case GLFW_OUT_OF_MEMORY:
      return "OutOfMemory";
    case GLFW_API_UNAVAILABLE:
      return "ApiUnavailable";
    case GLFW_VERSION_UNAVAILABLE:
      return "VersionUnavailable";
    case GLFW_PLATFORM_ERROR:
      return "PlatformError";
    case GLFW_FORMAT_UNAVAILABLE:
      return "FormatUnavailable";
    case GLFW_NO_WINDOW_CONTEXT:
      return "NoWindowContext";
    default:
      return "Unknown";
  }
}

// Errors that mean the machine has no usable OpenGL 3.3 core implementation, as opposed to a
// windowing system that cannot make windows.
bool is_graphics_error(int code) {
  return code == GLFW_API_UNAVAILABLE || code == GLFW_VERSION_UNAVAILABLE ||
         code == GLFW_FORMAT_UNAVAILABLE;
}

bool is_modifier_key(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
    case GLFW_KEY_CAPS_LOCK:
    case GLFW_KEY_NUM_LOCK:
      return true;
    default:
      return false;
  }
}

}  // namespace

GlfwError GlfwError::last() {
  const char* description = nullptr;
  const int code = glfwGetError(&description);
  return GlfwError(Reported{code, description ? description : "unknown windowing error"});
}

std::string GlfwError::Reported::debug() const {
  return debug_form::Record("GlfwError")
      .field("code", glfw_error_name(code))
      .field("description", debug_form::quoted(description))
      .finish();
}

struct Window::Impl {
  bool toolkit_started = false;
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  bool platform_backend = false;
  ImVector<ImWchar> glyph_ranges;                 // must outlive the font atlas
  std::deque<ImVector<ImWchar>> fallback_ranges;  // likewise, one per fallback font
  float font_pixels = 20;                         // the size of the font's glyphs
  std::set<char32_t> text_characters;             // every character the atlas was asked to draw
  OutsideWatch watch_outside;
  DrawContext draw_context;
  std::unique_ptr<CloseSignals> close_signals;

  std::thread renderer;
  std::optional<Sender<RenderRequest>> requests;
  std::optional<Receiver<RenderReport>> reports;
  int frames_in_flight = 0;  // handed to the render thread and not back yet
  bool frame_shown = false;  // the render thread has swapped a whole frame to the screen

  std::vector<Event> pending;        // uncaptured events of the current poll, in arrival order
  bool changed = false;              // something that may change the picture happened
  bool button_changed = false;       // a mouse button went down or up: its frames are due now
  bool widget_under_cursor = false;  // as of the last frame: mouse buttons belong to a widget

  ~Impl() {
    close_signals.reset();  // its watcher may still wake the toolkit
    // The render thread ends once it has no sender: it shuts ImGui's renderer down and lets go
    // of the context. Until it has, this thread leaves ImGui alone.
    requests.reset();
    if (renderer.joinable()) renderer.join();
    reports.reset();  // the frames handed back are freed here, on the thread that made them
    if (platform_backend) ImGui_ImplGlfw_Shutdown();
    if (imgui) ImGui::DestroyContext(imgui);
    if (window) glfwDestroyWindow(window);
    if (toolkit_started) glfwTerminate();
  }

  static Impl& of(GLFWwindow* window) {
    return *static_cast<Impl*>(glfwGetWindowUserPointer(window));
  }
  void deliver(Event event) {
    pending.push_back(std::move(event));
    changed = true;
  }
  // Fills the font atlas (emptied first) with the glyphs of every text it was given, `text` too.
  void load_fonts(std::string_view text);
  // Adds the glyphs of `text` that the atlas was never asked for (see Window::add_text).
  void add_text(std::string_view text);
  void install_callbacks();
  // Waits for the render thread's report of type T, passing any other by; nullopt when the
  // render thread has ended instead. Only for the set-up, before the event loop runs.
  template <class T>
  std::optional<T> wait_for_report();
  // Takes the render thread's reports without waiting; the frames come back to be freed.
  void take_reports();
  void build_frame(const std::function<void()>& on_frame);
};

void Window::Impl::load_fonts(std::string_view text) {
  for (const char32_t code_point : characters_of(text, kHighestGlyph)) {
    text_characters.insert(code_point);
  }
  std::string sample;
  for (const char32_t code_point : text_characters) sample += utf8::encode(code_point);

  auto& io = ImGui::GetIO();
  io.Fonts->Clear();  // before the ranges it points to go
  glyph_ranges.clear();
  fallback_ranges.clear();
  ImFontGlyphRangesBuilder glyphs;
  glyphs.AddRanges(io.Fonts->GetGlyphRangesDefault());
  glyphs.AddText(sample.c_str());
  glyphs.BuildRanges(&glyph_ranges);
  ImFontConfig font;
  font.OversampleH = 1;  // rasterised at the size it is shown at, pixel-snapped: crisp
  font.OversampleV = 1;
  font.PixelSnapH = true;
  font.SizePixels = font_pixels;
  std::error_code ignored;
  const bool own_font = std::filesystem::exists(TOLVA_FONT_PATH, ignored);
  if (own_font) {
    io.Fonts->AddFontFromFileTTF(TOLVA_FONT_PATH, font.SizePixels, &font, glyph_ranges.Data);
  } else {
    io.Fonts->AddFontDefault(&font);  // ImGui's own bitmap font, scaled
  }
  // What the font lacks comes from the system's fonts, merged into it with only the glyphs the
  // texts need (a whole CJK font would make the atlas tens of megabytes).
  for (const FallbackFont& fallback :
       fallback_fonts(own_font ? TOLVA_FONT_PATH : "", sample, kHighestGlyph)) {
    ImFontGlyphRangesBuilder builder;
    for (const char32_t code_point : fallback.code_points) {
      builder.AddChar(static_cast<ImWchar>(code_point));
    }
    builder.BuildRanges(&fallback_ranges.emplace_back());
    ImFontConfig merged = font;
    merged.MergeMode = true;
    merged.FontNo = fallback.index;
    io.Fonts->AddFontFromFileTTF(fallback.file.c_str(), font.SizePixels, &merged,
                                 fallback_ranges.back().Data);
  }
}

void Window::Impl::add_text(std::string_view text) {
  const bool brings_new = std::ranges::any_of(characters_of(text, kHighestGlyph), [&](char32_t c) {
    return c > kLastDefaultGlyph && !text_characters.contains(c);
  });
  if (!brings_new) return;
  // Between two frames, where ImGui lets the atlas change. The texture keeps its name, so the
  // draw lists of the frames before and after name the same one; the render thread takes the
  // new pixels in the order of the frames, so that each frame draws with the glyphs it was
  // built with.
  auto& io = ImGui::GetIO();
  const ImTextureID texture = io.Fonts->TexID;
  load_fonts(text);
  unsigned char* pixels = nullptr;
  FontTexture atlas;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas.width, &atlas.height);
  io.Fonts->SetTexID(texture);
  const auto bytes = static_cast<std::size_t>(atlas.width) * atlas.height * 4;
  atlas.pixels.assign(pixels, pixels + bytes);
  (void)requests->send(std::move(atlas));
}

void Window::Impl::install_callbacks() {
  glfwSetWindowUserPointer(window, this);
  // The report with modifiers, unlike the plain one, also has the characters typed with Alt.
  glfwSetCharModsCallback(window, [](GLFWwindow* w, unsigned int code_point, int mods) {
    const auto character = character_of_report(static_cast<char32_t>(code_point), mods);
    if (character) of(w).deliver(CharacterReceived{*character});
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    auto& impl = of(w);
    if (is_modifier_key(key)) {
      impl.deliver(ModifiersChanged{mods});
    } else if (action == GLFW_RELEASE) {
      impl.deliver(KeyReleased{key, mods, scancode});
    } else {
      impl.deliver(KeyPressed{key, mods, scancode});  // GLFW_PRESS and GLFW_REPEAT
      // The control characters, which GLFW never reports; each repeat types one again.
      // Ctrl+letter needs the letter the layout puts on the key (unknown keys have no name).
      const bool named = (mods & GLFW_MOD_CONTROL) && key != GLFW_KEY_UNKNOWN;
      const char* name = named ? glfwGetKeyName(key, scancode) : nullptr;
      const auto character =
          character_of_key_stroke({.key = key, .modifiers = mods, .key_name = name ? name : ""});
      if (character) impl.deliver(CharacterReceived{*character});
    }
  });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int action, int) {
    auto& impl = of(w);
    impl.button_changed = true;
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    if (impl.widget_under_cursor) {
      impl.changed = true;  // the button captures it
      return;
    }
    impl.deliver(MouseEvent{
        action == GLFW_PRESS ? MouseEvent::Kind::ButtonPressed : MouseEvent::Kind::ButtonReleased,
        x, y});
  });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    of(w).deliver(MouseEvent{MouseEvent::Kind::CursorMoved, x, y});
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    of(w).deliver(
        MouseEvent{entered ? MouseEvent::Kind::CursorEntered : MouseEvent::Kind::CursorLeft});
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
    of(w).deliver(MouseEvent{MouseEvent::Kind::WheelScrolled, dx, dy});
  });
  glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int width, int height) {
    of(w).deliver(WindowEvent{WindowEvent::Kind::Resized, width, height});
  });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { of(w).changed = true; });
  glfwSetWindowRefreshCallback(
      window, [](GLFWwindow* w) { of(w).deliver(WindowEvent{WindowEvent::Kind::Exposed}); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    of(w).deliver(WindowEvent{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused});
  });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int iconified) {
    of(w).deliver(
        WindowEvent{iconified ? WindowEvent::Kind::Minimized : WindowEvent::Kind::Restored});
  });
}

template <class T>
std::optional<T> Window::Impl::wait_for_report() {
  while (auto report = reports->recv()) {
    if (auto* done = std::get_if<FrameDone>(&*report)) {
      --frames_in_flight;
      frame_shown = frame_shown || done->shown;
    }
    if (auto* wanted = std::get_if<T>(&*report)) return std::move(*wanted);
  }
  return std::nullopt;
}

void Window::Impl::take_reports() {
  while (auto report = reports->recv_timeout(std::chrono::seconds(0))) {
    if (auto* done = std::get_if<FrameDone>(&*report)) {
      --frames_in_flight;
      frame_shown = frame_shown || done->shown;
    }
  }
}

void Window::Impl::build_frame(const std::function<void()>& on_frame) {
  // No ImGui_ImplOpenGL3_NewFrame here: the render thread made the renderer's device objects.
  ImGui_ImplGlfw_NewFrame();
  // Two frames within one clock tick would give ImGui a zero time step, which it rejects.
  auto& io = ImGui::GetIO();
  if (io.DeltaTime <= 0) io.DeltaTime = 1e-6f;
  ImGui::NewFrame();
  on_frame();
  widget_under_cursor = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive();
  ImGui::Render();

  const ImDrawData& data = *ImGui::GetDrawData();
  Frame frame;
  glfwGetFramebufferSize(window, &frame.framebuffer_width, &frame.framebuffer_height);
  frame.display_pos = data.DisplayPos;
  frame.display_size = data.DisplaySize;
  frame.framebuffer_scale = data.FramebufferScale;
  for (int index = 0; index < data.CmdListsCount; ++index) {
    frame.lists.emplace_back(data.CmdLists[index]->CloneOutput());
  }
  if (requests->send(std::move(frame))) ++frames_in_flight;
}

void Window::add_text(std::string_view text) {
  impl_->add_text(text);
}

void Window::watch_outside(OutsideWatch watch) {
  impl_->watch_outside = std::move(watch);
}

void wake_event_loop() {
  glfwPostEmptyEvent();
}

void start_toolkit_early() {
  (void)glfwInit();
  glfwGetError(nullptr);  // Window::open reports its own attempt
}

std::expected<Window, OpenError> Window::open(const WindowSettings& settings) {
  auto impl = std::make_unique<Impl>();

  glfwGetError(nullptr);  // forget errors of earlier runs
  if (!glfwInit()) {      // nothing to do when start_toolkit_early has started it
    return std::unexpected(OpenError(OpenError::Window{box_error(GlfwError::last())}));
  }
  impl->toolkit_started = true;
  // A close signal counts from before the window shows: one that came between its showing and
  // the watch would end the program at once, without the close the button makes.
  auto signals = CloseSignals::watch([] { glfwPostEmptyEvent(); });
  if (!signals) {
    return std::unexpected(OpenError(OpenError::Window{box_error(std::move(signals.error()))}));
  }
  impl->close_signals = std::move(*signals);

  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown below, once it can be cleared
  glfwWindowHint(GLFW_RESIZABLE, settings.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, settings.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, 0);  // no multisampling: antialiasing is off
  impl->window =
      glfwCreateWindow(settings.width, settings.height, settings.title.c_str(), nullptr, nullptr);
  if (!impl->window) {
    auto error = GlfwError::last();
    if (is_graphics_error(std::get<GlfwError::Reported>(error.variant()).code)) {
      return std::unexpected(OpenError(OpenError::NoGraphics{std::move(error)}));
    }
    return std::unexpected(OpenError(OpenError::Window{box_error(std::move(error))}));
  }
  // The window appears as soon as it exists, in its background colour, which the render thread
  // draws as it starts; the buttons follow with the first frame. Waiting for that frame (the
  // drawing layer's set-up and its first shaders, some 40 ms on a software renderer) would keep
  // the user looking at nothing for longer.
  glfwShowWindow(impl->window);
  {
    auto [requests, requests_in] = make_channel<RenderRequest>();
    auto [reports_out, reports] = make_channel<RenderReport>();
    std::array<float, 4> background{};
    std::copy(std::begin(settings.background), std::end(settings.background), background.begin());
    int width = 0, height = 0;
    glfwGetFramebufferSize(impl->window, &width, &height);
    impl->requests = std::move(requests);
    impl->reports = std::move(reports);
    impl->renderer = std::thread(render, impl->window, background, width, height,
                                 std::move(requests_in), std::move(reports_out));
  }
  float scale_x = 1, scale_y = 1;
  glfwGetWindowContentScale(impl->window, &scale_x, &scale_y);
  impl->draw_context.scale = scale_x > 0 ? scale_x : 1;

  // Our callbacks go in first: ImGui's backend installs its own on top and chains to them.
  impl->install_callbacks();

  IMGUI_CHECKVERSION();
  impl->imgui = ImGui::CreateContext();
  auto& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // the window writes no files
  io.LogFilename = nullptr;
  io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
  io.UserData = &impl->draw_context;

  auto& style = ImGui::GetStyle();
  style.AntiAliasedLines = false;
  style.AntiAliasedLinesUseTex = false;
  style.AntiAliasedFill = false;
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.WindowRounding = 0;
  style.ItemSpacing = ImVec2(0, 0);

  impl->font_pixels = settings.text_size * impl->draw_context.scale;
  impl->load_fonts(settings.text_sample);
  // The atlas is rasterised here, in the form the renderer uploads, so that the render thread
  // only reads it.
  unsigned char* pixels = nullptr;
  int atlas_width = 0, atlas_height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);

  impl->platform_backend = ImGui_ImplGlfw_InitForOpenGL(impl->window, true);
  if (!impl->platform_backend) return std::unexpected(OpenError(OpenError::DrawingLayer{}));
  // From here until the render thread reports its set-up done, this thread leaves ImGui alone.
  (void)impl->requests->send(StartRenderer{});
  const auto started = impl->wait_for_report<RendererStarted>();
  if (!started || !started->ok) return std::unexpected(OpenError(OpenError::DrawingLayer{}));

  return Window(std::move(impl));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

void Window::run(const std::function<void(Event)>& on_event, const std::function<void()>& on_frame,
                 const std::function<void()>& on_mapped, const std::function<void()>& on_shown) {
  auto& impl = *impl_;
  // The render thread compiles the drawing layer's shaders meanwhile, tens of milliseconds on a
  // software renderer: what waits for the window being up runs beside it, on another core.
  if (on_mapped) on_mapped();
  // Before the event loop: the first frame needs the font texture's id in the atlas.
  (void)impl.wait_for_report<RendererReady>();
  impl.build_frame(on_frame);
  bool told_shown = false;
  const auto tell_shown = [&] {
    if (impl.frame_shown && !std::exchange(told_shown, true) && on_shown) on_shown();
  };
  int frames_to_draw = kSettleFrames;
  int prompt_frames = 0;  // frames built at once, without waiting for the last to come back
  // A frame is built when it is due and the render thread has taken the last one, or at once
  // after a mouse button; otherwise the loop waits for events, and the render thread's report
  // after each swap is one.
  const auto frame_may_go = [&] {
    return frames_to_draw > 0 && (prompt_frames > 0 || impl.frames_in_flight == 0);
  };
  while (true) {
    if (frame_may_go()) {
      glfwPollEvents();
    } else {
      glfwWaitEvents();  // idle, or the last frame is still being drawn: sleep until an event
    }
    // Events that came before the close request still take effect.
    for (auto& event : std::exchange(impl.pending, {})) on_event(std::move(event));
    impl.take_reports();
    tell_shown();
    if (impl.close_signals->take_request()) glfwSetWindowShouldClose(impl.window, GLFW_TRUE);
    if (glfwWindowShouldClose(impl.window)) break;

    if (std::exchange(impl.changed, false)) frames_to_draw = kSettleFrames;
    if (impl.watch_outside) {
      // Something that moves on its own draws a frame whenever the last one came back: at the
      // display's pace, and not at all once it stops.
      const OutsideChanges outside = impl.watch_outside();
      if (outside.changed) frames_to_draw = kSettleFrames;
      if (outside.moving) frames_to_draw = std::max(frames_to_draw, 1);
    }
    if (std::exchange(impl.button_changed, false)) prompt_frames = kSettleFrames;
    if (frame_may_go()) {
      impl.build_frame(on_frame);
      --frames_to_draw;
      if (prompt_frames > 0) --prompt_frames;
    }
  }
  glfwHideWindow(impl.window);
  // A window closed at once has still had its first frame handed to the screen, or soon will.
  if (!told_shown) {
    while (!impl.frame_shown && impl.frames_in_flight > 0) {
      if (!impl.wait_for_report<FrameDone>()) break;
    }
    tell_shown();
  }
}

}  // namespace tolva::gui
