/*
 * Fills in the input-method bridge with calls that do nothing: no filter, never composing, an
 * empty composition, and caret and cancel requests ignored.
 */
#include "platform/ime_bridge.h"

namespace platform {

void installImeFilter(GLFWwindow*) {}

void removeImeFilter(GLFWwindow*) {}

bool isImeComposing(GLFWwindow*) { return false; }

int getImeComposition(GLFWwindow* window, char* buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0) return 0;
    buffer[0] = '\0';
    (void)window;
    return 0;
}

void cancelImeComposition(GLFWwindow*) {}

void setImeCaretRect(GLFWwindow*, float, float, float, float) {}

}  // namespace platform
