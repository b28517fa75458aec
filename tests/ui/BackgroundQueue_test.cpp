// The background queue: results come back on the owner's thread, an owner that goes waits for its
// own tasks only, and a callback whose owner is gone never runs.

#include "common/BackgroundQueue.h"

#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>
#include <semaphore>

using namespace stashwell;

namespace {

// An owner in the way the windows and operations hold their queue: the queue last.
class Owner : public QObject {
public:
    explicit Owner(std::atomic<int>* callbacks = nullptr) : m_callbacks(callbacks) {}
    BackgroundQueue& queue() { return m_queue; }
    std::atomic<int>* m_callbacks;

private:
    BackgroundQueue m_queue{this};
};

} // namespace

class BackgroundQueueTest : public QObject {
    Q_OBJECT
private slots:
    void resultArrivesOnTheOwnersThread();
    void taskWithoutResult();
    void goneOwnerWaitsForItsTaskAndDropsTheCallback();
    void ownerDoesNotWaitForOthersTasks();
};

void BackgroundQueueTest::resultArrivesOnTheOwnersThread() {
    Owner owner;
    QThread* taskThread = nullptr;
    QThread* callbackThread = nullptr;
    int result = 0;
    owner.queue().runThenCallback(
        [&taskThread] {
            taskThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            callbackThread = QThread::currentThread();
            result = value;
        });
    QTRY_COMPARE(result, 42);
    QVERIFY(taskThread != QThread::currentThread());
    QCOMPARE(callbackThread, QThread::currentThread());
}

void BackgroundQueueTest::taskWithoutResult() {
    Owner owner;
    std::atomic<bool> ran{false};
    bool called = false;
    owner.queue().runThenCallback([&ran] { ran = true; }, [&] { called = ran.load(); });
    QTRY_VERIFY(called);
}

void BackgroundQueueTest::goneOwnerWaitsForItsTaskAndDropsTheCallback() {
    std::binary_semaphore started{0};
    std::atomic<bool> finished{false};
    std::atomic<int> callbacks{0};
    auto owner = std::make_unique<Owner>(&callbacks);
    owner->queue().runThenCallback(
        [&] {
            started.release();
            QThread::msleep(200);
            finished = true;
            return 1;
        },
        [&callbacks](int) { ++callbacks; });
    started.acquire();
    owner.reset(); // the task is still sleeping: the owner must wait for it
    QVERIFY(finished.load());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(callbacks.load(), 0);
}

void BackgroundQueueTest::ownerDoesNotWaitForOthersTasks() {
    // A task of someone else, on the global pool, that runs until released.
    std::binary_semaphore release{0};
    std::atomic<bool> othersDone{false};
    QThreadPool::globalInstance()->start([&] {
        release.acquire();
        othersDone = true;
    });
    {
        Owner owner;
        bool done = false;
        owner.queue().runThenCallback([] { return 0; }, [&done](int) { done = true; });
        QTRY_VERIFY(done);
    } // the owner goes while the other task still runs
    QVERIFY(!othersDone.load());
    release.release();
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(othersDone.load());
}

QTEST_GUILESS_MAIN(BackgroundQueueTest)
#include "BackgroundQueue_test.moc"
