#include "app/window/launcher_look.h"

#include <QEvent>
#include <QPalette>
#include <QWebEnginePage>
#include <QWidget>
#include <QWindow>

#include "platform/color_scheme.h"
#include "platform/native_background.h"

namespace varnelo::app {

namespace {

// The two values of --bg in src/styles.css; a test reads them back from the page.
constexpr QRgb kLightBackground = 0xfbf6ee;
constexpr QRgb kDarkBackground = 0x1a1410;

// Native windows are made (and made again, when flags change) after the widget exists; each new
// one gets the colour too.
class NativeBackground : public QObject {
public:
    NativeBackground(QWidget& window, QRgb colour) : QObject(&window), colour_(colour) {
        window.installEventFilter(this);
        apply(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
            apply(*static_cast<QWidget*>(watched));
        }
        return false;
    }

private:
    void apply(QWidget& window) const {
        if (QWindow* handle = window.windowHandle(); handle && handle->handle()) {
            platform::set_native_background(*handle, colour_);
        }
    }

    QRgb colour_;
};

void paint_widget(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

}  // namespace

QColor launcher_background() {
    return QColor(platform::engine_prefers_dark_scheme() ? kDarkBackground : kLightBackground);
}

void wear_launcher_background(QWidget& window, QWidget& view) {
    const QColor colour = launcher_background();
    // Only the view: the window's palette would reach the menu bar, whose text keeps the
    // toolkit's colours.
    paint_widget(view, colour);
    new NativeBackground(window, colour.rgb());
}

void wear_launcher_background(QWebEnginePage& page) {
    page.setBackgroundColor(launcher_background());
}

}  // namespace varnelo::app
