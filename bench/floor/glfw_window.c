/* The floor for start-up: the least a GLFW program does to put an OpenGL window on the screen.
 * A 1024x768 window titled "Floor Window" with the context the sampler asks for (OpenGL 3.3
 * core, forward-compatible, the same hints), shown, one cleared and swapped frame, then nothing
 * but waiting for events until a close request (WM_DELETE_WINDOW) comes.
 *
 * Built with TOLVA_FLOOR_WITH_AUDIO (floor_glfw_audio), it is the floor for the first key heard:
 * once its window exists, a thread opens SDL2 audio (32-bit float stereo, 256 frames, 48 kHz),
 * and each key press starts a 440 Hz tone of 0.2 s at amplitude 0.8 from the next period on.
 * Without it, nothing of SDL is linked, so the start-up floor loads no more than it needs. */

#include <GLFW/glfw3.h>
#include <stdio.h>

#ifdef TOLVA_FLOOR_WITH_AUDIO
#include <SDL.h>
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

static atomic_uint presses;
static unsigned heard;
static long position = -1;

static void render(void* user, Uint8* stream, int bytes) {
  (void)user;
  float* out = (float*)stream;
  const int frames = bytes / (int)(2 * sizeof(float));
  const unsigned now = atomic_load(&presses);
  if (now != heard) {
    heard = now;
    position = 0;
  }
  for (int frame = 0; frame < frames; ++frame) {
    float value = 0;
    if (position >= 0 && position < 9600) {
      value = (float)(0.8 * cos(2.0 * 3.14159265358979 * 440.0 * (double)position / 48000.0));
      ++position;
    }
    out[2 * frame] = value;
    out[2 * frame + 1] = value;
  }
}

static void* open_audio(void* unused) {
  (void)unused;
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "glfw_window: %s\n", SDL_GetError());
    return NULL;
  }
  SDL_AudioSpec desired;
  memset(&desired, 0, sizeof(desired));
  desired.freq = 48000;
  desired.format = AUDIO_F32SYS;
  desired.channels = 2;
  desired.samples = 256;
  desired.callback = render;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &desired, NULL, 0);
  if (device == 0) {
    fprintf(stderr, "glfw_window: %s\n", SDL_GetError());
    return NULL;
  }
  SDL_PauseAudioDevice(device, 0);
  return NULL;
}

static void on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
  (void)window, (void)key, (void)scancode, (void)mods;
  if (action == GLFW_PRESS) atomic_fetch_add(&presses, 1);
}
#endif

int main(void) {
  if (!glfwInit()) {
    fputs("glfw_window: GLFW cannot start\n", stderr);
    return 1;
  }
  /* The hints of the sampler's window (src/gui/window.cpp), written out again: a floor links
   * nothing of the program. */
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  /* Created hidden and shown once its context is current, as the sampler does. */
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, 0);
  GLFWwindow* window = glfwCreateWindow(1024, 768, "Floor Window", NULL, NULL);
  if (!window) {
    fputs("glfw_window: no OpenGL 3.3 window\n", stderr);
    glfwTerminate();
    return 1;
  }
#ifdef TOLVA_FLOOR_WITH_AUDIO
  pthread_t audio_thread;
  glfwSetKeyCallback(window, on_key);
  pthread_create(&audio_thread, NULL, open_audio, NULL);
#endif
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  /* Cleared once mapped: what is drawn into a window before it is mapped is not kept (the X
   * server has no backing store for it), so this is the frame that shows. */
  glfwShowWindow(window);
  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);

  while (!glfwWindowShouldClose(window)) glfwWaitEvents();

  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
