// Memory the process freed goes back to the system when asked, from the main thread's heap and
// from another thread's, as the engine's threads leave it. Read from the kernel's own count of
// the process's written pages, not from the allocator's word.

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/free_heap.h"

using namespace varnelo::platform;

namespace {

// KiB of pages this process has written and still holds (Linux).
qint64 written_kib() {
    QFile file(QStringLiteral("/proc/self/smaps_rollup"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Private_Dirty:")) {
            return line.mid(14).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Written blocks below the allocator's own threshold for separate mappings, every other one
// freed: holes inside the heap, which only a return can give back.
void leave_holes(std::vector<void*>& kept) {
    std::vector<void*> blocks;
    for (int i = 0; i < 400; ++i) {
        void* block = std::malloc(60 * 1024);
        std::memset(block, 0x5a, 60 * 1024);
        blocks.push_back(block);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2 == 0) {
            std::free(blocks[i]);
        } else {
            kept.push_back(blocks[i]);
        }
    }
}

}  // namespace

class TestFreeHeap : public QObject {
    Q_OBJECT

private slots:
    void freed_memory_goes_back_to_the_system_data() {
        QTest::addColumn<bool>("other_thread");
        QTest::newRow("main thread") << false;
        QTest::newRow("another thread's heap") << true;
    }

    void freed_memory_goes_back_to_the_system() {
#if !defined(Q_OS_LINUX)
        QSKIP("the kernel's count of written pages is read on Linux");
#endif
        QFETCH(bool, other_thread);
        std::vector<void*> kept;
        if (other_thread) {
            std::thread([&kept] { leave_holes(kept); }).join();
        } else {
            leave_holes(kept);
        }
        const qint64 before = written_kib();
        QVERIFY(before > 0);

        QVERIFY(return_free_heap());
        const qint64 after = written_kib();
        // 200 holes of 60 KiB: most of their 12 MiB, whatever else the process did meanwhile.
        QVERIFY2(before - after > 8 * 1024,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(after)));

        for (void* block : kept) {
            std::free(block);
        }
        return_free_heap();
    }
};

QTEST_APPLESS_MAIN(TestFreeHeap)
#include "test_free_heap.moc"
