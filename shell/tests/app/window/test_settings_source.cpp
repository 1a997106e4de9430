// The settings every rule asks: an edit applies at the very next question however it is made,
// a file is read again only once it changed, and a broken file is told once.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/window/settings_source.h"

using namespace varnelo;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray config(const char* server) {
    return QByteArray("{\"server_url\": \"") + server + "\", \"kiosk\": false}";
}

}  // namespace

class SettingsSourceTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QTemporaryDir machine_;
    QStringList reports_;
    std::unique_ptr<app::SettingsSource> source_;

    QString config_path() const { return home_.filePath("varnelo/config.json"); }
    QString user_terminal() const { return home_.filePath("varnelo/terminal.json"); }
    QString machine_terminal() const { return machine_.filePath("varnelo/terminal.json"); }

    std::string server() const { return source_->current()->config.server_url; }

private Q_SLOTS:
    void init() {
        QVERIFY(home_.isValid() && machine_.isValid());
        QFile::remove(config_path());
        QFile::remove(user_terminal());
        QFile::remove(machine_terminal());
        reports_.clear();
        source_ = std::make_unique<app::SettingsSource>(
            [this] {
                return core::ConfigLocation{std::filesystem::path(home_.path().toStdString()),
                                            "varnelo"};
            },
            [this] {
                return std::vector<std::filesystem::path>{user_terminal().toStdString(),
                                                          machine_terminal().toStdString()};
            },
            [this](const std::string& line) { reports_.append(QString::fromStdString(line)); });
    }

    // However the operator or an administrator changes a file, the next question sees it:
    // written in place at the same length (within one step of the file system's clock),
    // replaced by a rename, removed.
    void edits_apply_at_the_next_question() {
        write(config_path(), config("http://till-a:8000"));
        QCOMPARE(server(), std::string("http://till-a:8000"));
        write(config_path(), config("http://till-b:8000"));
        QCOMPARE(server(), std::string("http://till-b:8000"));

        const QString fresh = config_path() + ".new";
        write(fresh, config("http://till-c:8000"));
        QVERIFY(QFile::remove(config_path()));
        QVERIFY(QFile::rename(fresh, config_path()));
        QCOMPARE(server(), std::string("http://till-c:8000"));

        QVERIFY(QFile::remove(config_path()));
        QCOMPARE(server(), std::string());

        QVERIFY(!source_->current()->terminal.grants(core::Grant::camera));
        write(machine_terminal(), R"({"grant": ["camera"]})");
        QVERIFY(source_->current()->terminal.grants(core::Grant::camera));
    }

    // A rule asks on every request: the answer is the same reading until a file changes, and a
    // broken file is told once, not once per request nor because another file changed.
    void files_are_read_again_only_when_they_change() {
        write(config_path(), config("http://till-a:8000"));
        write(user_terminal(), "{\"grant\": ");
        QCOMPARE(server(), std::string("http://till-a:8000"));
        QCOMPARE(reports_.size(), 1);
        QVERIFY(reports_.first().contains(user_terminal()));
        // Once the files' stamps are old enough to tell a change, nothing is read again.
        QTRY_COMPARE_WITH_TIMEOUT(source_->current(), source_->current(), 10000);
        const std::shared_ptr<const app::Settings> settled = source_->current();
        for (int request = 0; request < 100; ++request) {
            QCOMPARE(source_->current(), settled);
        }
        QCOMPARE(reports_.size(), 1);

        write(config_path(), config("http://till-b:8000"));
        QCOMPARE(server(), std::string("http://till-b:8000"));
        QCOMPARE(reports_.size(), 1);

        // Mended, then broken again: told again.
        write(user_terminal(), R"({"grant": ["camera"]})");
        QVERIFY(source_->current()->terminal.grants(core::Grant::camera));
        write(user_terminal(), "{\"grant\": ");
        QVERIFY(!source_->current()->terminal.grants(core::Grant::camera));
        QCOMPARE(reports_.size(), 2);
    }
};

QTEST_GUILESS_MAIN(SettingsSourceTest)
#include "test_settings_source.moc"
