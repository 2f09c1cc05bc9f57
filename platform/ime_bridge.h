#pragma once
// The input-method bridge of a program window: the composition string being typed, where the input
// method's windows go, cancelling a composition, and the window filter that keeps committed text
// from arriving twice.
//
// On Linux the window library (GLFW 3.3 over the X input method) delivers committed text through
// its character callback and offers no pre-edit text or cursor-rectangle interface, so here the
// composition is always empty and the caret, cancel and filter calls do nothing. The interface is
// the one a platform with an input-method API fills in; callers rely only on it.
//
// Every function takes the program's window handle and does nothing when it is null.

struct GLFWwindow;

namespace platform {

// Installs the window filter once per window (a second call does nothing).
void installImeFilter(GLFWwindow* window);
// Removes it again, restoring the window exactly as before.
void removeImeFilter(GLFWwindow* window);

// The current composition string is not empty.
bool isImeComposing(GLFWwindow* window);
// The current composition string as UTF-8 into `buffer` (always terminated when capacity > 0),
// returning its length in bytes without the terminator; 0 and nothing written with capacity 0.
int getImeComposition(GLFWwindow* window, char* buffer, int capacity);
void cancelImeComposition(GLFWwindow* window);
// Places the composition and candidate windows for a caret rectangle in client pixels.
void setImeCaretRect(GLFWwindow* window, float x, float y, float width, float height);

}  // namespace platform
