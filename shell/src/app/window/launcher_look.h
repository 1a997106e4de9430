#pragma once

#include <QColor>

class QWidget;
class QWebEnginePage;

namespace varnelo::app {

// The launcher page's background colour (`--bg` in styles.css) for the colour scheme the engine
// reports to pages.
QColor launcher_background();

// A window and its web view show the launcher's background until the page paints, instead of
// the engine's white or, on X11, black.
void wear_launcher_background(QWidget& window, QWidget& view);
void wear_launcher_background(QWebEnginePage& page);

}  // namespace varnelo::app
