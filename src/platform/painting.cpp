/*
 * Decides, before the page's process starts, whether the engine should paint on the CPU.
 * choose_painting stops at once when the environment variable is already set. Otherwise
 * probe_gl_renderer opens the GDK display through EGL and reads the GL renderer's name, and
 * cpu_painting_choice turns the name of a software rasterizer into the value to set. A probe that
 * fails on the way yields no name, and the variable then stays unset.
 */
#include "platform/painting.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zelvic::platform {

namespace {

constexpr unsigned gl_renderer = 0x1F01;  // GL_RENDERER, without pulling in a GL header

// Matches a substring without regard to case, so "llvmpipe" is found in "LLVMpipe (256 bits)". The
// cast to unsigned char is needed because std::tolower is undefined for negative values other than
// EOF.
bool contains_word(std::string_view text, std::string_view word) {
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Compares whole names between spaces, since a substring search would find "EGL_KHR_image" inside
// "EGL_KHR_image_base". A null list, which eglQueryString returns on failure, counts as having no
// extensions.
bool has_extension(const char* list, std::string_view name) {
    if (!list) return false;
    for (std::string_view rest = list; !rest.empty();) {
        auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

EGLDisplay display_of(GdkDisplay* display) {
    if (!display) return EGL_NO_DISPLAY;
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        return get_platform_display(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display),
                                    nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return get_platform_display(EGL_PLATFORM_WAYLAND_KHR,
                                    gdk_wayland_display_get_wl_display(display), nullptr);
#endif
    return EGL_NO_DISPLAY;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
    static constexpr std::array<std::string_view, 5> names = {"llvmpipe", "softpipe", "swrast",
                                                              "swiftshader", "software rasterizer"};
    return std::any_of(names.begin(), names.end(),
                       [&](auto name) { return contains_word(renderer, name); });
}

std::optional<std::string> cpu_painting_choice(const char* user_value,
                                               const std::optional<std::string>& renderer) {
    // Only the pointer is tested, so an empty user value still counts as a choice.
    if (user_value || !renderer || !is_software_renderer(*renderer)) return std::nullopt;
    return "1";
}

std::optional<std::string> probe_gl_renderer(GdkDisplay* display) {
    EGLDisplay egl = display_of(display);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return std::nullopt;
    std::optional<std::string> renderer;
    const char* extensions = eglQueryString(egl, EGL_EXTENSIONS);
    // The context below needs both: one extension allows creating it without a config, the other
    // making it current without a surface.
    if (has_extension(extensions, "EGL_KHR_surfaceless_context") &&
        has_extension(extensions, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = eglCreateContext(egl, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                using GetString = const unsigned char* (*)(unsigned);
                auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
                const unsigned char* name = get_string ? get_string(gl_renderer) : nullptr;
                // Copied while the context is still current, as the string belongs to GL.
                if (name) renderer = reinterpret_cast<const char*>(name);
                // Unbound first, because EGL puts off destroying a context that is still current.
                eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(egl, context);
        }
    }
    // Left initialized: the engine's window side opens the same display, and finds it ready
    // instead of loading the driver a second time.
    eglReleaseThread();
    return renderer;
}

void choose_painting(GdkDisplay* display) {
    const char* user_value = std::getenv(cpu_painting_variable);
    if (user_value) return;  // no probe where the user chose
    // user_value is null here, so the probed name alone decides.
    if (auto value = cpu_painting_choice(user_value, probe_gl_renderer(display)))
        setenv(cpu_painting_variable, value->c_str(), 0);
}

}  // namespace zelvic::platform
