// How the two saved files are replaced when the folder or the file is not an ordinary writable
// one: an administrator's read-only file stays locked (and a save of what it holds already
// succeeds), a read-only folder still takes a save in place, and what a killed save left behind
// goes away. Permission bits do not bind root, so as root this program runs as the unprivileged
// user "nobody".

#include <QtTest>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/config_location.h"
#include "core/shell_config.h"
#include "core/window_geometry.h"

using namespace varnelo::core;
namespace fs = std::filesystem;

namespace {

// One of the two files, with what a save of it answers and what a good save leaves.
struct SavedFile {
    std::string name;
    // The error text of a failed save, or "" for success. The geometry file reports only
    // failure, as "failed".
    std::function<std::string(const ConfigLocation&)> save;
    std::string written;
};

SavedFile config_file() {
    const ShellConfig record{"http://new-server:8000", true};
    return {"config.json",
            [record](const ConfigLocation& location) {
                const auto saved = save_config(location, record);
                return saved.ok() ? std::string() : saved.error();
            },
            write_config_text(record)};
}

SavedFile geometry_file() {
    GeometryTable table;
    table["main"].width = 640;
    table["main"].height = 480;
    return {GEOMETRY_FILE_NAME,
            [table](const ConfigLocation& location) {
                return save_geometry(location, table) ? std::string() : std::string("failed");
            },
            write_geometry_text(table)};
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::string OLD_CONTENT = "{\"old\": true}";

}  // namespace

Q_DECLARE_METATYPE(SavedFile)

class TestAtomicFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir base_;
    ConfigLocation location_;
    fs::path dir_;

