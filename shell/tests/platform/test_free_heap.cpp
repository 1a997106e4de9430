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

// A large buffer freed, then blocks freed all together at the end of a thread's heap, as the
// engine's threads do after a page with large images went away. The blocks are larger than the
// holes the other case leaves, so that they come from the heap's end.
void free_at_the_end_of_a_heap() {
    // Called through a pointer the compiler cannot see through: a block written and freed
    // unread is otherwise left out altogether.
    void* (*volatile write)(void*, int, std::size_t) = std::memset;
    void* large = std::malloc(4 * 1024 * 1024);
    write(large, 0x5a, 4 * 1024 * 1024);
    std::free(large);
    std::vector<void*> blocks;
    for (int i = 0; i < 70; ++i) {
        blocks.push_back(std::malloc(100 * 1024));
        write(blocks.back(), 0x5a, 100 * 1024);
    }
    for (void* block : blocks) {
        std::free(block);
    }
}

}  // namespace

class TestFreeHeap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { bound_kept_heap(); }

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

    void end_of_a_threads_heap_goes_back_after_a_large_block() {
#if !defined(Q_OS_LINUX)
        QSKIP("the kernel's count of written pages is read on Linux");
#endif
        const qint64 before = written_kib();
        std::thread(free_at_the_end_of_a_heap).join();
        return_free_heap();
        const qint64 after = written_kib();
        // 7 MiB were written and freed; under the allocator's own limits they stay.
        QVERIFY2(after - before < 2 * 1024,
                 qPrintable(QStringLiteral("%1 KiB before, %2 KiB after").arg(before).arg(after)));
    }
};

QTEST_APPLESS_MAIN(TestFreeHeap)
#include "test_free_heap.moc"
