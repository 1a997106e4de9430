#include "app/operator/pin_gate.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPasswordDigestor>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/dialogs_on_top.h"
#include "app/window/launcher_look.h"
#include "app/window/page_lockdown.h"
#include "app/window/shell_window.h"
#include "core/atomic_file.h"
#include "core/identity.h"
#include "core/operator_pin.h"

namespace varnelo::app {

namespace {

constexpr int WRONG_PIN_PAUSE_MS = 1000;
constexpr int MAX_PIN_DIGITS = 12;

inline constexpr const char* PIN_TITLE = "Operator PIN";

void report(const char* line) {
    // Failed tries are worth a line in the journal; the digits never are.
    std::fprintf(stderr, "varnelo: %s\n", line);
    std::fflush(stderr);
}

bool in_kiosk_mode(ShellApplication& app) {
    const ShellWindow* main = app.find_window(MAIN_LABEL);
    return main && kiosk_lockdown(main->view());
}

// The launcher's colours (src/styles.css), so the question looks like the rest of the shell.
QString launcher_style() {
    const QColor background = launcher_background();
    const bool dark = background.lightness() < 128;
    const QString bg = background.name();
    const QString surface = dark ? "#231c16" : "#ffffff";
    const QString field = dark ? "#271e15" : "#fef9f3";
    const QString border = dark ? "#3a2e23" : "#ecdfca";
    const QString text = dark ? "#f2e9dd" : "#2a2018";
    const QString muted = dark ? "#b3a290" : "#8a7765";
    const QString primary = dark ? "#e07b39" : "#b45309";
    const QString primary_fg = dark ? "#1a1410" : "#ffffff";
    const QString danger = dark ? "#f87171" : "#b91c1c";
    return QStringLiteral(
               "QDialog { background: %1; color: %5; font-family: 'Instrument Sans', "
               "sans-serif; font-size: 15px; }"
               "QLabel#prompt { font-size: 18px; font-weight: 600; }"
               "QLabel#name { font-size: 15px; font-weight: 600; color: %6; }"
               "QLabel#where { color: %6; font-size: 13px; }"
               "QLabel#status { color: %6; min-height: 1.4em; }"
               "QLabel#status[problem=\"true\"] { color: %9; }"
               "QLineEdit { background: %3; color: %5; border: 1px solid %4; border-radius: 10px;"
               " padding: 10px 12px; font-size: 22px; letter-spacing: 6px; }"
               "QLineEdit:focus { border-color: %7; }"
               "QLineEdit:read-only { color: %6; }"
               "QPushButton { background: %2; color: %5; border: 1px solid %4; "
               "border-radius: 10px; padding: 8px 18px; }"
               "QPushButton:default { background: %7; color: %8; border-color: %7; }"
               "QPushButton:disabled { color: %6; }")
        .arg(bg, surface, field, border, text, muted, primary, primary_fg, danger);
}

qint64 wall_clock_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The count of wrong tries and the lock outlive any one dialog (closing it and asking again
// starts nothing afresh) and the shell itself (they are kept in a file of its own).
class PinGate : public QObject {
public:
    explicit PinGate(ShellApplication& app) : QObject(&app), app_(app) {
        setObjectName(QStringLiteral("varnelo-pin-gate"));
        if (const auto path = core::pin_lockout_path(app_.config_location())) {
            if (const std::optional<std::string> text = core::read_whole_file(*path)) {
                if (const std::optional<core::PinLockout> kept = core::parse_pin_lockout(*text)) {
                    lockout_ = *kept;
                } else {
                    report(
                        "the operator PIN's count of wrong tries could not be read: "
                        "counting afresh");
                }
            }
        }
        // Within a run the lock runs on a monotonic clock: setting the system time back must
        // not stretch it.
        lock_ = QDeadlineTimer(core::pin_lock_left_ms(lockout_, wall_clock_ms()));
    }

    static PinGate& of(ShellApplication& app) {
        // Found by its unique name: a class without its own meta-object cannot be looked up
        // by type on every Qt this builds with.
        QObject* gate =
            app.findChild<QObject*>(QStringLiteral("varnelo-pin-gate"), Qt::FindDirectChildrenOnly);
        return gate ? *static_cast<PinGate*>(gate) : *new PinGate(app);
    }

    PinSource source;

    void ask(std::function<void()> action, std::function<void()> refused) {
        const std::optional<core::PinHash> pin =
            source && in_kiosk_mode(app_) ? source(app_) : std::nullopt;
        if (!pin) {
            action();
            return;
        }
        if (dialog_) {
            // One question at a time; the newest request is what the PIN will do, and the one
            // it replaces is refused.
            if (std::function<void()> replaced = std::exchange(refused_, std::move(refused))) {
                replaced();
            }
            action_ = std::move(action);
            dialog_->raise();
            dialog_->activateWindow();
            return;
        }
        action_ = std::move(action);
        refused_ = std::move(refused);
        open_dialog();
    }

private:
    void open_dialog() {
        auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
        dialog_ = dialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QString::fromLatin1(PIN_TITLE));
        dialog->setWindowIcon(app_.window_icon());
        dialog->setStyleSheet(launcher_style());
        auto* layout = new QVBoxLayout(dialog);
        layout->setContentsMargins(28, 24, 28, 20);
        layout->setSpacing(12);
        // What a page cannot copy: the shell's own name and icon, and a place of its own (the
        // middle of the till, above everything, with the keyboard).
        auto* header = new QHBoxLayout;
        header->setSpacing(10);
        auto* icon = new QLabel(dialog);
        icon->setPixmap(app_.window_icon().pixmap(32, 32));
        auto* name = new QLabel(QString::fromLatin1(core::PRODUCT_NAME), dialog);
        name->setObjectName("name");
        header->addWidget(icon);
        header->addWidget(name, 1);
        auto* prompt = new QLabel(QObject::tr("Enter the operator PIN"), dialog);
        prompt->setObjectName("prompt");
        auto* where = new QLabel(
            QObject::tr("This question is the till's own: it comes up in the middle of the "
                        "till, and nothing can cover it."),
            dialog);
        where->setObjectName("where");
        where->setWordWrap(true);
        field_ = new QLineEdit(dialog);
        field_->setEchoMode(QLineEdit::Password);
        field_->setMaxLength(MAX_PIN_DIGITS);
        field_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData |
                                    Qt::ImhNoPredictiveText);
        field_->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(MAX_PIN_DIGITS)), field_));
        status_ = new QLabel(dialog);
        status_->setObjectName("status");
        auto* buttons =
            new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
        ok_ = buttons->button(QDialogButtonBox::Ok);
        ok_->setDefault(true);
        buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
        layout->addLayout(header);
        layout->addWidget(prompt);
        layout->addWidget(where);
        layout->addWidget(field_);
        layout->addWidget(status_);
        layout->addWidget(buttons);
        dialog->setMinimumWidth(360);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QObject::connect(buttons, &QDialogButtonBox::accepted, this, &PinGate::check);
        QObject::connect(dialog, &QObject::destroyed, this, [this] {
            action_ = nullptr;
            // Closed without the PIN.
            if (std::function<void()> refused = std::exchange(refused_, nullptr)) {
                refused();
            }
        });
        show_lock_state();
        hold_operator_question(*dialog);
        dialog->adjustSize();
        if (const ShellWindow* till = app_.find_window(MAIN_LABEL)) {
            const QRect area = till->frameGeometry();
            dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
        }
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        field_->setFocus();
    }

    bool locked() const { return !lock_.hasExpired(); }

    void set_status(const QString& text, bool problem) {
        if (!status_) {
            return;
        }
        status_->setText(text);
        status_->setProperty("problem", problem);
        status_->style()->unpolish(status_);
        status_->style()->polish(status_);
    }

    // The field keeps the focus while it takes no input: a disabled one would hand it to
    // Cancel, and the Enter of a PIN typed during the pause would close the question.
    void set_input_enabled(bool on) {
        if (field_ && ok_) {
            field_->setReadOnly(!on);
            ok_->setEnabled(on);
            field_->setFocus();
        }
    }

    void show_lock_state() {
        if (!locked()) {
            set_status({}, false);
            set_input_enabled(!checking_ && !pausing_);
            return;
        }
        set_input_enabled(false);
        if (!dialog_) {
            return;
        }
        const qint64 left = lock_.remainingTime();
        set_status(
            left <= 120'000
                ? QObject::tr("Too many wrong PINs. Try again in %1 s.").arg((left + 999) / 1000)
                : QObject::tr("Too many wrong PINs. Try again in %1 min.")
                      .arg((left + 59'999) / 60'000),
            true);
        QTimer::singleShot(static_cast<int>(std::min<qint64>(left, 1000)), dialog_,
                           [this] { show_lock_state(); });
    }

    void check() {
        if (!dialog_ || checking_ || pausing_ || locked()) {
            return;
        }
        const std::optional<core::PinHash> pin = source ? source(app_) : std::nullopt;
        if (!pin) {
            // The administrator took the PIN away meanwhile.
            finish(true);
            return;
        }
        const QString typed = field_->text();
        field_->clear();
        checking_ = true;
        set_input_enabled(false);
        set_status(QObject::tr("Checking…"), false);
        // Off the GUI thread: the slow hash must not stall the till's page.
        auto* watcher = new QFutureWatcher<bool>(this);
        QObject::connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
            watcher->deleteLater();
            checking_ = false;
            answered(watcher->result());
        });
        watcher->setFuture(
            QtConcurrent::run([typed, hash = *pin] { return pin_matches(typed, hash); }));
    }

    void answered(bool right) {
        if (right) {
            if (lockout_ != core::PinLockout{}) {
                lockout_ = {};
                keep_lockout();
            }
            finish(true);
            return;
        }
        const int locks = lockout_.locks;
        lockout_ = core::after_wrong_pin(lockout_, wall_clock_ms());
        keep_lockout();
        if (lockout_.locks > locks) {
            const qint64 length = core::pin_lock_length_ms(lockout_.locks);
            lock_ = QDeadlineTimer(length);
            report(QStringLiteral("five wrong operator PINs in a row: locked for %1")
                       .arg(length < 120'000 ? QStringLiteral("a minute")
                                             : QStringLiteral("%1 minutes").arg(length / 60'000))
                       .toUtf8()
                       .constData());
            show_lock_state();
            return;
        }
        report("wrong operator PIN");
        set_status(QObject::tr("Wrong PIN."), true);
        pausing_ = true;
        QTimer::singleShot(WRONG_PIN_PAUSE_MS, this, [this] {
            pausing_ = false;
            if (!locked()) {
                set_input_enabled(true);
            }
        });
    }

    void keep_lockout() {
        const auto path = core::pin_lockout_path(app_.config_location());
        if (!path) {
            return;
        }
        std::error_code error;
        if (lockout_ == core::PinLockout{}) {
            std::filesystem::remove(*path, error);
            return;
        }
        std::filesystem::create_directories(path->parent_path(), error);
        if (!core::write_file_atomically(*path, core::write_pin_lockout(lockout_)).ok() &&
            !lockout_kept_badly_) {
            // The lock still holds for this run.
            lockout_kept_badly_ = true;
            report("the operator PIN's count of wrong tries could not be saved");
        }
    }

    void finish(bool granted) {
        std::function<void()> action = std::move(action_);
        action_ = nullptr;
        if (granted) {
            refused_ = nullptr;
        }
        if (dialog_) {
            dialog_->close();
        }
        if (granted && action) {
            action();
        }
    }

    ShellApplication& app_;
    QPointer<QDialog> dialog_;
    QPointer<QLineEdit> field_;
    QPointer<QLabel> status_;
    QPointer<QPushButton> ok_;
    std::function<void()> action_;
    std::function<void()> refused_;
    bool checking_ = false;
    bool pausing_ = false;
    core::PinLockout lockout_;
    bool lockout_kept_badly_ = false;
    QDeadlineTimer lock_{0};
};

// Sits before the main window's own close handling: in kiosk mode with a PIN, the close is
// refused and, once the PIN is right, the shell exits as POS → Exit does (asking the POS page
// first). Nothing but the operator sends a close: SIGTERM and the session's end stop the loop.
class CloseFilter : public QObject {
public:
    CloseFilter(ShellApplication& app, QObject* parent) : QObject(parent), app_(app) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) {
            return false;
        }
        PinGate& gate = PinGate::of(app_);
        if (!gate.source || !in_kiosk_mode(app_) || !gate.source(app_)) {
            return false;
        }
        event->ignore();
        gate.ask([&app = app_] { exit_app(app); }, {});
        return true;
    }

private:
    ShellApplication& app_;
};

}  // namespace

void set_operator_pin_source(ShellApplication& app, PinSource source) {
    PinGate::of(app).source = std::move(source);
}

void with_operator_pin(ShellApplication& app, std::function<void()> action,
                       std::function<void()> refused) {
    PinGate::of(app).ask(std::move(action), std::move(refused));
}

void guard_main_window_close(ShellApplication& app) {
    if (ShellWindow* main = app.find_window(MAIN_LABEL)) {
        main->installEventFilter(new CloseFilter(app, main));
    }
}

bool pin_matches(const QString& pin, const core::PinHash& hash) {
    const QByteArray derived = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, pin.toUtf8(), QByteArray::fromStdString(hash.salt),
        static_cast<int>(hash.iterations), static_cast<quint64>(hash.hash.size()));
    if (derived.size() != static_cast<qsizetype>(hash.hash.size())) {
        return false;
    }
    // Every byte is looked at, whatever the first difference.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < derived.size(); ++i) {
        difference |=
            static_cast<unsigned char>(derived[i] ^ hash.hash[static_cast<std::size_t>(i)]);
    }
    return difference == 0;
}

}  // namespace varnelo::app
