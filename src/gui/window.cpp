#include "gui/window.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/debug_form.hpp"
#include "gui/close_signals.hpp"
#include "gui/draw_context.hpp"
#include "gui/typed_character.hpp"

namespace tolva::gui {
namespace {

// After a change the widgets need a frame to see the input and another to show its effect (a
// click is a press frame and a release frame); one more frame draws the settled state.
constexpr int kSettleFrames = 3;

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

std::string OpenError::NoGraphics::display() const {
  return "no OpenGL 3.3 core context could be had: " + source.display();
}

std::string OpenError::NoGraphics::debug() const {
  return debug_form::Record("NoGraphics").field("source", source.debug()).finish();
}

std::string OpenError::DrawingLayer::display() const {
  return "the drawing layer could not start on the OpenGL context";
}

std::string OpenError::Window::display() const {
  return "the window could not be created: " + source->display();
}

std::string OpenError::Window::debug() const {
  return debug_form::Record("Window").field("source", source->debug()).finish();
}

struct Window::Impl {
  bool toolkit_started = false;
  GLFWwindow* window = nullptr;
  ImGuiContext* imgui = nullptr;
  bool platform_backend = false;
  bool renderer_backend = false;
  ImVector<ImWchar> glyph_ranges;  // must outlive the font atlas
  DrawContext draw_context;
  float background[4] = {1, 1, 1, 1};
  std::unique_ptr<CloseSignals> close_signals;

  std::vector<Event> pending;        // uncaptured events of the current poll, in arrival order
  bool changed = false;              // something that may change the picture happened
  bool widget_under_cursor = false;  // as of the last frame: mouse buttons belong to a widget

  ~Impl() {
    close_signals.reset();  // its watcher may still wake the toolkit
    if (renderer_backend) ImGui_ImplOpenGL3_Shutdown();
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
  void install_callbacks();
  void draw_frame(const std::function<void()>& on_frame);
  void clear();
  void clear_to_background();
};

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
      impl.deliver(KeyReleased{key, mods});
    } else {
      impl.deliver(KeyPressed{key, mods});  // GLFW_PRESS and GLFW_REPEAT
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

void Window::Impl::draw_frame(const std::function<void()>& on_frame) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  // Two frames within one clock tick would give ImGui a zero time step, which it rejects.
  auto& io = ImGui::GetIO();
  if (io.DeltaTime <= 0) io.DeltaTime = 1e-6f;
  ImGui::NewFrame();
  on_frame();
  widget_under_cursor = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive();
  ImGui::Render();

  clear();
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window);
}

void Window::Impl::clear() {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(background[0], background[1], background[2], background[3]);
  glClear(GL_COLOR_BUFFER_BIT);
}

void Window::Impl::clear_to_background() {
  clear();
  glfwSwapBuffers(window);
}

void start_toolkit_early() {
  (void)glfwInit();
  glfwGetError(nullptr);  // Window::open reports its own attempt
}

std::expected<Window, OpenError> Window::open(const WindowSettings& settings) {
  auto impl = std::make_unique<Impl>();
  std::copy(std::begin(settings.background), std::end(settings.background), impl->background);

  glfwGetError(nullptr);  // forget errors of earlier runs
  if (!glfwInit()) {  // nothing to do when start_toolkit_early has started it
    return std::unexpected(OpenError(OpenError::Window{box_error(GlfwError::last())}));
  }
  impl->toolkit_started = true;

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
  glfwMakeContextCurrent(impl->window);
  glfwSwapInterval(1);
  // The window appears as soon as it exists, in its background colour; the buttons follow with
  // the first frame. Waiting for that frame (the drawing layer's set-up and its first shaders,
  // some 40 ms on a software renderer) would keep the user looking at nothing for longer.
  glfwShowWindow(impl->window);
  impl->clear_to_background();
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

  ImFontGlyphRangesBuilder glyphs;
  glyphs.AddRanges(io.Fonts->GetGlyphRangesDefault());
  glyphs.AddText(settings.text_sample.c_str());
  glyphs.BuildRanges(&impl->glyph_ranges);
  ImFontConfig font;
  font.OversampleH = 1;  // rasterised at the size it is shown at, pixel-snapped: crisp
  font.OversampleV = 1;
  font.PixelSnapH = true;
  font.SizePixels = settings.text_size * impl->draw_context.scale;
  std::error_code ignored;
  if (std::filesystem::exists(TOLVA_FONT_PATH, ignored)) {
    io.Fonts->AddFontFromFileTTF(TOLVA_FONT_PATH, font.SizePixels, &font, impl->glyph_ranges.Data);
  } else {
    io.Fonts->AddFontDefault(&font);  // ImGui's own bitmap font, scaled
  }

  impl->platform_backend = ImGui_ImplGlfw_InitForOpenGL(impl->window, true);
  impl->renderer_backend = ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!impl->platform_backend || !impl->renderer_backend) {
    return std::unexpected(OpenError(OpenError::DrawingLayer{}));
  }

  auto signals = CloseSignals::watch([] { glfwPostEmptyEvent(); });
  if (!signals) {
    return std::unexpected(OpenError(OpenError::Window{box_error(std::move(signals.error()))}));
  }
  impl->close_signals = std::move(*signals);
  return Window(std::move(impl));
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::Window(Window&&) noexcept = default;
Window& Window::operator=(Window&&) noexcept = default;
Window::~Window() = default;

void Window::run(const std::function<void(Event)>& on_event,
                 const std::function<void()>& on_frame, const std::function<void()>& on_mapped,
                 const std::function<void()>& on_shown) {
  auto& impl = *impl_;
  // The first frame compiles the drawing layer's shaders, tens of milliseconds on a software
  // renderer: what waits for the window being up may run beside it, on another core.
  if (on_mapped) on_mapped();
  impl.draw_frame(on_frame);
  if (on_shown) on_shown();
  int frames_to_draw = kSettleFrames;
  while (true) {
    if (frames_to_draw > 0) {
      glfwPollEvents();
    } else {
      glfwWaitEvents();  // idle: sleep until the next event
    }
    // Events that came before the close request still take effect.
    for (auto& event : std::exchange(impl.pending, {})) on_event(std::move(event));
    if (impl.close_signals->take_request()) glfwSetWindowShouldClose(impl.window, GLFW_TRUE);
    if (glfwWindowShouldClose(impl.window)) break;

    if (std::exchange(impl.changed, false)) frames_to_draw = kSettleFrames;
    if (frames_to_draw > 0) {
      impl.draw_frame(on_frame);
      --frames_to_draw;
    }
  }
  glfwHideWindow(impl.window);
}

}  // namespace tolva::gui
