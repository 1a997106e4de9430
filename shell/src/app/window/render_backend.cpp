#include "app/window/render_backend.h"

#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "app/window/builtin_scheme.h"

namespace varnelo::app {

namespace {

RenderBackend chosen = RenderBackend::Gpu;

// The renderer string of the display's default OpenGL context; empty when there is none.
QString probe_gl_renderer() {
    QOpenGLContext context;
    if (!context.create()) {
        return {};
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        return {};
    }
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

// Whether the machine has a device a hardware OpenGL driver could drive: on Linux, a DRM
// render node. Without one, Mesa can only rasterise on the CPU.
bool gpu_device_present() {
#ifdef Q_OS_LINUX
    return !QDir(QStringLiteral("/dev/dri"))
                .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files)
                .isEmpty();
#else
    return true;
#endif
}

}  // namespace

void prepare_render_backend() {
    // Without a device for it there is no OpenGL but Mesa's CPU rasteriser, which the windows
    // do not use (see choose_render_backend). Qt would still open it at start for the engine's
    // shared context: its shader compiler alone is some 14 MiB that stay for the life of the
    // process. A setting of the session's own is kept.
    if (!gpu_device_present() && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
}

bool is_software_gl_renderer(const QString& gl_renderer) {
    const QString renderer = gl_renderer.trimmed();
    if (renderer.isEmpty()) {
        return true;
    }
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "SwiftShader",
                             "Microsoft Basic Render Driver", "GDI Generic"}) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

RenderBackend choose_render_backend() {
    // Qt Quick draws each web view. Through OpenGL on a CPU rasteriser that costs the UI
    // thread (which is also the engine's) shader compiles and a full-window read-back per
    // frame; with Quick's own software backend the engine composites in software instead,
    // which is several times cheaper on such a machine and changes nothing with a GPU.
    chosen = !gpu_device_present() || is_software_gl_renderer(probe_gl_renderer())
                 ? RenderBackend::Software
                 : RenderBackend::Gpu;
    if (chosen == RenderBackend::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    return chosen;
}

RenderBackend render_backend() {
    return chosen;
}

QWebEngineScript software_rendering_marker() {
    QWebEngineScript script;
    script.setName(QStringLiteral("varnelo-software-rendering"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(resource_text(QStringLiteral(":/shell/software_rendering.js")));
    return script;
}

}  // namespace varnelo::app
