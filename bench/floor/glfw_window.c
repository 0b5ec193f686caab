/* The floor for start-up: the least a GLFW program does to put an OpenGL window on the screen.
 * A 1024x768 window titled "Floor Window" with the context the sampler asks for (OpenGL 3.3
 * core, forward-compatible, the same hints), one cleared and swapped frame before it is shown,
 * then nothing but waiting for events until a close request (WM_DELETE_WINDOW) comes. */

#include <GLFW/glfw3.h>
#include <stdio.h>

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
  /* Shown once its first frame is there, as the sampler does. */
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
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(window);
  glfwShowWindow(window);

  while (!glfwWindowShouldClose(window)) glfwWaitEvents();

  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
