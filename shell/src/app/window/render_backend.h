#pragma once

#include <QString>
#include <QWebEngineScript>

namespace varnelo::app {

// How the windows draw web content on this machine.
enum class RenderBackend {
    Gpu,       // a hardware OpenGL driver: the engine composites on the GPU
    Software,  // a software rasteriser (llvmpipe, softpipe, swrast) or no usable OpenGL
};

// True for the renderer strings of Mesa's and other CPU rasterisers, which are far slower at
// the engine's GL compositing than the engine's own software compositor.
bool is_software_gl_renderer(const QString& gl_renderer);

// On a machine with no graphics device for OpenGL (on Linux, no DRM render node), keeps Qt from
// loading the display's software OpenGL at all. Call before the application object exists.
void prepare_render_backend();

// Picks the backend from the OpenGL renderer the display offers and tells Qt Quick, which
// draws the web views. Call once, after the application object exists and before any web
// view or profile does; the engine decides how it composites when it starts.
RenderBackend choose_render_backend();

// What `choose_render_backend` chose (Gpu when it was never called, as in tests).
RenderBackend render_backend();

// A script for the launcher page that tells its stylesheet it is drawn in software (a class
// on the root element, set before the first frame), so that it can pace its animations.
QWebEngineScript software_rendering_marker();

}  // namespace varnelo::app
