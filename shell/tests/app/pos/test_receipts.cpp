// The ways web POS apps print their receipts, in this process against a real CUPS queue that
// writes PDF files: written into a blank popup, printed from frames, printed twice at once or
// in a loop, and the dialogs a till waits on coming up above its popups.

#include <signal.h>
#include <unistd.h>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>
#include <memory>
#include <utility>

#include "app/assembly.h"
#include "app/pos/receipts/printing.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "pdf_queue.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::wait_until;

namespace {

// A receipt as a shop prints it: an 80 mm roll, its own margins.
QByteArray receipt(const QByteArray& number) {
    return "<!doctype html><html><head><title>Receipt " + number +
           "</title><style>@page { size: 80mm 140mm; margin: 4mm }</style></head><body>"
           "<p>RECEIPT " +
           number + "</p><p>TOTAL 7.00</p></body></html>";
}

// `text` as a JavaScript string literal.
QByteArray js_string(const QByteArray& text) {
    return QJsonDocument(QJsonArray{QString::fromUtf8(text)})
        .toJson(QJsonDocument::Compact)
        .mid(1)
        .chopped(1);
}

QDialog* visible_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Client windows from the bottom up, as the window manager stacks them.
QStringList stacking_order() {
    QStringList ids;
    for (const QString& id : test::run_tool("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"})
                                 .section('#', 1)
                                 .split(',', Qt::SkipEmptyParts)) {
        ids.append(QString::number(id.trimmed().toULongLong(nullptr, 16)));
    }
    return ids;
}

QString plain_text(QWebEnginePage* page) {
    // An answer that comes after the wait lands in state of its own.
    const auto answer = std::make_shared<std::pair<bool, QString>>();
    page->toPlainText([answer](const QString& text) {
        answer->second = text;
        answer->first = true;
    });
    wait_until([&] { return answer->first; }, 10000);
    return answer->second;
}

}  // namespace

class ReceiptsTest : public QObject {
    Q_OBJECT

