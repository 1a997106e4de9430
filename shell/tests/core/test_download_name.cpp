// Names for downloaded files: whatever a server or page suggests stays one plain, portable file
// name in the downloads folder, and an existing file is never replaced.

#include <QtTest>
#include <set>

#include "core/download_name.h"

using namespace varnelo::core;

class DownloadNameTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitized_data() {
        QTest::addColumn<QByteArray>("suggested");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("z-report.csv") << QByteArray("z-report.csv");
        QTest::newRow("unicode kept")
            << QByteArray("Kassenbericht März.pdf") << QByteArray("Kassenbericht März.pdf");
        QTest::newRow("path") << QByteArray("../../etc/passwd") << QByteArray("_.._etc_passwd");
        QTest::newRow("windows path") << QByteArray("..\\a.csv") << QByteArray("_a.csv");
        QTest::newRow("hidden") << QByteArray(".bashrc") << QByteArray("bashrc");
        QTest::newRow("dots and spaces") << QByteArray(" . .x. ") << QByteArray("x");
        QTest::newRow("only dots") << QByteArray("...") << QByteArray(FALLBACK_DOWNLOAD_NAME);
        QTest::newRow("empty") << QByteArray("") << QByteArray(FALLBACK_DOWNLOAD_NAME);
        QTest::newRow("reserved") << QByteArray("a<b>:c|d?e*f\"g") << QByteArray("a_b__c_d_e_f_g");
        QTest::newRow("controls") << QByteArray("a\nb\x7f\tc") << QByteArray("a_b__c");
        QTest::newRow("device name") << QByteArray("con.txt") << QByteArray("_con.txt");
        QTest::newRow("com port") << QByteArray("COM1") << QByteArray("_COM1");
        QTest::newRow("not a device") << QByteArray("console.txt") << QByteArray("console.txt");
        QTest::newRow("invalid utf-8") << QByteArray("a\xff\xc3.csv") << QByteArray("a__.csv");
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf.csv") << QByteArray("__.csv");
        QTest::newRow("right-to-left override") << QByteArray(
                                                       "invoice\xe2\x80\xae"
                                                       "fdp.csv")
                                                << QByteArray("invoicefdp.csv");
        QTest::newRow("every bidi control")
            << QByteArray(
                   "a\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab"
                   "\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8"
                   "\xe2\x81\xa9"
                   "b.pdf")
            << QByteArray("ab.pdf");
        QTest::newRow("only a bidi control")
            << QByteArray("\xe2\x80\xae") << QByteArray(FALLBACK_DOWNLOAD_NAME);
        QTest::newRow("hidden exe behind an override") << QByteArray(
                                                              "invoice\xe2\x80\xae"
                                                              "fdp.exe")
                                                       << QByteArray("invoicefdp.exe.txt");
        QTest::newRow("launcher") << QByteArray("till.desktop") << QByteArray("till.desktop.txt");
        QTest::newRow("program, any case")
            << QByteArray("Setup.EXE") << QByteArray("Setup.EXE.txt");
        QTest::newRow("installer") << QByteArray("update.msi") << QByteArray("update.msi.txt");
        QTest::newRow("batch") << QByteArray("run.bat") << QByteArray("run.bat.txt");
        QTest::newRow("command") << QByteArray("run.cmd") << QByteArray("run.cmd.txt");
        QTest::newRow("shell script") << QByteArray("fix.sh") << QByteArray("fix.sh.txt");
        QTest::newRow("shortcut") << QByteArray("pos.lnk") << QByteArray("pos.lnk.txt");
        QTest::newRow("windows script") << QByteArray("a.js") << QByteArray("a.js.txt");
        QTest::newRow("visual basic") << QByteArray("a.vbs") << QByteArray("a.vbs.txt");
        QTest::newRow("powershell") << QByteArray("a.ps1") << QByteArray("a.ps1.txt");
        QTest::newRow("trailing dot hides nothing")
            << QByteArray("a.exe. ") << QByteArray("a.exe.txt");
        QTest::newRow("compiled help") << QByteArray("help.chm") << QByteArray("help.chm.txt");
        QTest::newRow("disk image") << QByteArray("disk.img") << QByteArray("disk.img.txt");
        QTest::newRow("java web start") << QByteArray("app.jnlp") << QByteArray("app.jnlp.txt");
        QTest::newRow("excel add-in") << QByteArray("addin.xll") << QByteArray("addin.xll.txt");
        QTest::newRow("terminal command") << QByteArray("mac.command")
                                          << QByteArray("mac.command.txt");
        QTest::newRow("zsh script") << QByteArray("script.zsh") << QByteArray("script.zsh.txt");
        QTest::newRow("zero-width space first")
            << QByteArray("\xe2\x80\x8binvoice.pdf") << QByteArray("invoice.pdf");
        QTest::newRow("every character without width")
            << QByteArray("a\xc2\xad\xe1\xa0\x8e\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0"
                          "\xe2\x81\xa1\xe2\x81\xa2\xe2\x81\xa3\xe2\x81\xa4\xef\xbb\xbf"
                          "b.exe")
            << QByteArray("ab.exe.txt");
        QTest::newRow("data stays") << QByteArray("sales.json") << QByteArray("sales.json");
        QTest::newRow("no extension") << QByteArray("exe") << QByteArray("exe");
    }

    void sanitized() {
        QFETCH(QByteArray, suggested);
        QFETCH(QByteArray, expected);
        QCOMPARE(QByteArray::fromStdString(sanitize_download_name(suggested.toStdString())),
                 expected);
    }

    void long_names_keep_their_extension_and_whole_characters() {
        const std::string name =
            sanitize_download_name(std::string(150, 'a') + std::string(100, '\xc3') + ".csv");
        QVERIFY(name.size() <= MAX_DOWNLOAD_NAME_BYTES);
        const std::string euro = sanitize_download_name([] {
            std::string s;
            for (int i = 0; i < 100; ++i) {
                s += "\xe2\x82\xac";  // three bytes each
            }
            return s + ".pdf";
        }());
        QVERIFY(euro.size() <= MAX_DOWNLOAD_NAME_BYTES);
        QVERIFY(euro.ends_with(".pdf"));
        QCOMPARE((euro.size() - 4) % 3, std::size_t(0));
    }

    void never_overwrites() {
        std::set<std::string> taken{"z-report.csv", "z-report (1).csv", "notes", ".env"};
        const auto is_taken = [&](const std::string& n) { return taken.count(n) > 0; };
        QCOMPARE(unique_download_name("new.csv", is_taken), std::string("new.csv"));
        QCOMPARE(unique_download_name("z-report.csv", is_taken), std::string("z-report (2).csv"));
        QCOMPARE(unique_download_name("notes", is_taken), std::string("notes (1)"));
        QCOMPARE(unique_download_name(".env", is_taken), std::string(".env (1)"));
    }
};

QTEST_GUILESS_MAIN(DownloadNameTest)
#include "test_download_name.moc"
