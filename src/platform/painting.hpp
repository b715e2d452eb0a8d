#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace zelvic::platform {

// The engine's switch between painting with GL and painting on the CPU.
inline constexpr const char* cpu_painting_variable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether a GL renderer's name is a rasterizer running on the CPU (Mesa's llvmpipe, softpipe and
// swrast, SwiftShader, ...), as on machines without a usable GPU.
bool is_software_renderer(std::string_view renderer);

// The value to give the engine's painting switch, or nothing to leave it alone: CPU painting
// where GL would run on a software rasterizer (drawing a page with GL emulated on the CPU costs
// far more than painting it on the CPU directly), never over a value the user set.
std::optional<std::string> cpu_painting_choice(const char* user_value,
                                               const std::optional<std::string>& renderer);

// The GL renderer of the display's EGL, read from a context made current without a surface;
// nothing where EGL or such a context is not there.
std::optional<std::string> probe_gl_renderer(GdkDisplay* display);

// Sets the painting switch for the page's process before it starts (call before the web context
// exists); asks the display's GL only where the user left the switch unset.
void choose_painting(GdkDisplay* display);

}  // namespace zelvic::platform
