// How the shell draws on a machine without a GPU (the test display is Xvfb, whose OpenGL is
// Mesa's llvmpipe): the backend chosen from the renderer string, the launcher page marked for
// its stylesheet and the server's page not, pictures that are not black, and no render process
// left over from the launcher once the POS page shows.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQuickWindow>
#include <QTcpServer>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/render_backend.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

QByteArray read_proc(qint64 pid, const char* file) {
    QFile f(QString("/proc/%1/%2").arg(pid).arg(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 parent_of(qint64 pid) {
    const QByteArray stat = read_proc(pid, "stat");
    // The command name may hold spaces; the fields after it start at the last ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// The engine's render processes under this process: forks of a zygote, which keep the zygote's
// command line, so a render process is a zygote whose parent is a zygote too.
int render_process_count() {
    const qint64 self = QCoreApplication::applicationPid();
    auto is_zygote = [](qint64 pid) { return read_proc(pid, "cmdline").contains("--type=zygote"); };
    auto descends_from_self = [self](qint64 pid) {
        for (int depth = 0; pid > 1 && depth < 8; ++depth) {
            pid = parent_of(pid);
            if (pid == self) {
                return true;
            }
        }
        return false;
    };
    int count = 0;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && is_zygote(pid) && is_zygote(parent_of(pid)) && descends_from_self(pid)) {
            ++count;
        }
    }
    return count;
}

bool is_blank(const QImage& image) {
    if (image.isNull()) {
        return true;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

class RenderBackendTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    QString dom(const QString& expression) {
        return evaluate_async(main_window()->current_page(), expression);
    }

private Q_SLOTS:
    void initTestCase() {
        // As the program does it: after the application object, before any profile or view.
        QCOMPARE(app::choose_render_backend(), app::RenderBackend::Software);
        // (graphicsApi() would still say OpenGL: it reports the hardware path's choice.)
        QCOMPARE(QQuickWindow::sceneGraphBackend(), QString("software"));
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
    }

    void cleanupTestCase() { delete shell_; }

    void renderer_names_data() {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Software Rasterizer" << true;
        QTest::newRow("no context") << "" << true;
        QTest::newRow("windows basic") << "D3D12 (Microsoft Basic Render Driver)" << true;
        QTest::newRow("intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        // Mesa names its LLVM shader compiler for real GPUs too.
        QTest::newRow("radeon") << "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)"
                                << false;
        QTest::newRow("nvidia") << "NVIDIA GeForce GTX 1050/PCIe/SSE2" << false;
        QTest::newRow("virgl") << "virgl (Intel(R) Iris(R) Xe Graphics)" << false;
    }

    void renderer_names() {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(app::is_software_gl_renderer(renderer), software);
    }

    void launcher_is_marked_and_the_pos_page_is_not() {
        // The server comes up only once the launcher has been looked at, so the splash holds.
        quint16 port = 0;
        {
            QTcpServer reserve;
            QVERIFY(reserve.listen(QHostAddress::LocalHost));
            port = reserve.serverPort();
        }
        test::write_config_file("{\"server_url\": \"http://127.0.0.1:" + QByteArray::number(port) +
                                "\", \"kiosk\": false}");
        shell_->start();
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
        QCOMPARE(dom("document.documentElement.className"),
                 QString("{\"ok\":true,\"value\":\"software-rendering\"}"));
        // Drawn, not black: the software backend still hands the window real pixels.
        QTRY_VERIFY_WITH_TIMEOUT(!is_blank(main_window()->view()->grab().toImage()), 30000);

        test::TestHttpServer server;
        QVERIFY(server.start(port));
        server.set_page("/", "<!doctype html><title>POS</title><body style='background:#0a0'>");
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/") == 1, 30000);
        QVERIFY(test::wait_for_url(main_window()->current_page(), server.url("/")));
        QCOMPARE(dom("document.documentElement.className"),
                 QString("{\"ok\":true,\"value\":\"\"}"));
        // Only the POS page's render process is left: the launcher's is gone with its page.
        QTRY_COMPARE_WITH_TIMEOUT(render_process_count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            main_window()->view()->grab().toImage().pixelColor(40, 40) == QColor("#00aa00"), 30000);
        // Nothing reached the server before the probe answered and the shell connected.
        QCOMPARE(server.requests().first().path, QByteArray("/"));
    }
};

int main(int argc, char** argv) {
    QTemporaryDir home;
    test::prepare_test_process_environment(home);
    app::register_builtin_scheme();
    QApplication qt_app(argc, argv);
    qt_app.setQuitOnLastWindowClosed(false);
    RenderBackendTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_render_backend.moc"