    void files_data() {
        QTest::addColumn<SavedFile>("file");
        QTest::newRow("config.json") << config_file();
        QTest::newRow(".window-state.json") << geometry_file();
    }

private Q_SLOTS:
    void init() {
        QVERIFY(base_.isValid());
        location_ = ConfigLocation{fs::path(base_.path().toStdString()) / "roaming", "com.ex"};
        dir_ = *location_.roaming_base / location_.identifier;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    void cleanup() {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }

    void read_only_file_is_a_lock_data() { files_data(); }
    void read_only_file_is_a_lock() {
#ifndef Q_OS_UNIX
        QSKIP("POSIX permissions");
#else
        QFETCH(SavedFile, file);
        const fs::path target = dir_ / file.name;
        write_bytes(target, OLD_CONTENT);
        QCOMPARE(::chmod(target.c_str(), 0444), 0);
        struct stat before {};
        QCOMPARE(::stat(target.c_str(), &before), 0);

        const std::string error = file.save(location_);
        QCOMPARE(QString::fromStdString(error),
                 file.name == "config.json"
                     ? QString::fromStdString(std::generic_category().message(EACCES))
                     : QStringLiteral("failed"));
        QCOMPARE(read_bytes(target), OLD_CONTENT);
        struct stat after {};
        QCOMPARE(::stat(target.c_str(), &after), 0);
        // Not replaced: the same file, with the same owner and mode.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(names_in(dir_), std::set<std::string>{file.name});
#endif
    }

    // What a till saves into locked files at every start and exit: what they hold already.
    void a_locked_file_that_holds_the_save_already_stays_data() {
        files_data();
    }
    void a_locked_file_that_holds_the_save_already_stays() {
#ifndef Q_OS_UNIX
        QSKIP("POSIX permissions");
#else
        QFETCH(SavedFile, file);
        const fs::path target = dir_ / file.name;
        write_bytes(target, file.written);
        QCOMPARE(::chmod(target.c_str(), 0444), 0);
        QCOMPARE(::chmod(dir_.c_str(), 0555), 0);
        struct stat before {};
        QCOMPARE(::stat(target.c_str(), &before), 0);

        QCOMPARE(QString::fromStdString(file.save(location_)), QString());
        QCOMPARE(read_bytes(target), file.written);
        struct stat after {};
        QCOMPARE(::stat(target.c_str(), &after), 0);
        // Not written at all: the same file, not modified since.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(names_in(dir_), std::set<std::string>{file.name});
#endif
    }

    void read_only_folder_takes_a_save_in_place_data() {
        files_data();
    }
    void read_only_folder_takes_a_save_in_place() {
#ifndef Q_OS_UNIX
        QSKIP("POSIX permissions");
#else
        QFETCH(SavedFile, file);
        const fs::path target = dir_ / file.name;
        write_bytes(target, OLD_CONTENT + std::string(100, ' '));
        struct stat before {};
        QCOMPARE(::stat(target.c_str(), &before), 0);
        QCOMPARE(::chmod(dir_.c_str(), 0555), 0);

        QCOMPARE(QString::fromStdString(file.save(location_)), QString());
        // Truncated, not only overwritten: nothing of the longer old text is left.
        QCOMPARE(read_bytes(target), file.written);
        struct stat after {};
        QCOMPARE(::stat(target.c_str(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(names_in(dir_), std::set<std::string>{file.name});
#endif
    }

    void read_only_folder_without_the_file_data() {
        files_data();
    }
    void read_only_folder_without_the_file() {
#ifndef Q_OS_UNIX
        QSKIP("POSIX permissions");
#else
        QFETCH(SavedFile, file);
        QCOMPARE(::chmod(dir_.c_str(), 0555), 0);
        const std::string error = file.save(location_);
        QCOMPARE(QString::fromStdString(error),
                 file.name == "config.json"
                     ? QString::fromStdString(std::generic_category().message(EACCES))
                     : QStringLiteral("failed"));
        QVERIFY(names_in(dir_).empty());
#endif
    }

    void leftovers_of_a_killed_save_are_removed_data() {
        files_data();
    }
    void leftovers_of_a_killed_save_are_removed() {
#ifndef Q_OS_UNIX
        QSKIP("process ids of POSIX");
#else
        QFETCH(SavedFile, file);
        // A process that has certainly ended: started, then waited for.
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        QVERIFY(child > 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);

        const std::string prefix = "." + file.name + ".tmp-";
        const std::string killed = prefix + std::to_string(child) + "-17";
        // A save of this process's id that is not running: its id was an earlier process's.
        const std::string same_id = prefix + std::to_string(::getpid()) + "-3";
        // A save in progress in a process that still runs.
        const std::string running = prefix + std::to_string(::getppid()) + "-5";
        const std::set<std::string> others = {prefix + "x-1", prefix + std::to_string(child),
                                              ".other.json.tmp-" + std::to_string(child) + "-1",
                                              file.name + ".tmp-" + std::to_string(child) + "-1"};
        for (const auto& name : {killed, same_id, running}) {
            write_bytes(dir_ / name, "half a");
        }
        for (const auto& name : others) {
            write_bytes(dir_ / name, "not ours");
        }

        QCOMPARE(QString::fromStdString(file.save(location_)), QString());
        std::set<std::string> expected = others;
        expected.insert({running, file.name});
        QCOMPARE(names_in(dir_), expected);
        QCOMPARE(read_bytes(dir_ / file.name), file.written);
#endif
    }

    void temporary_names_are_recognised_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qlonglong>("owner");  // -1: not a temporary file of config.json
        QTest::newRow("ours") << ".config.json.tmp-1234-99" << 1234LL;
        QTest::newRow("large counter") << ".config.json.tmp-7-18446744073709551615" << 7LL;
        QTest::newRow("no counter") << ".config.json.tmp-1234" << -1LL;
        QTest::newRow("empty counter") << ".config.json.tmp-1234-" << -1LL;
        QTest::newRow("empty id") << ".config.json.tmp--5" << -1LL;
        QTest::newRow("letters") << ".config.json.tmp-12a-5" << -1LL;
        QTest::newRow("two dashes") << ".config.json.tmp-1-2-3" << -1LL;
        QTest::newRow("other file's") << ".window-state.json.tmp-1-2" << -1LL;
        QTest::newRow("without the dot") << "config.json.tmp-1-2" << -1LL;
        QTest::newRow("the file itself") << "config.json" << -1LL;
    }
    void temporary_names_are_recognised() {
        QFETCH(QString, name);
        QFETCH(qlonglong, owner);
        const auto found = detail::temporary_owner(dir_ / "config.json", dir_ / name.toStdString());
        QCOMPARE(found ? static_cast<qlonglong>(*found) : -1LL, owner);
        // What the writer names its files is what the cleaner recognises.
        const auto made = detail::temporary_name_for(dir_ / "config.json", 4321);
        QCOMPARE(detail::temporary_owner(dir_ / "config.json", made).value_or(0), 4321ull);
    }
};

int main(int argc, char** argv) {
#ifdef Q_OS_UNIX
    if (::geteuid() == 0) {
        // Test harness only: the program itself never changes its user.
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            qFatal("cannot drop privileges to run as nobody");
        }
    }
#endif
    TestAtomicFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_atomic_file.moc"
