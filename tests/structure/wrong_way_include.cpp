// Compiled only by the structure test, as a file of the sound bank room: the window room sits
// above it and is not linked, so this include must not compile.
#include "window/window.hpp"
