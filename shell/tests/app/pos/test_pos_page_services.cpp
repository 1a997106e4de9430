// What the shell does for a POS page when things go wrong, in this process: a print with no
// printer anywhere, a download with no folder to land in, and the rules that keep a page's
// popup names from growing the window-state file.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

#include "app/assembly.h"
#include "app/pos/popups/popup_windows.h"
#include "app/pos/rules/downloads.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::wait_until;

namespace {

// Turns the requests into one line for the failure message, as file name and numeric state, such
// as "burst-3.csv:2". A request the engine has already destroyed reads as null through its
// QPointer and is listed as "gone" instead of being dereferenced.
QString describe(const QList<QPointer<QWebEngineDownloadRequest>>& downloads) {
    QStringList states;
    for (const auto& d : downloads) {
        states << (d ? QString("%1:%2").arg(d->downloadFileName()).arg(int(d->state())) : "gone");
    }
    return states.join(", ");
}

}  // namespace

// All the tests share one server and one running shell. Qt Test calls the slots in the order they
// are declared, with initTestCase first and cleanupTestCase last, and feeds each test from the
// slot of the same name ending in _data. Every browser test loads its own page into the same main
// window, so windows, saved files and remembered names carry over from one test to the next.
class PosPageServicesTest : public QObject {
    Q_OBJECT

    test::TestHttpServer server_;
    // Owned by this class: created in initTestCase and deleted in cleanupTestCase. It stays null
    // if the setup stops earlier, and deleting null does nothing.
    app::ShellApplication* shell_ = nullptr;

    // Looked up by label on each call. initTestCase checks once that the window exists, and the
    // tests rely on that when they use the result without a null check.
    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }

    // Loads `path` in the main window and waits until the `count` downloads it starts have
    // all ended; `completed` gets how many of them were saved.
    bool downloads_completed(const QString& path, int count, int* completed) {
        // The engine owns the requests, so QPointer is used to notice when one is destroyed during
        // the wait.
        QList<QPointer<QWebEngineDownloadRequest>> requested;
        // Connected before the navigation so that no early request is missed. The lambda writes to
        // the local list by reference, while its context object, the test, lives longer than that
        // list, so the connection has to be cut before this function returns.
        const QMetaObject::Connection spy =
            connect(shell_->profile(), &QWebEngineProfile::downloadRequested, this,
                    [&](QWebEngineDownloadRequest* d) {
                        if (!requested.contains(d)) {
                            requested << d;
                        }
                    });
        // If the navigation fails, the && skips the wait, and the method goes straight to the
        // disconnect and returns false.
        const bool ended = main_window()->navigate(QUrl(server_.url(path))).ok() &&
                           wait_until(
                               [&] {
                                   // Finished covers refused and failed downloads as well as saved
                                   // ones. A destroyed request never counts as finished, so the
                                   // wait then runs into its timeout.
                                   int finished = 0;
                                   for (const auto& d : requested) {
                                       finished += d && d->isFinished() ? 1 : 0;
                                   }
                                   // Both halves are needed. With three expected, one request that
                                   // has already finished must not end the wait, and a fourth
                                   // request makes the size differ, so the wait fails instead of
                                   // hiding it.
                                   return requested.size() == count && finished == count;
                               },
                               60000);
        disconnect(spy);
        if (!ended) {
            qWarning("%s", qPrintable(describe(requested)));
            return false;
        }
        *completed = 0;
        // No null check is needed here, because the wait succeeded only with every pointer set and
        // every request finished. Cancelled or interrupted requests add nothing: three requests
        // with one refused give 2.
        for (const auto& d : requested) {
            *completed += d->state() == QWebEngineDownloadRequest::DownloadCompleted ? 1 : 0;
        }
        return true;
    }

