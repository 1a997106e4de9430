#include "app/pos/rules/downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>

#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "core/arrival_window.h"
#include "core/download_name.h"

namespace varnelo::app {

namespace {

// Paths of downloads under way: not on disk yet (or not complete), but no longer free.
QSet<QString>& reserved_paths() {
    static QSet<QString> paths;
    return paths;
}

constexpr const char* kStopReason = "varnelo-stop-reason";

// The downloads of the last minute: how many started, and the bytes they brought in it, counted
// as they arrive (a download that trickles for a minute and then sends the bulk is counted by
// the bulk's minute). A download stopped for the budget brings nothing: its file is gone.
class DownloadBudget {
public:
    DownloadBudget() { clock_.start(); }

    // Whether another download may start now, `expected` bytes long (-1 when unknown).
    bool may_start(qint64 expected) {
        const qint64 now = clock_.elapsed();
        starts_.removeIf([now](qint64 started) { return now - started >= 60'000; });
        for (auto it = following_.begin(); it != following_.end();) {
            const bool over = !it->download || it->download->isFinished();
            it = over && it->arrived.total(now) == 0 ? following_.erase(it) : it + 1;
        }
        // What the downloads under way have announced and not brought yet is as good as spent.
        qint64 promised = 0;
        for (const Followed& followed : following_) {
            if (followed.download && !followed.download->isFinished() && !followed.stopped) {
                promised += std::max<qint64>(0, followed.download->totalBytes() - followed.seen);
            }
        }
        return starts_.size() < MAX_DOWNLOADS_PER_MINUTE &&
               (expected < 0 ||
                brought(now) + promised + expected <= MAX_DOWNLOAD_BYTES_PER_MINUTE);
    }
    void started(QWebEngineDownloadRequest* download) {
        starts_.append(clock_.elapsed());
        following_.append({download, 0, core::ArrivalWindow(60'000), false});
    }
    // Records what `download` has brought so far; false (and the download counted as stopped)
    // once the minute's bytes are spent.
    bool received(const QWebEngineDownloadRequest* download, qint64 bytes_so_far) {
        const qint64 now = clock_.elapsed();
        Followed* mine = nullptr;
        for (Followed& followed : following_) {
            if (followed.download == download) {
                mine = &followed;
            }
        }
        if (!mine || mine->stopped) {
            return !mine;
        }
        mine->arrived.add(now, bytes_so_far - mine->seen);
        mine->seen = std::max(mine->seen, bytes_so_far);
        if (brought(now) > MAX_DOWNLOAD_BYTES_PER_MINUTE) {
            mine->stopped = true;
            return false;
        }
        return true;
    }

private:
    struct Followed {
        QPointer<QWebEngineDownloadRequest> download;
        qint64 seen;
        core::ArrivalWindow arrived;
        bool stopped;
    };

    qint64 brought(qint64 now) {
        qint64 sum = 0;
        for (Followed& followed : following_) {
            sum += followed.stopped ? 0 : followed.arrived.total(now);
        }
        return sum;
    }

    QElapsedTimer clock_;
    QList<qint64> starts_;
    QList<Followed> following_;
};

DownloadBudget& budget() {
    static DownloadBudget instance;
    return instance;
}

// Downloads come from the POS app's documents only. The engine does not say which frame asked,
// so the downloaded address stands for it: a frame of another origin inside the POS page
// downloading its own files, or a popup of another origin, gets nothing. A data: address
// carries no origin; it is taken from a POS page only.
bool from_pos_document(const QWebEngineDownloadRequest* download, const ShellApplication& app) {
    const QWebEnginePage* page = download->page();
    if (!page || !is_pos_origin(page->url(), app)) {
        return false;
    }
    const QUrl url = download->url();
    if (url.scheme() == QLatin1String("data")) {
        return true;
    }
    return is_pos_origin(document_origin_address(url), app);
}

QString downloads_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    }
    return folder;
}

QWidget* window_of(const QWebEnginePage* page, ShellApplication& app) {
    if (QWebEngineView* view = page ? QWebEngineView::forPage(page) : nullptr) {
        return view->window();
    }
    return app.find_window(MAIN_LABEL);
}

void handle_download(ShellApplication& app, QWebEngineDownloadRequest* download) {
    // The launcher pages have nothing to download; only the POS app and its popups do.
    if (qobject_cast<LauncherPage*>(download->page())) {
        download->cancel();
        return;
    }
    QPointer<QWidget> window = window_of(download->page(), app);
    if (!from_pos_document(download, app)) {
        show_notice(window, QStringLiteral("Download refused: it does not come from the POS app."),
                    NoticeKind::error);
        download->cancel();
        return;
    }
    if (!budget().may_start(download->totalBytes())) {
        show_notice(window,
                    QStringLiteral("Download refused: the POS app has downloaded more than %1 "
                                   "files or %2 MB in the last minute.")
                        .arg(MAX_DOWNLOADS_PER_MINUTE)
                        .arg(MAX_DOWNLOAD_BYTES_PER_MINUTE / (1024 * 1024)),
                    NoticeKind::error);
        download->cancel();
        return;
    }
    const QString folder = downloads_folder();
    if (!QDir().mkpath(folder)) {
        show_notice(window,
                    QStringLiteral("Download failed: the folder %1 cannot be created.")
                        .arg(QDir::toNativeSeparators(folder)),
                    NoticeKind::error);
        download->cancel();
        return;
    }
    const QDir dir(folder);
    const std::string safe =
        core::sanitize_download_name(download->downloadFileName().toStdString());
    const QString name = QString::fromStdString(
        core::unique_download_name(safe, [&dir](const std::string& candidate) {
            const QString path = dir.filePath(QString::fromStdString(candidate));
            return QFileInfo::exists(path) || QFileInfo(path).isSymLink() ||
                   reserved_paths().contains(path);
        }));
    const QString path = dir.filePath(name);
    reserved_paths().insert(path);

    QObject::connect(
        download, &QWebEngineDownloadRequest::stateChanged, &app,
        [&app, window, path, name, download = QPointer<QWebEngineDownloadRequest>(download)](
            QWebEngineDownloadRequest::DownloadState state) {
            QWidget* target = window ? window.data() : app.find_window(MAIN_LABEL);
            switch (state) {
                case QWebEngineDownloadRequest::DownloadCompleted:
                    reserved_paths().remove(path);
                    show_notice(target, QStringLiteral("Saved to Downloads: %1").arg(name));
                    break;
                case QWebEngineDownloadRequest::DownloadInterrupted:
                    reserved_paths().remove(path);
                    show_notice(target,
                                QStringLiteral("Download of %1 failed: %2")
                                    .arg(name, download ? download->interruptReasonString()
                                                        : QStringLiteral("interrupted")),
                                NoticeKind::error);
                    break;
                case QWebEngineDownloadRequest::DownloadCancelled:
                    reserved_paths().remove(path);
                    show_notice(target,
                                download && download->property(kStopReason).isValid()
                                    ? download->property(kStopReason).toString()
                                    : QStringLiteral("Download of %1 cancelled.").arg(name),
                                NoticeKind::error);
                    break;
                default:
                    break;
            }
        });
    QObject::connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, &app,
                     [name, download = QPointer<QWebEngineDownloadRequest>(download)] {
                         if (download && !budget().received(download, download->receivedBytes())) {
                             // Said when the engine reports the download cancelled.
                             download->setProperty(
                                 kStopReason,
                                 QStringLiteral("Download of %1 stopped: more than %2 MB in the "
                                                "last minute.")
                                     .arg(name)
                                     .arg(MAX_DOWNLOAD_BYTES_PER_MINUTE / (1024 * 1024)));
                             download->cancel();
                         }
                     });
    budget().started(download);
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(name);
    download->accept();
}

}  // namespace

void serve_downloads(ShellApplication& app) {
    QObject::connect(
        app.profile(), &QWebEngineProfile::downloadRequested, &app,
        [&app](QWebEngineDownloadRequest* download) { handle_download(app, download); });
}

}  // namespace varnelo::app
