// A bare QWebEngineView on one URL, with the shell's engine set-up (named persistent profile,
// the same rendering backend choice) and nothing else: what the engine itself costs per page
// load, next to the shell in bench/run (--bare).
//   bench_bare_view URL

#include <QApplication>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/window/render_backend.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const QUrl url = QUrl::fromUserInput(QString::fromLocal8Bit(argv[1]));
    char engine_args[] = "--webEngineArgs";
    char engine_log_level[] = "--log-level=3";
    char* qt_argv[] = {argv[0], engine_args, engine_log_level, nullptr};
    int qt_argc = 3;
    QApplication::setApplicationName("bare-view");
    QApplication app(qt_argc, qt_argv);
    varnelo::app::choose_render_backend();

    auto* profile = new QWebEngineProfile(QStringLiteral("bare"));
    auto* view = new QWebEngineView;
    auto* page = new QWebEnginePage(profile, view);
    view->setPage(page);
    view->setWindowTitle(QStringLiteral("Bare view"));
    view->resize(1280, 800);
    view->showMaximized();
    page->load(url);
    const int status = app.exec();
    delete view;
    delete profile;
    return status;
}
