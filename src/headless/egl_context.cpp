/*
 * Opens a desktop OpenGL context that needs neither a window nor a display server. egl_open
 * allocates the handle and open fills it in steps, each resting on the one before: library,
 * platform, display, extensions, API, context. At the first failure open returns with what it has
 * made still in the struct, and egl_close undoes just that much.
 */
#include "headless/egl_context.h"

#include <dlfcn.h>
#include <epoxy/egl.h>

namespace headless {

// The two "none" values tell egl_close how far open got.
struct EglContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

namespace {

bool open(EglContext& p, std::string& error) {
    // libepoxy aborts the process when libEGL is missing; check first to fail politely.
    if (!dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        error = "headless drawing needs libEGL.so.1, which is not installed";
        return false;
    }
    // Asked with EGL_NO_DISPLAY, EGL lists its client extensions, which can be read before a
    // display exists.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        error = "EGL offers no surfaceless platform (Mesa's EGL_MESA_platform_surfaceless)";
        return false;
    }
    p.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (p.display == EGL_NO_DISPLAY || !eglInitialize(p.display, &major, &minor)) {
        error = "EGL cannot open the surfaceless display";
        // Cleared so that egl_close does not terminate a display that was never initialised.
        p.display = EGL_NO_DISPLAY;
        return false;
    }
    bool configless = epoxy_has_egl_extension(p.display, "EGL_KHR_no_config_context") ||
                      epoxy_has_egl_extension(p.display, "EGL_MESA_configless_context");
    bool surfaceless = epoxy_has_egl_extension(p.display, "EGL_KHR_surfaceless_context");
    // epoxy gives the version as ten times major plus minor, so 15 is EGL 1.5, the first with the
    // version and profile attributes in its core.
    bool versioned = epoxy_egl_version(p.display) >= 15 || epoxy_has_egl_extension(p.display, "EGL_KHR_create_context");
    if (!configless || !surfaceless || !versioned) {
        error = "EGL lacks contexts without a config or a surface";
        return false;
    }
    // Must come before eglCreateContext, which makes a context for the bound API; EGL starts out
    // bound to OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL offers no desktop OpenGL";
        return false;
    }
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                              EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    p.context = eglCreateContext(p.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (p.context == EGL_NO_CONTEXT) {
        error = "EGL cannot make an OpenGL 3.3 core context";
        return false;
    }
    if (!eglMakeCurrent(p.display, EGL_NO_SURFACE, EGL_NO_SURFACE, p.context)) {
        error = "EGL cannot make the context current without a surface";
        return false;
    }
    // The version is the GL back end's to judge: it says what it needs and what it got.
    return true;
}

}  // namespace

EglContext* egl_open(std::string& error) {
    auto* c = new EglContext;
    if (!open(*c, error)) {
        egl_close(c);
        return nullptr;
    }
    return c;
}

void egl_close(EglContext* c) {
    if (!c) return;
    if (c->display != EGL_NO_DISPLAY) {
        // Released first, because destroying a context that is still current only marks it for
        // later.
        eglMakeCurrent(c->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (c->context != EGL_NO_CONTEXT) eglDestroyContext(c->display, c->context);
        eglTerminate(c->display);
    }
    delete c;
}

}  // namespace headless
