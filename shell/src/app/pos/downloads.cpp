/*
 * Saves what the pages of the application's profile download into the user's Downloads folder,
 * without asking for a place. Each request is either cancelled or given a cleaned file name that
 * is free in that folder, and then accepted; its outcome is shown as a notice in the window it
 * came from. The chosen path stays in a process-wide set until the download completes, fails or is
 * cancelled, so downloads running side by side do not pick the same file.
 */
#include "app/pos/downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "core/download_name.h"

namespace varnelo::app {

namespace {

// Paths of downloads under way: not on disk yet (or not complete), but no longer free.
QSet<QString>& reserved_paths() {
    static QSet<QString> paths;
    return paths;
}

QString downloads_folder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    }
    return folder;
}

// Falls back to the main window when the request has no page or its page is in no view.
QWidget* window_of(const QWebEnginePage* page, ShellApplication& app) {
    if (QWebEngineView* view = page ? QWebEngineView::forPage(page) : nullptr) {
        return view->window();
    }
    return app.find_window(MAIN_LABEL);
}

void handle_download(ShellApplication& app, QWebEngineDownloadRequest* download) {
    // The launcher pages have nothing to download; only the POS app and its popups do.
    if (qobject_cast<LauncherPage*>(download->page())) {
        // Cancelled before `stateChanged` is connected, so no notice appears.
        download->cancel();
        return;
    }
    // Held weakly: a popup may be closed before its download ends, and the notice then goes to the
    // main window.
    QPointer<QWidget> window = window_of(download->page(), app);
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
            // `exists()` follows links and is false for a dangling one, so links are tested on
            // their own; otherwise such a name would pass as free. The set covers files not yet on
            // disk: while `receipt.pdf` is under way, a second `receipt.pdf` gets another name.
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
                    show_notice(target, QStringLiteral("Download of %1 cancelled.").arg(name),
                                NoticeKind::error);
                    break;
                // Not an end state: the path stays reserved.
                default:
                    break;
            }
        });
    // Folder and name can be changed only before `accept()`.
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