private Q_SLOTS:
    // The order matters: the server must be listening before its address can go into the config
    // file, and that file is written before the shell is created. A failed QVERIFY leaves the
    // method at once, so later steps can count on the earlier ones.
    void initTestCase() {
        QVERIFY(server_.start());
        // This server is the POS Server: its pages are the POS app.
        test::write_config_file("{\"server_url\": \"" + server_.url("").toUtf8() +
                                "\", \"kiosk\": false}");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        const core::Expected<void> built = shell_->build();
        // The message argument may be evaluated even when the check passes, so error() is read
        // only if the build really failed.
        QVERIFY2(built.ok(), built.ok() ? "" : built.error().c_str());
        shell_->start();
        QVERIFY(main_window());
    }

    void cleanupTestCase() {
        delete shell_;
        shell_ = nullptr;
    }

    void print_without_any_printer_tells_the_operator() {
        // The afterprint listener is registered before print() is called. Its fetch turns the
        // browser event into a request that the server counts, which is how the test sees it from
        // outside the page.
        server_.set_page("/print",
                         "<!doctype html><title>Till</title><p>RECEIPT<script>"
                         "addEventListener('afterprint', () => fetch('/afterprint'));"
                         "setTimeout(() => print(), 200);</script>");
        app::ShellWindow* main = main_window();
        QVERIFY(main->navigate(QUrl(server_.url("/print"))).ok());
        // The page still hears that printing is over, and the operator sees why nothing came out.
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/afterprint") >= 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(app::current_notice(main).contains("no printer"), 30000);
        // Looks at every top-level widget of the process, not just the children of the main
        // window. The cast gives null for anything that is not a dialog, and a hidden dialog is
        // accepted.
        for (const QWidget* widget : QApplication::topLevelWidgets()) {
            QVERIFY2(!(qobject_cast<const QDialog*>(widget) && widget->isVisible()),
                     "no dialog in the cashier's way");
        }
    }

    void download_with_no_folder_to_land_in_says_so() {
        // A file where the downloads folder should be: the folder cannot be created.
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Opening for writing fails if a directory already stands at this path, so this test has
        // to run before the ones that save downloads.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        server_.set_page("/download",
                         "<!doctype html><title>Till</title><script>setTimeout(() => {"
                         " const a = document.createElement('a');"
                         " a.href = URL.createObjectURL(new Blob(['x']));"
                         " a.download = 'z-report.csv'; document.body.appendChild(a); a.click();"
                         "}, 200);</script>");
        app::ShellWindow* main = main_window();
        QVERIFY(main->navigate(QUrl(server_.url("/download"))).ok());
        QTRY_VERIFY_WITH_TIMEOUT(app::current_notice(main).startsWith("Download failed"), 60000);
        // The shell must have left the blocking file as it was, not replaced it with a folder.
        QVERIFY(QFileInfo(folder).isFile());
        // Clears the path again so that the later tests can have their downloads folder there.
        QFile::remove(folder);
    }

    // An empty label means that the name is not accepted. The limit is checked from both sides: 64
    // characters give a label, 65 give none. U+202E is the right-to-left override, an invisible
    // character that reorders the text shown after it.
    void popup_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("a name") << "customer-display"
                                << "popup:customer-display";
        QTest::newRow("unnamed") << ""
                                 << "";
        QTest::newRow("longest kept") << QString(64, 'a') << "popup:" + QString(64, 'a');
        QTest::newRow("too long") << QString(65, 'a') << "";
        QTest::newRow("line break") << "a\nb"
                                    << "";
        QTest::newRow("bidi control") << QString("a") + QChar(0x202E) + "b"
                                      << "";
    }

    void popup_names() {
        QFETCH(QString, name);
        QFETCH(QString, label);
        QCOMPARE(app::popup_label_for_name(name), label);
    }

    void remembered_popup_names_are_bounded() {
        // The list starts with two labels that are not popups and must not use up the limit. With
        // them and one popup fewer than the maximum, exactly one place is left: "popup:new" takes
        // it, and "popup:another" is turned down.
        QStringList kept{"main", "settings"};
        for (int i = 0; i < app::MAX_REMEMBERED_POPUPS - 1; ++i) {
            kept << QString("popup:p%1").arg(i);
        }
        QVERIFY(app::may_remember_popup("popup:new", kept));
        kept << "popup:new";
        QVERIFY(!app::may_remember_popup("popup:another", kept));
        // A name already kept goes on being kept.
        QVERIFY(app::may_remember_popup("popup:p3", kept));
        // "main" is in the list but is still refused, because the rule answers for popup labels
        // only.
        QVERIFY(!app::may_remember_popup("main", kept));
    }

    // The first column is the script that opens the dialog. The second says whether the probe
    // timer cancels that dialog after the exit has been asked for, or leaves it alone.
    void page_dialogs_do_not_steer_an_exit_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("operator_cancels");
        QTest::newRow("a confirm the operator cancels") << "confirm('Void the sale?')" << true;
        QTest::newRow("a prompt the operator cancels") << "prompt('Table?', '4')" << true;
        QTest::newRow("an alert nobody closes") << "alert('Printer low on paper')" << false;
    }

    // An exit waits only for the page's leave-page question. A dialog of the page on screen
    // when the exit is asked for neither holds it nor, cancelled, turns it down.
    void page_dialogs_do_not_steer_an_exit() {
        QFETCH(QString, dialog);
        QFETCH(bool, operator_cancels);
        // A path of its own each time: until the new document is there, the old one answers.
        const QByteArray path = "/sale-" + QByteArray::number(qHash(dialog));
        server_.set_page(path, "<!doctype html><title>Sale</title><p>sale in progress");
        app::ShellWindow* main = main_window();
        QVERIFY(main->navigate(QUrl(server_.url(path))).ok());
        QVERIFY(test::wait_for_url(main->current_page(), server_.url(path)));

        // The dialog runs its own loop inside the engine's callback: the exit is asked for, and
        // the dialog answered, from a timer that runs in that loop.
        const auto dialog_on_screen = [&]() -> QDialog* {
            for (QDialog* d : main->view()->findChildren<QDialog*>()) {
                if (d->isVisible()) {
                    return d;
                }
            }
            return nullptr;
        };
        // asked makes sure the exit is requested only once, left is set by the shell's callback,
        // and held records that a dialog was still up more than 12 seconds after the request.
        bool asked = false;
        bool left = false;
        bool held = false;
        QElapsedTimer since;
        QTimer probe;
        probe.setInterval(50);
        // The first tick that finds a dialog asks for the exit. In the cancelling rows the next
        // tick, about 50 ms later, rejects the dialog, so the cancel arrives while the exit is
        // pending. In the alert row nothing touches the dialog until 12 seconds have passed; then
        // held is set and the dialog is closed so that its nested loop ends and the test can go on
        // to fail.
        connect(&probe, &QTimer::timeout, this, [&] {
            QDialog* open = dialog_on_screen();
            if (!asked && open) {
                asked = true;
                since.start();
                main->ask_page_to_leave([&] { left = true; });
            } else if (asked && open && operator_cancels) {
                open->reject();
            } else if (asked && open && since.elapsed() > 12000) {
                held = true;
                open->reject();
            }
        });
        probe.start();
        // The zero timeout lets the injected script return first, and the dialog opens from a
        // later task of the page.
        main->current_page()->runJavaScript("setTimeout(() => { " + dialog + "; }, 0)");
        QTRY_VERIFY_WITH_TIMEOUT(asked, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(left || held, 30000);
        QVERIFY(left);
        // Checked as well as left, because a dialog can outstay the 12 seconds even when the
        // callback has run.
        QVERIFY(!held);
        probe.stop();
    }

    void downloads_only_from_the_pos_app_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("saved");
        QTest::newRow("the POS page") << "pos" << true;
        QTest::newRow("a frame of another origin in the POS page") << "frame" << false;
        QTest::newRow("a popup of another origin") << "popup" << false;
    }

    // Only the POS app's documents download; another origin's frame or popup gets nothing,
    // and the operator is told.
    void downloads_only_from_the_pos_app() {
        QFETCH(QString, from);
        QFETCH(bool, saved);
        // A second server listens at an address of its own, which makes its pages another origin
        // to the browser.
        test::TestHttpServer other;
        QVERIFY(other.start());
        const QByteArray name = "export-" + from.toUtf8() + ".csv";
        // The attachment header turns a plain navigation into a download, and no-store keeps the
        // browser from answering from its cache.
        const QByteArray attachment =
            "Content-Disposition: attachment; filename=" + name + "\r\nCache-Control: no-store\r\n";
        // The target is a path without a host, so the same page downloads from whichever server
        // delivered it. For "frame", the till page comes from server_, its iframe loads /go-frame
        // from other, and /export-frame.csv is then requested from other too.
        const QByteArray go =
            "<!doctype html><title>go</title><script>setTimeout(() => {"
            " location.href = '/" +
            name + "'; }, 100);</script>";
        for (test::TestHttpServer* s : {&server_, &other}) {
            s->set_page("/" + name, "sku,qty\n1,2\n", "text/csv", attachment);
            s->set_page("/go-" + from.toUtf8(), go);
        }
        const QString other_go = other.url("/go-" + from);
        QByteArray body = "<!doctype html><title>Till</title>";
        if (from == "pos") {
            body += go;
        } else if (from == "frame") {
            body += "<iframe src='" + other_go.toUtf8() + "'></iframe>";
        } else {
            body += "<script>window.open('" + other_go.toUtf8() + "');</script>";
        }
        server_.set_page("/till-" + from.toUtf8(), body);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);

        QVERIFY(main_window()->navigate(QUrl(server_.url("/till-" + from))).ok());
        const QString expected = saved ? "Saved to Downloads: " + name : "Download refused";
        QString seen;
        const bool told = wait_until(
            [&] {
                // The notice may appear in the popup instead of the main window, so every window
                // is searched. seen keeps the last notice read, for the failure message.
                for (const QString& label : shell_->window_labels()) {
                    seen = app::current_notice(shell_->find_window(label));
                    if (seen.startsWith(expected)) {
                        return true;
                    }
                }
                return false;
            },
            30000);
        QVERIFY2(told, qPrintable(seen));
        // The file must exist in the one allowed case and be absent in the others. Each row has
        // its own file name, so a file saved by one row cannot satisfy another.
        QCOMPARE(QFileInfo::exists(folder + "/" + name), saved);
        // Closes the popup this row may have opened, so that it does not stay around for the later
        // tests.
        for (const QString& label : shell_->window_labels()) {
            if (label.startsWith("popup")) {
                shell_->find_window(label)->close();
            }
        }
    }

    // Three files of 40 MB at once: the third would pass the minute's bytes and is refused.
    void download_bytes_are_bounded_per_minute() {
        // Each file is 41,943,040 bytes. Two make 83,886,080 and three make 125,829,120, so
        // exactly two are saved only while the limit lies between those sums.
        const QByteArray big(40 * 1024 * 1024, 'x');
        for (int i = 1; i <= 3; ++i) {
            server_.set_page("/big" + QByteArray::number(i) + ".bin", big,
                             "application/octet-stream",
                             "Content-Disposition: attachment; filename=big" +
                                 QByteArray::number(i) + ".bin\r\nCache-Control: no-store\r\n");
        }
        server_.set_page("/big",
                         "<!doctype html><title>Till</title><script>"
                         "for (let i = 1; i <= 3; ++i) setTimeout(() => {"
                         " const a = document.createElement('a'); a.href = '/big' + i + '.bin';"
                         " a.download = ''; document.body.appendChild(a); a.click(); }, 150 * i);"
                         "</script>");
        int completed = 0;
        QVERIFY(downloads_completed("/big", 3, &completed));
        QCOMPARE(completed, 2);
    }

    // A page downloading in a loop gets at most the minute's count; the rest are refused.
    void download_count_is_bounded_per_minute() {
        // Five more than the limit, so there is something to refuse even if nothing else was
        // downloaded in that minute.
        const int burst = app::MAX_DOWNLOADS_PER_MINUTE + 5;
        // Clicks come at 100 ms, 250 ms, 400 ms and so on. A burst of 400 would put the last click
        // at 59,950 ms, so with a much larger limit the burst would no longer fit into one minute.
        server_.set_page("/burst",
                         "<!doctype html><title>Till</title><script>for (let i = 0; i < " +
                             QByteArray::number(burst) +
                             "; ++i) setTimeout(() => { const a = document.createElement('a');"
                             " a.href = URL.createObjectURL(new Blob(['x' + i]));"
                             " a.download = 'burst-' + i + '.csv'; document.body.appendChild(a);"
                             " a.click(); }, 100 + 150 * i);</script>");
        int completed = 0;
        QVERIFY(downloads_completed("/burst", burst, &completed));
        // The check is a range, not an exact number: the same shell has just served the downloads
        // of the tests before this one.
        QVERIFY2(completed <= app::MAX_DOWNLOADS_PER_MINUTE,
                 qPrintable(QString::number(completed)));
        QVERIFY(completed > 0);
    }

    // uses runs from the oldest use to the newest. With b, c, a the name b goes; if b is open, the
    // next oldest, c, goes instead. A name missing from uses counts as older than any listed one,
    // and with every popup open nothing is given up.
    void popup_name_to_give_up_data() {
        QTest::addColumn<QStringList>("uses");
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QString>("evicted");
        const QStringList all{"popup:a", "popup:b", "popup:c"};
        QTest::newRow("used longest ago")
            << QStringList{"popup:b", "popup:c", "popup:a"} << QStringList{} << "popup:b";
        QTest::newRow("not used in this run before any used")
            << QStringList{"popup:a", "popup:c"} << QStringList{} << "popup:b";
        QTest::newRow("an open window keeps its name")
            << QStringList{"popup:b", "popup:c", "popup:a"} << QStringList{"popup:b"} << "popup:c";
        QTest::newRow("all open") << all << all << QString();
    }

    void popup_name_to_give_up() {
        QFETCH(QStringList, uses);
        QFETCH(QStringList, open);
        QFETCH(QString, evicted);
        // "main" and "settings" never appear in uses, yet they are not picked as unused names:
        // only popups can be given up.
        const QStringList kept{"main", "popup:a", "popup:b", "popup:c", "settings"};
        QCOMPARE(app::popup_label_to_evict(kept, uses, open), evicted);
    }

    // A page that went through many names (16 junk ones) still gets its customer display
    // remembered: the name used longest ago gives way, its saved place with it.
    void popup_names_free_up_in_order_of_use() {
        server_.set_page("/till", "<!doctype html><title>Till</title>");
        server_.set_page("/display", "<!doctype html><title>Display</title>");
        app::ShellWindow* main = main_window();
        QVERIFY(main->navigate(QUrl(server_.url("/till"))).ok());
        QVERIFY(test::wait_for_url(main->current_page(), server_.url("/till")));
        // Opens the popup from the page itself and waits until the shell has a window under the
        // matching label. The !! reduces the returned window object to a plain boolean that can be
        // handed back as a script result.
        const auto open_named = [&](const QString& name) {
            test::evaluate_async(main->current_page(), "!!window.open('/display', '" + name + "')");
            return wait_until([&] { return shell_->find_window("popup:" + name) != nullptr; },
                              30000);
        };
        // Fills every place, closing each window before the next opens. Open windows keep their
        // names, so the wait for the window to be gone is what makes a name available for giving
        // up later.
        for (int i = 1; i <= app::MAX_REMEMBERED_POPUPS; ++i) {
            const QString name = QString("junk-%1").arg(i);
            QVERIFY2(open_named(name), qPrintable(name));
            shell_->find_window("popup:" + name)->close();
            QVERIFY(wait_until([&] { return !shell_->find_window("popup:" + name); }, 30000));
        }
        // Shows that a closed popup is still remembered and that nothing was given up so far.
        // Without this, the later check that junk-1 is missing would prove little.
        QVERIFY(shell_->remembered_labels().contains("popup:junk-1"));
        QVERIFY(open_named("customer-display"));
        const QStringList kept = shell_->remembered_labels();
        QVERIFY2(kept.contains("popup:customer-display"), qPrintable(kept.join(", ")));
        QVERIFY2(!kept.contains("popup:junk-1"), qPrintable(kept.join(", ")));
        // Only one name gives way for one new one: junk-2, the next oldest, stays, and the total
        // remains at the maximum.
        QVERIFY(kept.contains("popup:junk-2"));
        QCOMPARE(kept.filter(QRegularExpression("^popup:")).size(), app::MAX_REMEMBERED_POPUPS);
        shell_->find_window("popup:customer-display")->close();
    }
};

// The variable is set before the tests start, so it is already in place when print code in this
// process first looks for a CUPS server.
int main(int argc, char** argv) {
    // No print system to reach: the terminal has no printer at all.
    qputenv("CUPS_SERVER", "/nonexistent/cups.sock");
    return test::run_in_process_tests<PosPageServicesTest>(argc, argv, false);
}

#include "test_pos_page_services.moc"
