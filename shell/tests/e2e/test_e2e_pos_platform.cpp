// What a web POS does beyond drawing its page, done to the real binary: receipts printed on a
// real CUPS queue that writes PDF files, windows the page opens, files it downloads.

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "pdf_queue.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo::test;

namespace {

// Builds the settings file's JSON by hand. The address goes in without escaping, so it must hold
// no quote or backslash, and kiosk has to be the bare word true or false, not a quoted string.
QByteArray saved_address(const TestHttpServer& server, bool kiosk) {
    return "{\"server_url\": \"" + server.url("").toUtf8() +
           "\", \"kiosk\": " + (kiosk ? "true" : "false") + "}";
}

// A till whose page opens a 400×260 customer display (under `name`, if any) shortly after it
// loads.
void serve_till_opening_a_display(TestHttpServer& server, const QByteArray& name) {
    // The name lands inside a single-quoted script string, so it must contain no quote or
    // backslash. An empty name opens an unnamed window.
    server.set_page("/",
                    "<!doctype html><title>Till</title><script>"
                    "setTimeout(() => window.open('/display', '" +
                        name + "', 'width=400,height=260'), 300);</script>");
    // The tests tell the popup from the till by this title, so it has to match the text they wait
    // for.
    server.set_page("/display", "<!doctype html><title>Customer display</title><p>Welcome");
}

// "x,y wxh" of a window's frame, for failure messages.
QString frame_text(const QString& window) {
    const QRect frame = x11::frame_geometry(window);
    return QString("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(
        frame.height());
}

// A receipt as a shop prints it: an 80 mm roll, its own margins.
const QByteArray RECEIPT =
    "<!doctype html><html><head><title>Receipt 0042</title><style>"
    "@page { size: 80mm 140mm; margin: 4mm } body { font: 11pt sans-serif }"
    "</style></head><body><p>RECEIPT 0042</p><p>2 x COFFEE 7.00</p><p>TOTAL 7.00</p>"
    "</body></html>";

// Every visible window of the process.
QStringList visible_windows(qint64 pid) {
    // xdotool prints one decimal window id per line. Dropping empty parts removes the piece after
    // the last newline, and turns no output at all into an empty list rather than a list with one
    // empty id.
    return run_tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split('\n', Qt::SkipEmptyParts);
}

// Ends a run the way an operator closes the window and expects exit code 0. A failing check
// returns from this helper only, not from the test that called it, so it belongs at the end of a
// shell's life.
void close_shell(ShellProcess& shell, const QString& main) {
    // With -i the argument is taken as a window id, not a title. With -c the window is asked to
    // close and the process is not killed, so the shell goes through its own shutdown.
    run_tool("wmctrl", {"-i", "-c", main});
    const int code = shell.wait_for_exit();
    QVERIFY2(code == 0,
             qPrintable(QString("exit %1, running: %2; %3")
                            .arg(code)
                            .arg(shell.running())
                            .arg(QString::fromUtf8(shell.standard_error().right(2000)))));
}

}  // namespace