    test::TestHttpServer server_;
    test::TestHttpServer other_;  // another origin: a payment widget, an ad
    test::PdfQueue queue_;
    app::ShellApplication* shell_ = nullptr;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }

    QStringList popup_labels() const {
        QStringList labels;
        for (const QString& label : shell_->window_labels()) {
            if (label.startsWith("popup")) {
                labels.append(label);
            }
        }
        return labels;
    }

    void show(const QByteArray& path, const QByteArray& page) {
        server_.set_page(path, page);
        QVERIFY(main_window()->navigate(QUrl(server_.url(QString::fromUtf8(path)))).ok());
        QVERIFY(test::wait_for_url(main_window()->current_page(), server_.url(path)));
    }

    // The PDF the queue wrote holding `text`, once there is one.
    QString printed(const QString& text, const QDateTime& since, int timeout_ms = 90000) const {
        QString found;
        wait_until(
            [&] {
                for (const QString& path : test::pdf_files_since(queue_.folder, since)) {
                    if (test::pdf_text(path).contains(text)) {
                        found = path;
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return found;
    }

    int jobs_after(int last_id) const {
        int count = 0;
        for (const int id : test::print_job_ids(queue_.name)) {
            count += id > last_id ? 1 : 0;
        }
        return count;
    }

    int last_job_id() const {
        const QList<int> ids = test::print_job_ids(queue_.name);
        return ids.isEmpty() ? 0 : ids.last();
    }

    // Shows a till page holding `body`, runs `script` in it, and returns the one PDF printed
    // holding `text` (empty when none came out, or more than one job did).
    QString print_and_read(const QByteArray& body, const QByteArray& script, const QString& text) {
        static int pages = 0;
        const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
        const int before = last_job_id();
        show("/till" + QByteArray::number(++pages),
             "<!doctype html><title>Till</title><style>@page { size: 80mm 140mm; margin: 4mm }"
             "</style>" +
                 body + "<script>setTimeout(() => { " + script + " }, 200);</script>");
        const QString pdf = printed(text, since);
        if (pdf.isEmpty()) {
            qWarning("nothing printed holds %s; notice: %s", qPrintable(text),
                     qPrintable(app::current_notice(main_window())));
            return {};
        }
        wait_until([&] { return !app::printing_pending(main_window()->current_page()); }, 30000);
        if (jobs_after(before) != 1) {
            qWarning("%d jobs for one print()", jobs_after(before));
            return {};
        }
        return pdf;
    }

private Q_SLOTS:
    void initTestCase() {
        queue_ = test::pdf_queue();
        if (!queue_.missing.isEmpty()) {
            QSKIP(qPrintable(queue_.missing));
        }
        QVERIFY(server_.start());
        QVERIFY(other_.start());
        // Kiosk mode prints silently to the default queue.
        test::write_config_file("{\"server_url\": \"" + server_.url("").toUtf8() +
                                "\", \"kiosk\": true}");
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        const core::Expected<void> built = shell_->build();
        QVERIFY2(built.ok(), built.ok() ? "" : built.error().c_str());
        shell_->start();
        QVERIFY(main_window());
    }

    void init() {
        // Every case prints within the till's allowance, whatever the cases before it printed.
        app::reset_print_allowance();
    }

    void cleanup() {
        if (!shell_) {
            return;
        }
        for (const QString& label : popup_labels()) {
            if (app::ShellWindow* popup = shell_->find_window(label)) {
                popup->close();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(popup_labels().isEmpty(), 20000);
    }

    void cleanupTestCase() {
        delete shell_;
        shell_ = nullptr;
    }

    void receipt_written_into_a_blank_popup_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("receipt");
        const QByteArray open = "const w = window.open('', '', 'height=600,width=800');";
        QTest::newRow("innerHTML, print, close at once")
            << open + "w.document.body.innerHTML = " + js_string(receipt("11")) +
                   "; w.print(); w.close();"
            << "RECEIPT 11";
        QTest::newRow("write and close the document, print, close at once")
            << open + "w.document.write(" + js_string(receipt("12")) +
                   "); w.document.close(); w.print(); w.close();"
            << "RECEIPT 12";
        QTest::newRow("printed when it has loaded")
            << open + "w.document.write(" + js_string(receipt("13")) +
                   "); w.document.close(); w.onload = () => { w.print(); w.close(); };"
            << "RECEIPT 13";
        QTest::newRow("focused before it prints")
            << open + "w.document.write(" + js_string(receipt("14")) +
                   "); w.document.close(); w.focus(); w.print(); w.close();"
            << "RECEIPT 14";
    }

    void receipt_written_into_a_blank_popup() {
        QFETCH(QByteArray, script);
        QFETCH(QString, receipt);
        const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
        const int before = last_job_id();
        show("/till",
             "<!doctype html><title>Till</title><p>TILL SCREEN ONLY</p><script>"
             "setTimeout(() => { " +
                 script + " }, 200);</script>");
        const QString pdf = printed(receipt, since);
        QVERIFY2(!pdf.isEmpty(), qPrintable("the receipt was printed; notice: " +
                                            app::current_notice(main_window())));
        QVERIFY(!test::pdf_text(pdf).contains("TILL SCREEN ONLY"));
        const QSizeF size = test::pdf_page_size(pdf);
        QVERIFY2(qAbs(size.width() - 226.8) < 2,
                 qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
        // Closed by its page once printed, and printed once.
        QTRY_VERIFY_WITH_TIMEOUT(popup_labels().isEmpty(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(jobs_after(before), 1, 30000);
        QVERIFY(!app::printing_pending(main_window()->current_page()));
        QCOMPARE(jobs_after(before), 1);
    }

    // A browser lays the document out before print() returns, and POS apps tidy up in the
    // very next line: what they do after the call must not reach the paper.
    void receipt_is_the_document_at_the_call_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("receipt");
        QTest::addColumn<QString>("title");
        // What the till shows when nothing is printed: only where the page hides it for print.
        QTest::addColumn<bool>("till_hidden");
        const QByteArray hidden_frame =
            "const f = document.createElement('iframe'); f.style.display = 'none';";
        QTest::newRow("body swapped for the receipt, print, body put back")
            << QByteArray(
                   "const till = document.body.innerHTML;"
                   "document.body.innerHTML = '<p>RECEIPT 41</p>'; print();"
                   "document.body.innerHTML = till;")
            << "RECEIPT 41"
            << "Till" << true;
        QTest::newRow("class toggled on for print and off")
            << QByteArray(
                   "document.body.classList.add('printing'); print();"
                   "document.body.classList.remove('printing');")
            << "RECEIPT 42"
            << "Till" << true;
        QTest::newRow("print area filled and titled, printed, emptied")
            << QByteArray(
                   "document.title = 'Receipt 43'; area.innerHTML = '<p>RECEIPT 43</p>';"
                   "print(); area.innerHTML = ''; document.title = 'Till';")
            << "RECEIPT 43"
            << "Receipt 43" << false;
        QTest::newRow("written into a hidden frame, printed, frame removed")
            << hidden_frame + "document.body.appendChild(f); f.contentDocument.write(" +
                   js_string(receipt("44")) +
                   "); f.contentDocument.close(); f.contentWindow.print(); f.remove();"
            << "RECEIPT 44"
            << "Receipt 44" << true;
        QTest::newRow("srcdoc frame printed when loaded, then removed")
            << hidden_frame + "f.srcdoc = " + js_string(receipt("45")) +
                   "; f.onload = () => { f.contentWindow.print(); f.remove(); };"
                   "document.body.appendChild(f);"
            << "RECEIPT 45"
            << "Receipt 45" << true;
        QTest::newRow("blob: frame printed when loaded, removed, its address revoked")
            << hidden_frame + "const u = URL.createObjectURL(new Blob([" +
                   js_string(receipt("46")) +
                   "], {type: 'text/html'})); f.onload = () => { f.contentWindow.print();"
                   " f.remove(); URL.revokeObjectURL(u); }; f.src = u;"
                   "document.body.appendChild(f);"
            << "RECEIPT 46"
            << "Receipt 46" << true;
        // Older POS code reaches the frame it made by its name, not through its element.
        const auto write = [](const QByteArray& number) {
            return "w.document.write(" + js_string(receipt(number)) +
                   "); w.document.close(); w.focus(); w.print();";
        };
        QTest::newRow("frame added, reached by name through window.frames")
            << hidden_frame + "f.name = 'pf'; document.body.appendChild(f);"
                              "const w = window.frames['pf'];" + write("48")
            << "RECEIPT 48"
            << "Receipt 48" << true;
        QTest::newRow("frame added through innerHTML, reached by its name")
            << QByteArray("area.innerHTML = '<iframe name=pf2 style=\"display:none\"></iframe>';"
                          "const w = window.pf2;") + write("49")
            << "RECEIPT 49"
            << "Receipt 49" << true;
        QTest::newRow("document.execCommand('print')")
            << QByteArray(
                   "document.title = 'Receipt 50'; area.innerHTML = '<p>RECEIPT 50</p>';"
                   "document.execCommand('print'); area.innerHTML = ''; document.title = 'Till';")
            << "RECEIPT 50"
            << "Receipt 50" << false;
        QTest::newRow("print, then on to the next sale")
            << QByteArray(
                   "document.body.innerHTML = '<p>RECEIPT 47</p>'; print();"
                   "location.href = '/next-sale';")
            << "RECEIPT 47"
            << "Till" << true;
    }

    void receipt_is_the_document_at_the_call() {
        QFETCH(QByteArray, script);
        QFETCH(QString, receipt);
        QFETCH(QString, title);
        QFETCH(bool, till_hidden);
        server_.set_page("/next-sale", "<!doctype html><title>Next</title><p>NEXT SALE");
        const QString pdf = print_and_read(
            "<style>.receipt { display: none } body.printing .till { display: none }"
            "body.printing .receipt { display: block }</style>"
            "<div class=till><p>TILL SCREEN ONLY</p></div>"
            "<div class=receipt><p>RECEIPT 42</p></div><div id=area></div>",
            script, receipt);
        QVERIFY(!pdf.isEmpty());
        const QString text = test::pdf_text(pdf);
        QVERIFY2(!text.contains("NEXT SALE"), qPrintable(text));
        QVERIFY2(text.contains("TILL SCREEN ONLY") != till_hidden, qPrintable(text));
        QVERIFY2(QFileInfo(pdf).fileName().startsWith(QString(title).replace(' ', '_')),
                 qPrintable(QFileInfo(pdf).fileName()));
        const QSizeF size = test::pdf_page_size(pdf);
        QVERIFY2(qAbs(size.width() - 226.8) < 2,
                 qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
    }

    // What a document holds outside its markup comes out too, as a browser prints it.
    void copy_keeps_what_the_markup_does_not_hold_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("image");
        QTest::newRow("the pixels of a canvas (a QR code)")
            << QByteArray(
                   "const x = c.getContext('2d'); x.fillRect(0, 0, 120, 60);"
                   "r.textContent = 'CANVAS 51'; print(); x.clearRect(0, 0, 120, 60);")
            << "CANVAS 51" << true;
        QTest::newRow("a rule added through the CSSOM")
            << QByteArray(
                   "s.sheet.insertRule('#r::after { content: \"CSSOM 52\" }'); print();"
                   "s.sheet.deleteRule(0);")
            << "CSSOM 52" << false;
        QTest::newRow("a constructed style sheet")
            << QByteArray(
                   "const sheet = new CSSStyleSheet();"
                   "sheet.replaceSync('#r::after { content: \"ADOPTED 53\" }');"
                   "document.adoptedStyleSheets = [sheet]; print();"
                   "document.adoptedStyleSheets = [];")
            << "ADOPTED 53" << false;
        QTest::newRow("a style sheet turned off through the CSSOM")
            << QByteArray(
                   "s.sheet.insertRule('#r { display: none }'); r.textContent = 'SHEET OFF 58';"
                   "s.sheet.disabled = true; print(); s.sheet.disabled = false;")
            << "SHEET OFF 58" << false;
        QTest::newRow("the value typed into a form field")
            << QByteArray("n.value = 'TYPED 54'; print(); n.value = '';") << "TYPED 54" << false;
        QTest::newRow("a document larger than a data: address holds")
            << QByteArray(
                   "r.textContent = 'LARGE 55'; const big = document.createElement('div');"
                   "big.hidden = true; big.textContent = 'x'.repeat(2600000);"
                   "document.body.appendChild(big); print(); big.remove();")
            << "LARGE 55" << false;
    }

    void copy_keeps_what_the_markup_does_not_hold() {
        QFETCH(QByteArray, script);
        QFETCH(QString, text);
        QFETCH(bool, image);
        const QString pdf = print_and_read(
            "<style id=s></style><p id=r></p><input id=n value=''>"
            "<canvas id=c width=120 height=60></canvas>",
            script, text);
        QVERIFY(!pdf.isEmpty());
        if (image) {
            QVERIFY2(test::pdf_image_count(pdf) >= 1, "the canvas's pixels are in the PDF");
        }
    }

    // One print() is one beforeprint and one afterprint for the page, as in a browser; the
    // shell lays out a copy, which runs none of the page's scripts.
    void page_hears_its_print_once() {
        const int before = last_job_id();
        show("/events",
             "<!doctype html><title>Till</title><p>EVENTS 56</p><script>"
             "window.heard = [];"
             "addEventListener('beforeprint', () => heard.push('before'));"
             "addEventListener('afterprint', () => heard.push('after'));"
             "setTimeout(() => print(), 200);</script>");
        QTRY_COMPARE_WITH_TIMEOUT(jobs_after(before), 1, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::printing_pending(main_window()->current_page()), 30000);
        const QString heard =
            test::evaluate_async(main_window()->current_page(), "heard.join(',')");
        QVERIFY2(heard.contains("\"before,after\""), qPrintable(heard));
    }

    // The shell brings the till's page back when its renderer dies; its receipts are still the
    // document at the call, not what the page left after its tidy-up.
    void receipt_after_the_renderer_died_is_the_document_at_the_call() {
        show("/before-crash", "<!doctype html><title>Till</title><p>TILL");
        const qint64 renderer = main_window()->current_page()->renderProcessPid();
        QVERIFY(renderer > 0);
        QCOMPARE(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(server_.count("/before-crash") >= 2, 30000);
        QVERIFY(test::wait_for_url(main_window()->current_page(), server_.url("/before-crash")));
        const QString pdf = print_and_read("<div id=area>TILL SCREEN ONLY</div>",
                                           "area.textContent = 'RECEIPT AFTER CRASH 57'; print();"
                                           "area.textContent = 'TILL SCREEN ONLY';",
                                           "RECEIPT AFTER CRASH 57");
        QVERIFY(!pdf.isEmpty());
        QVERIFY2(!test::pdf_text(pdf).contains("TILL SCREEN ONLY"),
                 qPrintable(test::pdf_text(pdf)));
    }

    // A customer display the till opened lives through the death of the render process it
    // shares with the till, and prints afterwards: its receipt too is the document at the call.
    void receipt_of_a_window_that_lived_through_its_renderer_death() {
        server_.set_page("/display", "<!doctype html><title>Display</title><p>WELCOME");
        show("/opens-display",
             "<!doctype html><title>Till</title><p>TILL<script>"
             "window.open('/display', 'display', 'width=400,height=300');</script>");
        app::ShellWindow* popup = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((popup = shell_->find_window("popup:display")), 30000);
        QVERIFY(test::wait_for_url(popup->current_page(), server_.url("/display")));
        // The till, brought back too, does not open the display again.
        server_.set_page("/opens-display", "<!doctype html><title>Till</title><p>TILL");
        const qint64 renderer = popup->current_page()->renderProcessPid();
        QVERIFY(renderer > 0);
        // What the display shows once it is back: it prints, and tidies up on the next line.
        server_.set_page("/display",
                         "<!doctype html><title>Display</title><style>@page { size: 80mm 100mm;"
                         " margin: 4mm }</style><div id=area>DISPLAY ONLY</div><script>"
                         "setTimeout(() => { area.textContent = 'RECEIPT FROM DISPLAY 61';"
                         " print(); area.textContent = 'DISPLAY ONLY'; }, 200);</script>");
        const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
        QCOMPARE(::kill(static_cast<pid_t>(renderer), SIGKILL), 0);
        const QString pdf = printed("RECEIPT FROM DISPLAY 61", since);
        QVERIFY2(!pdf.isEmpty(), qPrintable("nothing printed holds the receipt; notice: " +
                                            app::current_notice(popup)));
        QVERIFY2(!test::pdf_text(pdf).contains("DISPLAY ONLY"), qPrintable(test::pdf_text(pdf)));
    }

    // A roll receipt laid out to its edges (margin 0) uses the whole 80 mm, and one with wide
    // margins keeps them: the document's own @page margins, not the engine's defaults.
    void page_margins_are_the_document_own_data() {
        QTest::addColumn<QByteArray>("style");
        QTest::addColumn<double>("margin");  // points, left and right
        QTest::newRow("none") << QByteArray("@page { size: 80mm 100mm; margin: 0 }") << 0.0;
        QTest::newRow("12 mm") << QByteArray("@page { size: 80mm 100mm; margin: 12mm }")
                               << 12 / 25.4 * 72;
        QTest::newRow("for print only, top and bottom apart")
            << QByteArray("@page { size: 80mm 100mm } @media print { @page { margin: 8mm 2mm } }")
            << 2 / 25.4 * 72;
        QTest::newRow("a screen-only rule does not count")
            << QByteArray(
                   "@page { size: 80mm 100mm; margin: 0 }"
                   " @media screen { @page { margin: 12mm } }")
            << 0.0;
    }

    void page_margins_are_the_document_own() {
        QFETCH(QByteArray, style);
        QFETCH(double, margin);
        static int round = 0;
        const QString left = QString("LEFTEDGE%1").arg(++round);
        const QString right = QString("RIGHTEDGE%1").arg(round);
        const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
        show("/margins" + QByteArray::number(round),
             "<!doctype html><title>Margins</title><style>" + style +
                 " html, body, p { margin: 0; padding: 0 }</style><p>" + left.toUtf8() +
                 "</p><p style='text-align: right'>" + right.toUtf8() +
                 "</p><script>setTimeout(() => print(), 200);</script>");
        const QString pdf = printed(left, since);
        QVERIFY(!pdf.isEmpty());
        const QString boxes = test::run_tool("pdftotext", {"-bbox", pdf, "-"});
        const auto box = [&](const QString& word) {
            const QRegularExpression re(
                "<word xMin=\"(-?[\\d.]+)\" yMin=\"-?[\\d.]+\" xMax=\"(-?[\\d.]+)\"[^>]*>" + word +
                "</word>");
            const QRegularExpressionMatch m = re.match(boxes);
            return m.hasMatch() ? QPointF(m.captured(1).toDouble(), m.captured(2).toDouble())
                                : QPointF(-100, -100);
        };
        const double width = test::pdf_page_size(pdf).width();
        const double from_left = box(left).x();
        const double from_right = width - box(right).y();
        QVERIFY2(qAbs(from_left - margin) < 2 && qAbs(from_right - margin) < 2,
                 qPrintable(QString("text %1 pt from the left and %2 pt from the right edge of %3")
                                .arg(from_left)
                                .arg(from_right)
                                .arg(width)));
    }

    void page_without_a_size_of_its_own_goes_on_the_queue_default_medium() {
        // A second queue whose default medium is A5 (148 by 210 mm, 419.5 by 595.3 points).
        const QString queue = "varnelo-test-a5";
        int code = -1;
        test::run_tool("lpadmin",
                       {"-p", queue, "-v", queue_.device, "-E", "-P",
                        "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd", "-o", "PageSize=A5", "-o",
                        "pdftops-renderer-default=pdftocairo"},
                       20000, &code);
        if (code != 0) {
            QSKIP("no second queue can be added here (needs root)");
        }
        const QString terminal = test::config_dir_path() + "/terminal.json";
        QFile file(terminal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"printer\": \"varnelo-test-a5\"}");
        file.close();
        const auto restore = qScopeGuard([&] {
            QFile::remove(terminal);
            test::run_tool("lpadmin", {"-x", queue});
        });
        const QDateTime since = QDateTime::currentDateTime().addSecs(-1);
        show("/plain",
             "<!doctype html><title>Plain</title><p>PLAIN PAGE 21<script>"
             "setTimeout(() => print(), 200);</script>");
        const QString pdf = printed("PLAIN PAGE 21", since);
        QVERIFY2(!pdf.isEmpty(), "the page was printed");
        const QSizeF size = test::pdf_page_size(pdf);
        QVERIFY2(qAbs(size.width() - 419.5) < 2 && qAbs(size.height() - 595.3) < 2,
                 qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
    }

    // Taken by the queue is not printed yet: a stopped queue, or a printer out of paper (a
    // backend of the test's own that says so, as a receipt printer's does), is told to the
    // cashier with the printer's name, and stays on the till's screen until the queue prints
    // again.
    void cashier_learns_when_the_printer_cannot_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("notice");
        QTest::newRow("stopped queue") << queue_.device << true << "varnelo-test-trouble: stopped";
        QTest::newRow("out of paper")
            << "varnelo-test-empty:/" << false << "varnelo-test-trouble: out of paper";
    }

    void cashier_learns_when_the_printer_cannot() {
        QFETCH(QString, device);
        QFETCH(bool, stopped);
        QFETCH(QString, notice);
        if (geteuid() != 0) {
            QSKIP("adding queues and backends needs root");
        }
        const QString queue = "varnelo-test-trouble";
        // In this process's scheduler's own folder: another test process that runs this case
        // at the same time has a backend of this name too, and takes it away when it is done.
        const QString backend = queue_.backends + "/varnelo-test-empty";
        const QString terminal = test::config_dir_path() + "/terminal.json";
        const auto restore = qScopeGuard([&] {
            test::run_tool("cancel", {"-a", queue});
            test::run_tool("lpadmin", {"-x", queue});
            QFile::remove(backend);
            QFile::remove(terminal);
        });
        // A receipt printer with an empty paper roll: it says so and keeps the job, until a
        // new roll is in.
        const auto printer_backend = [&](const QByteArray& run) {
            QFile script(backend);
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(
                "#!/bin/sh\n"
                "if [ $# -eq 0 ]; then echo 'direct varnelo-test-empty \"Unknown\" "
                "\"Test printer\"'; exit 0; fi\n" +
                run);
            script.close();
            QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                          QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                          QFile::ExeOther));
        };
        printer_backend("echo 'STATE: +media-empty-error' >&2\nexit 4\n");
        int code = -1;
        test::run_tool(
            "lpadmin",
            {"-p", queue, "-v", device, "-E", "-P", "/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd"},
            20000, &code);
        QCOMPARE(code, 0);
        if (stopped) {
            test::run_tool("cupsdisable", {queue}, 20000, &code);
            QCOMPARE(code, 0);
        }
        QFile file(terminal);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"printer\": \"" + queue.toUtf8() + "\"}");
        file.close();
        show("/trouble",
             "<!doctype html><title>Till</title><p>RECEIPT 31<script>"
             "setTimeout(() => print(), 200);</script>");
        QTRY_COMPARE_WITH_TIMEOUT(app::lasting_notice(main_window()), notice, 60000);
        // The printer is seen to again: the notice goes, and the cashier hears it once.
        printer_backend("echo 'STATE: -media-empty-error' >&2\ncat > /dev/null\nexit 0\n");
        // The printer says it is empty before its backend ends and stops the queue.
        QTRY_VERIFY_WITH_TIMEOUT(test::run_tool("lpstat", {"-p", queue}).contains("disabled"),
                                 30000);
        test::run_tool("cupsenable", {queue}, 20000, &code);
        QCOMPARE(code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(app::lasting_notice(main_window()), QString(), 30000);
        QCOMPARE(app::current_notice(main_window()), queue + ": printing again");
    }

    // A customer display the till writes into a blank popup and never prints.
    void blank_popup_that_is_written_reaches_the_screen() {
        show("/display",
             "<!doctype html><title>Till</title><script>setTimeout(() => {"
             " const w = window.open('', 'customer-display', 'width=420,height=300');"
             " w.document.title = 'Customer display';"
             " w.document.body.innerHTML = '<h1>TOTAL 9.40</h1>';"
             " setTimeout(() => { w.document.body.innerHTML = '<h1>THANK YOU</h1>'; },"
             " 1500); }, 200);</script>");
        app::ShellWindow* popup = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((popup = shell_->find_window("popup:customer-display")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(popup->windowTitle(), QString("Customer display"), 10000);
        // What the till writes later shows too.
        QTRY_VERIFY_WITH_TIMEOUT(plain_text(popup->current_page()).contains("THANK YOU"), 30000);
        QVERIFY(main_window()->isVisible());
    }

    void print_of_a_frame_of_another_origin_is_refused_data() {
        QTest::addColumn<QByteArray>("widget");
        QTest::addColumn<QByteArray>("till");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("jobs");
        const QByteArray pays = "<!doctype html><p>PAY HERE<script>setTimeout(() => print(), 300);"
                                "</script>";
        QTest::newRow("a payment frame") << pays << QByteArray() << "127.0.0.1" << 0;
        QTest::newRow("a payment frame of another site") << pays << QByteArray() << "localhost" << 0;
        // The till's own receipt frame, written and never printed, is not who called.
        const QByteArray receipt_frame =
            "<iframe id=r></iframe><script>const d = document.getElementById('r')"
            ".contentDocument; d.open(); d.write('<p>RECEIPT FRAME 17'); d.close();</script>";
        QTest::newRow("beside a receipt frame the till wrote")
            << pays << receipt_frame << "127.0.0.1" << 0;
        // An ad that answers the till's print with one of its own: the till's one receipt.
        const QByteArray echo = "<!doctype html><p>AD<script>addEventListener('beforeprint', "
                                "() => print());</script>";
        const QByteArray till_prints =
            "<script>addEventListener('load', () => setTimeout(() => print(), 500));</script>";
        QTest::newRow("an ad answering the till's print")
            << echo << till_prints << "127.0.0.1" << 1;
        QTest::newRow("an ad of another site answering the till's print")
            << echo << till_prints << "localhost" << 1;
        // The till's print has long been answered when the ad's comes.
        const QByteArray later = "<!doctype html><p>AD<script>addEventListener('load', () => "
                                 "setTimeout(() => print(), 4000));</script>";
        QTest::newRow("an ad printing after the till's print")
            << later << till_prints << "127.0.0.1" << 1;
    }

    void print_of_a_frame_of_another_origin_is_refused() {
        QFETCH(QByteArray, widget);
        QFETCH(QByteArray, till);
        QFETCH(QString, host);
        QFETCH(int, jobs);
        static int cases = 0;
        const QByteArray path = "/widget" + QByteArray::number(++cases);
        other_.set_page(path, widget);
        QUrl frame = other_.url(QString::fromUtf8(path));
        frame.setHost(host);
        // The last case's refusal must be gone before this one's is looked for.
        QTRY_VERIFY_WITH_TIMEOUT(app::current_notice(main_window()).isEmpty(), 30000);
        const int before = last_job_id();
        show("/checkout" + QByteArray::number(cases),
             "<!doctype html><title>Till</title><p>CUSTOMER JANE DOE CARD 4242</p>"
             "<iframe src='" +
                 frame.toString().toUtf8() + "'></iframe>" + till);
        QTRY_VERIFY2_WITH_TIMEOUT(app::current_notice(main_window()).contains("another site"),
                                  qPrintable("notice: " + app::current_notice(main_window())),
                                  60000);
        QTRY_VERIFY_WITH_TIMEOUT(jobs_after(before) >= jobs, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::printing_pending(main_window()->current_page()), 30000);
        QCOMPARE(jobs_after(before), jobs);
    }

    void two_prints_both_come_out_data() {
        QTest::addColumn<QByteArray>("prints");
        QTest::newRow("in one go") << QByteArray("print(); print();");
        // Qt 6.8's engine drops, or stalls on, a print() made while the page is laid out.
        QTest::newRow("the second while the first is laid out")
            << QByteArray("print(); setTimeout(print, 5);");
        // Two taps on Print, as a cashier makes them.
        QTest::newRow("0.15 s apart") << QByteArray("print(); setTimeout(print, 150);");
    }

    void two_prints_both_come_out() {
        QFETCH(QByteArray, prints);
        const int before = last_job_id();
        // A page of its own per case: the last case's page may still be on screen.
        static int cases = 0;
        show("/twice" + QByteArray::number(++cases),
             "<!doctype html><title>Till</title><p>RECEIPT TWICE</p><script>"
             "setTimeout(() => { " +
                 prints + " }, 200);</script>");
        QTRY_COMPARE_WITH_TIMEOUT(jobs_after(before), 2, 90000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::printing_pending(main_window()->current_page()), 30000);
        QCOMPARE(jobs_after(before), 2);
    }

    void printing_in_a_loop_is_bounded() {
        const int before = last_job_id();
        show("/loop",
             "<!doctype html><title>Till</title><p>LOOP</p><script>"
             "setTimeout(() => { for (let i = 0; i < 100; ++i) print(); }, 200);"
             "</script>");
        QTRY_VERIFY_WITH_TIMEOUT(app::current_notice(main_window()).contains("too often"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::printing_pending(main_window()->current_page()), 90000);
        const int jobs = jobs_after(before);
        QVERIFY2(jobs >= 1 && jobs <= 20, qPrintable(QString::number(jobs)));
    }

    // A customer display stays above the till; a question of the till's page must come up
    // above it, or the cashier sees nothing and the till takes no clicks.
    void page_dialogs_come_up_above_the_popups() {
        other_.set_page("/screen", "<!doctype html><title>Customer screen</title><p>WELCOME");
        show("/ask",
             "<!doctype html><title>Till</title><script>"
             "window.open('" +
                 other_.url("/screen").toUtf8() +
                 "', 'customer-screen', 'width=420,height=300');"
                 "</script>");
        app::ShellWindow* popup = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((popup = shell_->find_window("popup:customer-screen")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(popup->isVisible(), 10000);
        // The till in kiosk mode: fullscreen. A window manager busy with the last case's
        // windows may miss a request; it is made again until it shows.
        const auto fullscreen = [&] {
            return test::run_tool("xprop",
                                  {"-id", QString::number(main_window()->winId()), "_NET_WM_STATE"})
                .contains("FULLSCREEN");
        };
        const auto windowed = qScopeGuard([&] { main_window()->set_fullscreen(false); });
        main_window()->set_fullscreen(true);
        for (int tries = 0; tries < 5 && !wait_until(fullscreen, 4000); ++tries) {
            main_window()->set_fullscreen(false);
            main_window()->set_fullscreen(true);
        }
        QVERIFY(fullscreen());
        // The cashier taps the fullscreen till: it takes the focus, and the customer display
        // stays above it (a window manager lifts a focused fullscreen window above windows
        // that only ask to stay on top).
        const QString till = QString::number(main_window()->winId());
        const QString display = QString::number(popup->winId());
        const QRect screen = main_window()->geometry();
        const QPoint tap = popup->frameGeometry().right() < screen.right() - 20
                               ? QPoint(screen.right() - 10, screen.center().y())
                               : QPoint(screen.left() + 10, screen.bottom() - 10);
        test::run_tool("xdotool", {"mousemove", QString::number(tap.x()), QString::number(tap.y()),
                                   "click", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == main_window(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(stacking_order().indexOf(display) > stacking_order().indexOf(till),
                                 10000);
        // The page's alert runs its own event loop until it is answered: what it looks like is
        // read from inside that loop, and then it is answered.
        struct Seen {
            bool on_top = false;
            bool focused = false;
            bool above_popup = false;
            bool answered = false;
            QString top;
        } seen;
        QElapsedTimer since_shown;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            QDialog* dialog = visible_dialog();
            if (!dialog || seen.answered) {
                return;
            }
            if (!since_shown.isValid()) {
                since_shown.start();
            }
            const QStringList order = stacking_order();
            seen.on_top = dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            seen.focused = QApplication::activeWindow() == dialog;
            // Client windows are stacked bottom up; the topmost must be the question.
            const QString top =
                test::run_tool("xprop", {"-id", order.value(order.size() - 1), "WM_NAME"});
            seen.above_popup = top.contains(dialog->windowTitle());
            seen.top = top;
            if ((seen.on_top && seen.focused && seen.above_popup) ||
                since_shown.elapsed() > 15000) {
                seen.answered = true;
                dialog->accept();
            }
        });
        probe.start(100);
        main_window()->current_page()->runJavaScript("setTimeout(() => alert('CHECK ID'), 100)");
        QTRY_VERIFY_WITH_TIMEOUT(seen.answered, 60000);
        QVERIFY(seen.on_top);
        QVERIFY2(seen.focused, "the question has the focus");
        QVERIFY2(seen.above_popup,
                 qPrintable("the question is above the customer display, not " + seen.top));
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<ReceiptsTest>(argc, argv, false);
}

#include "test_receipts.moc"
