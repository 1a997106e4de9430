#include "app/window/page_lockdown.h"

#include <QAction>
#include <QChildEvent>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>

#include "app/window/dialogs_on_top.h"
#include "app/window/notice.h"
#include "core/identity.h"
#include "platform/config_dir.h"

namespace varnelo::app {

namespace {

// Entries of the engine's standard context menu that do nothing useful in this shell: there
// is no source viewer, a saved page goes nowhere, and there is no inspector.
constexpr QWebEnginePage::WebAction kUnwantedMenuActions[] = {
    QWebEnginePage::SavePage,
    QWebEnginePage::ViewSource,
    QWebEnginePage::InspectElement,
};

bool within(const QString& path, const QString& folder) {
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif
    // A root ("/", "C:/") is the one canonical folder that ends in a separator.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.compare(folder, kCase) == 0 || path.startsWith(prefix, kCase);
}

// Within or around the shell's own settings folders, the user's and the machine's: terminal.json
// there holds the operator PIN's hash, which a short PIN does not survive being tried against
// elsewhere. A page that talks a cashier into picking it must not get it.
bool among_own_settings(const QString& chosen) {
    // Links followed, so that no other name for the file gets through.
    const QString file = QFileInfo(chosen).canonicalFilePath();
    if (file.isEmpty()) {
        return false;
    }
    for (const auto& base : {platform::roaming_app_data_dir(), platform::machine_config_dir()}) {
        if (!base || base->empty()) {
            continue;
        }
        const QString folder =
            QFileInfo(QString::fromStdU16String((*base / core::IDENTIFIER).u16string()))
                .canonicalFilePath();
        // A folder picked for upload hands over everything below it.
        if (!folder.isEmpty() && (within(file, folder) || within(folder, file))) {
            return true;
        }
    }
    return false;
}

// What the page gets of the files picked: nothing when one of them is the shell's own.
QStringList handed_to_page(const QStringList& chosen, QWebEngineView* view) {
    if (std::none_of(chosen.begin(), chosen.end(), among_own_settings)) {
        return chosen;
    }
    if (view) {
        show_notice(view->window(),
                    QObject::tr("The till's own settings cannot be handed to a web page."),
                    NoticeKind::error);
    }
    return {};
}

bool carries_files(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// Name filters for the picker from what the page's <input accept> lists: ".ext" entries and
// MIME types (with "type/*" wildcards).
QStringList name_filters(const QStringList& accepted) {
    QStringList patterns;
    const QMimeDatabase database;
    for (const QString& entry : accepted) {
        if (entry.startsWith('.')) {
            patterns << "*" + entry;
        } else if (entry.endsWith("/*")) {
            const QString family = entry.left(entry.size() - 1);
            for (const QMimeType& type : database.allMimeTypes()) {
                if (type.name().startsWith(family)) {
                    patterns << type.globPatterns();
                }
            }
        } else if (const QMimeType type = database.mimeTypeForName(entry); type.isValid()) {
            patterns << type.globPatterns();
        }
    }
    patterns.removeDuplicates();
    QStringList filters;
    if (!patterns.isEmpty()) {
        filters << QFileDialog::tr("Accepted files (%1)").arg(patterns.join(' '));
    }
    filters << QFileDialog::tr("All files (*)");
    return filters;
}

class ViewLockdown : public QObject {
    Q_OBJECT
public:
    explicit ViewLockdown(QWebEngineView& view) : QObject(&view), view_(&view) {
        setObjectName(QStringLiteral("varnelo-view-lockdown"));
        watch(&view);
        // The menu is built here rather than by the view, so that it can be left out or
        // trimmed; the engine still delivers the page's own contextmenu event first.
        view.setContextMenuPolicy(Qt::CustomContextMenu);
        connect(&view, &QWidget::customContextMenuRequested, this,
                &ViewLockdown::show_context_menu);
    }

    bool kiosk() const {
        if (const ViewLockdown* leader = leader_lockdown()) {
            return leader->kiosk();
        }
        return kiosk_;
    }
    void set_kiosk(bool on) { kiosk_ = on; }
    void follow(QWebEngineView& leader) {
        leader_ = &leader;
        // Should the leading view go first, the last rule it had stays.
        connect(&leader, &QObject::destroyed, this, [this, last = kiosk()] { kiosk_ = last; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ChildAdded:
                watch(static_cast<QChildEvent*>(event)->child());
                break;
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop: {
                // Navigation on drop is off, but the page would still get the files' contents
                // through its drop event. Dragged text and links still reach the page.
                auto* drop = static_cast<QDropEvent*>(event);
                if (carries_files(drop->mimeData())) {
                    drop->setDropAction(Qt::IgnoreAction);
                    drop->ignore();
                    return true;
                }
                break;
            }
            case QEvent::Wheel:
                // The engine turns an unhandled Ctrl+wheel into page zoom; a till's page stays
                // at its own size, as with the zoom keys.
                if (static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) {
                    event->accept();
                    return true;
                }
                break;
            case QEvent::NativeGesture: {
                const auto type = static_cast<QNativeGestureEvent*>(event)->gestureType();
                if (type == Qt::ZoomNativeGesture || type == Qt::SmartZoomNativeGesture) {
                    event->accept();
                    return true;
                }
                break;
            }
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick: {
                // A cashier's thumb on the mouse's back button must not reopen a finished
                // payment.
                const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
                if (kiosk() && (button == Qt::BackButton || button == Qt::ForwardButton)) {
                    event->accept();
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QObject* object) {
        if (!object || !object->isWidgetType() || object->thread() != thread()) {
            return;
        }
        object->removeEventFilter(this);
        object->installEventFilter(this);
        for (QObject* child : object->children()) {
            watch(child);
        }
    }

    void show_context_menu(const QPoint& position) {
        if (kiosk() || !view_ || !view_->page()) {
            return;
        }
        QMenu* menu = view_->createStandardContextMenu();
        for (const QWebEnginePage::WebAction unwanted : kUnwantedMenuActions) {
            menu->removeAction(view_->page()->action(unwanted));
        }
        const QList<QAction*> entries = menu->actions();
        const bool empty = std::none_of(entries.begin(), entries.end(), [](const QAction* a) {
            return a->isVisible() && !a->isSeparator();
        });
        if (empty) {
            menu->deleteLater();
            return;
        }
        menu->popup(view_->mapToGlobal(position));
    }

    const ViewLockdown* leader_lockdown() const;

    QPointer<QWebEngineView> view_;
    QPointer<QWebEngineView> leader_;
    bool kiosk_ = false;
};

ViewLockdown* lockdown_of(const QWebEngineView* view) {
    return view ? view->findChild<ViewLockdown*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

const ViewLockdown* ViewLockdown::leader_lockdown() const {
    return leader_ ? lockdown_of(leader_) : nullptr;
}

}  // namespace

ShellPage::ShellPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {}

void ShellPage::triggerAction(WebAction action, bool checked) {
    if ((action == Back || action == Forward) && kiosk_lockdown(QWebEngineView::forPage(this))) {
        return;
    }
    QWebEnginePage::triggerAction(action, checked);
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                         const QString&) {
    // The shell keeps no log. The engine's default prints every message to standard error,
    // which under a desktop session is a file that a chatty page fills.
}

QStringList ShellPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                   const QStringList& accepted_mime_types) {
    QWebEngineView* view = QWebEngineView::forPage(this);
    // Modal for the whole shell, a picker opened over the operator's question (a page does so
    // on the blur the question causes, within a tap's activation) would take the PIN typed for
    // it, and show it in its name field.
    if (operator_controls_open()) {
        return {};
    }
    if (!kiosk_lockdown(view)) {
        return handed_to_page(QWebEnginePage::chooseFiles(mode, old_files, accepted_mime_types),
                              view);
    }
    // At the till the picker only picks: Qt's own dialog (a native one cannot be restricted)
    // on a read-only model, so files and folders can be neither renamed, deleted nor created.
    if (mode == FileSelectSave) {
        return {};
    }
    QFileDialog dialog(view ? view->window() : nullptr);
    dialog.setObjectName(QLatin1String(FILE_PICKER_NAME));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    switch (mode) {
        case FileSelectOpenMultiple:
            dialog.setFileMode(QFileDialog::ExistingFiles);
            break;
        case FileSelectUploadFolder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly, true);
            break;
        default:
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
    }
    if (mode != FileSelectUploadFolder) {
        dialog.setNameFilters(name_filters(accepted_mime_types));
    }
    // The program's working folder means nothing to a cashier; the account's home does.
    dialog.setDirectory(QDir::homePath());
    if (!old_files.isEmpty()) {
        dialog.selectFile(old_files.first());
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return handed_to_page(dialog.selectedFiles(), view);
}

void lock_down_view(QWebEngineView& view) {
    if (!lockdown_of(&view)) {
        new ViewLockdown(view);
    }
}

void set_kiosk_lockdown(QWebEngineView& view, bool on) {
    lock_down_view(view);
    lockdown_of(&view)->set_kiosk(on);
}

void follow_kiosk_lockdown(QWebEngineView& view, QWebEngineView& leader) {
    lock_down_view(view);
    lockdown_of(&view)->follow(leader);
}

bool kiosk_lockdown(const QWebEngineView* view) {
    const ViewLockdown* lockdown = lockdown_of(view);
    return lockdown && lockdown->kiosk();
}

}  // namespace varnelo::app

#include "page_lockdown.moc"