// Each test sets its pages and writes its settings before it starts the shell, because the shell
// reads both as it comes up. The shell is declared after the home and the server, so it is
// destroyed before them, even when a failed check leaves the test early.
class PosPlatformTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the test of the same name without "_data" and runs that test once
    // per row. The rows differ in which document calls print(): the top page, a frame inside it,
    // or a window it opened.
    void receipt_prints_silently_in_kiosk_mode_data() {
        QTest::addColumn<QByteArray>("page");
        // The page reports afterprint through the server, as a POS app marks a sale printed.
        const QByteArray report = "const report = () => fetch('/afterprint');";
        // replace() changes its object in place, so it works on a copy of the constant. The
        // listener is added at once and print() comes 300 ms later, so no afterprint is missed.
        QTest::newRow("the page itself") << QByteArray(RECEIPT).replace(
            "</body>", "<script>" + report +
                           "addEventListener('afterprint', report);"
                           "setTimeout(() => print(), 300);</script></body>");
        // The receipt becomes a script string by way of a one-element JSON array: ["a"] loses its
        // first and last character and leaves "a", quotes and escapes included. JSON leaves a
        // closing script tag as it is, so the receipt must not contain one. The listener is added
        // after the writing because document.open() removes the listeners already on that window.
        // The till's own text marks the wrong document if it turns up in the print.
        QTest::newRow("a hidden frame it writes the receipt into")
            << "<!doctype html><title>Till</title><p>TILL SCREEN ONLY</p>"
               "<iframe id=slip style='display:none'></iframe><script>" +
                   report +
                   "setTimeout(() => { const d = slip.contentDocument; d.open();"
                   "d.write(" +
                   QJsonDocument(QJsonArray{QString::fromUtf8(RECEIPT)})
                       .toJson(QJsonDocument::Compact)
                       .mid(1)
                       .chopped(1) +
                   "); d.close(); slip.contentWindow.addEventListener('afterprint', report);"
                   "slip.contentWindow.print(); }, 300);</script>";
        // An empty address gives a blank popup of the till's own origin, so the till may write
        // into it. The popup closes right after print() is called, so the job has to survive its
        // window. report belongs to the till page, so its request is sent from there and does not
        // depend on the popup staying open.
        QTest::newRow("a popup that prints itself and closes")
            << "<!doctype html><title>Till</title><p>TILL SCREEN ONLY</p><script>" + report +
                   "setTimeout(() => { const w = window.open('', 'slip', 'width=320,height=480');"
                   "w.document.write(" +
                   QJsonDocument(QJsonArray{QString::fromUtf8(RECEIPT)})
                       .toJson(QJsonDocument::Compact)
                       .mid(1)
                       .chopped(1) +
                   "); w.document.close(); w.addEventListener('afterprint', report);"
                   "w.print(); w.close(); }, 300);</script>";
    }

    void receipt_prints_silently_in_kiosk_mode() {
        QFETCH(QByteArray, page);
        const PdfQueue queue = pdf_queue();
        // Without a usable queue the row is skipped with the reason, not failed.
        if (!queue.missing.isEmpty()) {
            QSKIP(qPrintable(queue.missing));
        }
        // One second is taken off so that a file time cut to whole seconds still counts: a start
        // at 10:00:05.7 becomes 10:00:04.7, and a file stamped 10:00:05 is later than that.
        const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
        // A number of the row's own: cups-pdf names the file after the title and the rows
        // follow each other within the second allowed above, so a receipt of the same number
        // would find the last row's file and close this shell while it is still printing.
        static int rows = 0;
        // The counter is static, so it carries over from row to row: 4201, 4202, 4203.
        const QByteArray number = QByteArray::number(4200 + ++rows);
        // The title and the body spell the word differently and replace() is case-sensitive, so
        // both need their own call. This also reaches the receipts embedded as JSON strings, since
        // this text has nothing that JSON would escape.
        page.replace("Receipt 0042", "Receipt " + number)
            .replace("RECEIPT 0042", "RECEIPT " + number);

        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", page);
        home.write_config(saved_address(server, true));
        ShellProcess shell(home);
        QVERIFY(shell.start());

        QString printed;
        // The receipt is recognised by the text inside the PDF, not by the file name. A file
        // without the number yet is simply read again on the next round.
        QVERIFY2(wait_until(
                     [&] {
                         for (const QString& path : pdf_files_since(queue.folder, started)) {
                             if (pdf_text(path).contains("RECEIPT " + number)) {
                                 printed = path;
                                 return true;
                             }
                         }
                         return false;
                     },
                     90000),
                 shell.standard_error().right(2000).constData());
        const QString text = pdf_text(printed);
        QVERIFY2(text.contains("TOTAL 7.00") && text.contains("2 x COFFEE 7.00"), qPrintable(text));
        QVERIFY2(!text.contains("TILL SCREEN ONLY"),
                 "the document that called print(), not the page");
        // 80 mm by 140 mm is 226.8 by 396.9 points.
        const QSizeF size = pdf_page_size(printed);
        // 80 / 25.4 × 72 = 226.8 and 140 / 25.4 × 72 = 396.9. The margin of 2 points, about 0.7
        // mm, allows for rounding but not for another paper: A4 is 595 by 842.
        QVERIFY2(qAbs(size.width() - 226.8) < 2 && qAbs(size.height() - 396.9) < 2,
                 qPrintable(QString("%1 x %2").arg(size.width()).arg(size.height())));
        // Laying the page out for print fires afterprint again in the page, as in a browser.
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/afterprint") >= 1, 20000);
        // No print dialog, no leftover popup: the kiosk window is all there is.
        QTRY_COMPARE_WITH_TIMEOUT(visible_windows(shell.pid()).size(), 1, 60000);
        // value(0) gives an empty id if the window has gone in the meantime, where indexing an
        // empty list would be invalid.
        close_shell(shell, visible_windows(shell.pid()).value(0));
    }

    void popup_opens_above_without_the_bridge_and_closes_itself() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/",
                        "<!doctype html><title>Till</title><script>"
                        "setTimeout(() => window.open('/display', 'customer-display',"
                        " 'width=420,height=300'), 300);</script>");
        // The popup reports what it can reach, tries the built-in origin, then closes itself
        // when the test says so.
        server.set_page("/display",
                        "<!doctype html><title>Customer display</title><p>Welcome<script>"
                        "fetch('/report?varnelo=' + typeof window.varnelo + '&qt=' + typeof qt"
                        " + '&opener=' + (window.opener !== null));"
                        "setTimeout(() => { location.href = 'varnelo://localhost/index.html'; },"
                        " 200);"
                        "setTimeout(() => fetch('/still-here?' + location.protocol), 1500);"
                        "setInterval(() => fetch('/may-close').then(r => r.text())"
                        ".then(t => { if (t === 'yes') window.close(); }), 300);"
                        "</script>");
        // The popup asks for this page every 300 ms and compares the whole reply with "yes", so
        // the text must carry no newline. It has to exist before the shell loads the popup.
        server.set_page("/may-close", "no", "text/plain");
        home.write_config(saved_address(server, false));
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QVERIFY(!main.isEmpty());
        const QString popup = shell.wait_for_window("Customer display", 60000);
        QVERIFY2(!popup.isEmpty(), shell.standard_error().right(2000).constData());
        QVERIFY(popup != main);

        QTRY_VERIFY_WITH_TIMEOUT(x11::has_state(popup, "_NET_WM_STATE_ABOVE"), 20000);
        QVERIFY(x11::is_decorated(popup));
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(popup).size(), QSize(420, 300), 20000);
        // The whole query string is part of the match, so one count proves all three values
        // together. typeof gives "undefined" for a name that does not exist instead of throwing.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.count("/report?varnelo=undefined&qt=undefined&opener=true") == 1, 20000);
        // This request leaves 1500 ms after loading, well after the attempt to navigate at 200 ms.
        // Had the popup left its page, the timer would have gone with it, so the request arriving
        // with "http:" shows that it stayed.
        QTRY_VERIFY_WITH_TIMEOUT(server.count("/still-here?http:") == 1, 20000);

        // Only now may the popup close: an earlier "yes" could end it before its 1500 ms report.
        server.set_page("/may-close", "yes", "text/plain");
        QTRY_VERIFY_WITH_TIMEOUT(shell.find_window("Customer display").isEmpty(), 20000);
        QVERIFY(shell.running());
        QCOMPARE(visible_windows(shell.pid()), QStringList{main});
        close_shell(shell, main);
    }

    void named_popup_opens_where_it_was_left() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        serve_till_opening_a_display(server, "customer-display");
        home.write_config(saved_address(server, false));

        // Declared outside the block because the second run is compared with it.
        QRect placed;
        {
            // The block ends the first shell before the geometry file is read and before a second
            // one starts on the same home.
            ShellProcess shell(home);
            QVERIFY(shell.start());
            const QString main = shell.wait_for_window("Varnelo");
            const QString popup = shell.wait_for_window("Customer display", 60000);
            QVERIFY(!popup.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(popup).size(), QSize(400, 260), 20000);
            const QPoint opened_at = x11::geometry(popup).topLeft();
            // As the operator would: drag it elsewhere and make it larger.
            run_tool("xdotool", {"windowsize", popup, "500", "330"});
            run_tool("xdotool", {"windowmove", popup, "612", "345"});
            // The size must be exact, but for the place it is enough that it changed: a window
            // manager may shift the requested 612,345 by the frame's borders.
            QTRY_VERIFY_WITH_TIMEOUT(x11::geometry(popup).size() == QSize(500, 330) &&
                                         x11::geometry(popup).topLeft() != opened_at,
                                     20000);
            placed = x11::geometry(popup);
            close_shell(shell, main);
        }
        // The entry's key is "popup:" followed by the name given to window.open(). A missing file
        // or entry yields an empty object, whose numbers read as 0 and fail the checks below.
        const QJsonObject saved = QJsonDocument::fromJson(home.read_file(home.geometry_file()))
                                      .object()
                                      .value("popup:customer-display")
                                      .toObject();
        QCOMPARE(saved.value("width").toInt(), 500);
        QCOMPARE(saved.value("height").toInt(), 330);

        // The page asks for 400×260 again, so a popup of 500×330 can only have its size from the
        // file.
        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        const QString popup = shell.wait_for_window("Customer display", 60000);
        QVERIFY(!popup.isEmpty());
        // Where the operator left it, as the file recorded it when the last run ended.
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(popup).size(), QSize(500, 330), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(x11::frame_geometry(popup).topLeft(),
                                  QPoint(saved.value("x").toInt(), saved.value("y").toInt()),
                                  20000);
        // One point is the frame's corner and the other the content's, so they differ by border
        // and title bar. With a 1 px border and a 30 px title bar the distance is 31, within the
        // 80 allowed.
        QVERIFY2((x11::frame_geometry(popup).topLeft() - placed.topLeft()).manhattanLength() < 80,
                 "the recorded place is the one the popup was dragged to");
        close_shell(shell, main);
    }

    // A popup kept at a place whose title bar is off every screen (another monitor layout, a
    // drag too far) would come back with no way to move it: it opens where the page asks.
    void popup_kept_out_of_reach_opens_on_the_screen() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        serve_till_opening_a_display(server, "customer-display");
        home.write_config(saved_address(server, false));
        // 800 wide at x -795 and 600 high at y -595 leaves a 5×5 corner on a screen that starts at
        // 0,0. The window still touches the screen while its title bar is above it, so testing for
        // mere overlap would accept this place.
        home.write_file(home.geometry_file(), R"({
  "popup:customer-display": {
    "width": 800, "height": 600, "x": -795, "y": -595, "prev_x": 0, "prev_y": 0,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false
  }
})");

        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        const QString popup = shell.wait_for_window("Customer display", 60000);
        QVERIFY(!popup.isEmpty());
        // The size the page asked for, not the kept 800×600: the kept size is dropped together
        // with the kept place.
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(popup).size(), QSize(400, 260), 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            x11::frame_geometry(popup).top() >= 0 && x11::frame_geometry(popup).left() >= 0,
            qPrintable("frame " + frame_text(popup)), 20000);
        close_shell(shell, main);
    }

    // Windowed, the window manager would centre a popup over its till, on the till's buttons.
    void popup_of_a_windowed_till_opens_beside_it() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        serve_till_opening_a_display(server, "");
        home.write_config(saved_address(server, false));
        // The till covers x from 20 to about 920, which leaves some 1000 px to its right on a 1920
        // px screen, enough for a popup 400 px wide.
        home.write_file(home.geometry_file(), R"({
  "main": {
    "width": 900, "height": 700, "x": 20, "y": 40, "prev_x": 20, "prev_y": 40,
    "maximized": false, "visible": true, "decorated": true, "fullscreen": false
  }
})");

        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        const QString popup = shell.wait_for_window("Customer display", 60000);
        QVERIFY(!popup.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(x11::geometry(popup).size(), QSize(400, 260), 20000);
        // The test display is taken to be 1920×1080 with its corner at 0,0.
        const QRect screen(0, 0, 1920, 1080);
        // Both frames are read anew on every call, since the window manager may still be moving
        // them. Frames include title bars, and two that merely touch do not count as overlapping.
        const auto beside = [&] {
            const QRect till = x11::frame_geometry(main);
            const QRect shown = x11::frame_geometry(popup);
            return !shown.intersects(till) && screen.contains(shown);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            beside(), qPrintable("till " + frame_text(main) + ", popup " + frame_text(popup)),
            20000);
        close_shell(shell, main);
    }

    void downloads_land_in_the_folder_without_overwriting() {
        ShellHome home;
        TestHttpServer server;
        QVERIFY(server.start());
        // Two downloads by different routes: a blob saved through a link with a download name,
        // then, 1500 ms later, a navigation to a reply sent as an attachment.
        server.set_page("/",
                        "<!doctype html><title>Till</title><script>"
                        "setTimeout(() => {"
                        " const blob = new Blob(['day;total\\n2026-12-15;99.50\\n'],"
                        "  {type: 'text/csv'});"
                        " const a = document.createElement('a');"
                        " a.href = URL.createObjectURL(blob); a.download = 'z-report.csv';"
                        " document.body.appendChild(a); a.click();"
                        " setTimeout(() => { location.href = '/export'; }, 1500);"
                        "}, 300);</script>");
        // The suggested name tries to climb out of the folder and to make a hidden file; the
        // checks at the end cover each of these.
        server.set_page("/export", "sku;qty\nA1;3\n", "text/csv",
                        "Content-Disposition: attachment; filename=\"../.export.csv\"\r\n");
        home.write_config(saved_address(server, false));
        const QString folder = home.home() + "/Downloads";
        // The name the page will ask for is already taken, so the download has to go to "z-report
        // (1).csv".
        home.write_file(folder + "/z-report.csv", "kept");

        ShellProcess shell(home);
        QVERIFY(shell.start());
        const QString main = shell.wait_for_window("Varnelo");
        QTRY_VERIFY_WITH_TIMEOUT(
            home.read_file(folder + "/z-report (1).csv") == "day;total\n2026-12-15;99.50\n", 60000);
        // Checked after the new file is complete, when an overwrite would already have happened.
        QCOMPARE(home.read_file(folder + "/z-report.csv"), QByteArray("kept"));
        QString exported;
        QVERIFY(wait_until(
            [&] {
                // The engine writes into "<name>.download" first, then renames it.
                for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
                    // The file is found by its content because its final name is for the shell to
                    // choose. Hidden files are listed too, so a name with a leading dot is found
                    // and then reported by the check below, not lost in a timeout.
                    if (!name.endsWith(".download") &&
                        home.read_file(folder + "/" + name) == "sku;qty\nA1;3\n") {
                        exported = name;
                        return true;
                    }
                }
                return false;
            },
            60000));
        QVERIFY2(!exported.startsWith('.') && exported.endsWith(".csv"), qPrintable(exported));
        // "../" from the download folder leads to the home folder, so a file that followed the
        // suggested path would show up here, hidden or not.
        QCOMPARE(QDir(home.home()).entryList({"*.csv"}, QDir::Files | QDir::Hidden), QStringList());
        // The till stays on its page.
        QCOMPARE(shell.find_window("Varnelo"), main);
        close_shell(shell, main);
    }
};

// The test class is defined in this source file, so its generated meta-object code is included
// after it.
QTEST_MAIN(PosPlatformTest)
#include "test_e2e_pos_platform.moc"
