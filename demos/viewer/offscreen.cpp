// The surfaceless EGL context, the multisampled image target, and PNG output.
#include "offscreen.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "gl.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace demo {

// Brings up OpenGL with no window, collects a picture in a four-sample framebuffer and returns it
// as bytes ready for a PNG. create() has to succeed before an OffscreenImage is built, because
// that constructor already calls OpenGL, and the image has to go before the context because its
// destructor does too. The caller draws into fbo(), read() resolves the samples into a second
// framebuffer and copies the rows out, and writePng() encodes them. The teardown here lets go of
// the context first, since EGL puts off destroying one that is still current.
OffscreenContext::~OffscreenContext() {
  if (!display_) return;
  EGLDisplay d = static_cast<EGLDisplay>(display_);
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_) eglDestroyContext(d, static_cast<EGLContext>(context_));
  eglTerminate(d);
}

bool OffscreenContext::create(std::string &error) {
  // The surfaceless platform renders with Mesa's software rasteriser when there is no GPU and no display.
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = EGL_NO_DISPLAY;
  if (getPlatformDisplay) d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  // Reached with no display when the extension function is missing or gives none, so the default
  // display is the second try.
  if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
    error = "no EGL display (neither Mesa's surfaceless platform nor a default display)";
    return false;
  }
  // Stored as soon as EGL is initialised, so the destructor terminates the display even if a later
  // step fails.
  display_ = d;
  const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  eglChooseConfig(d, configAttributes, &config, 1, &configs);
  // Has to precede eglCreateContext: EGL starts out bound to OpenGL ES, and the context is created
  // for the bound API.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    error = "EGL cannot bind the OpenGL API";
    return false;
  }
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
  // configs stays 0 when nothing matches; the context is then made without a config.
  EGLContext c = eglCreateContext(d, configs ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
  if (c == EGL_NO_CONTEXT) {
    error = "EGL gives no OpenGL 3.3 core context";
    return false;
  }
  context_ = c;
  if (!eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
    error = "EGL cannot make a context current without a surface";
    return false;
  }
  return true;
}

OffscreenImage::OffscreenImage(int width, int height) : width_(width), height_(height) {
  // Colour and depth must share one sample count, or the framebuffer is incomplete.
  const int samples = 4;
  glGenRenderbuffers(1, &colour_);
  glBindRenderbuffer(GL_RENDERBUFFER, colour_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
  glGenFramebuffers(1, &drawFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  // A single-sample copy is needed because glReadPixels cannot read a multisampled framebuffer.
  glGenRenderbuffers(1, &resolved_);
  glBindRenderbuffer(GL_RENDERBUFFER, resolved_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glGenFramebuffers(1, &resolveFbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved_);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

OffscreenImage::~OffscreenImage() {
  glDeleteFramebuffers(1, &drawFbo_);
  glDeleteFramebuffers(1, &resolveFbo_);
  const unsigned buffers[] = {colour_, depth_, resolved_};
  glDeleteRenderbuffers(3, buffers);
}

std::vector<unsigned char> OffscreenImage::read() {
  // Resolve the samples, read the rows (OpenGL's first row is the bottom one) and turn them over.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, drawFbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo_);
  glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFbo_);
  // size_t comes first in the products so they are not computed in int; 960 x 540 gives 2073600
  // and 1555200 bytes.
  std::vector<unsigned char> rgba(size_t(width_) * height_ * 4), rgb(size_t(width_) * height_ * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // With height 540, output row 0 comes from OpenGL row 539; alpha is dropped.
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(size_t(y) * width_ + x) * 3 + c] = rgba[(size_t(height_ - 1 - y) * width_ + x) * 4 + c];
  return rgb;
}

bool writePng(const std::string &path, int width, int height, const std::vector<unsigned char> &rgb) {
  // The rows are packed without padding, so rgb must hold width * height * 3 bytes.
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

}  // namespace demo
