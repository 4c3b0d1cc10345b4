// Linked into every test program: tests run headless unless the caller chose a platform.
#include <cstdlib>

namespace {
const bool offscreen = [] { return ::setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0; }();
}
