#pragma once
// Work off the main thread, owned by whoever starts it: a task runs on this queue's own pool and
// its result is handed to a callback on the owner's thread. The owner declares the queue as its
// last member, so that the queue goes first when the owner is destroyed: it waits for the owner's
// own tasks (and no one else's), and the callbacks still on their way are dropped with the owner.

#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <type_traits>
#include <utility>

class BackgroundQueue {
public:
    // Callbacks are delivered on owner's thread, and never once owner is gone.
    explicit BackgroundQueue(QObject* owner) : m_owner(owner) {}
    ~BackgroundQueue() { m_pool.waitForDone(); }
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Runs task() on the pool, then then(result) (or then() for a task without a result) on the
    // owner's thread.
    template <class Task, class Then> void runThenCallback(Task task, Then then) {
        QObject* owner = m_owner;
        m_pool.start([owner, task = std::move(task), then = std::move(then)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Task&>>) {
                task();
                QMetaObject::invokeMethod(owner, std::move(then), Qt::QueuedConnection);
            } else {
                auto result = task();
                QMetaObject::invokeMethod(
                    owner,
                    [then = std::move(then), result = std::move(result)]() mutable {
                        then(std::move(result));
                    },
                    Qt::QueuedConnection);
            }
        });
    }

    // Waits for the tasks started so far (a quit that must not leave one running).
    void waitForDone() { m_pool.waitForDone(); }
    // Whose thread the callbacks come on.
    QObject* owner() const { return m_owner; }

private:
    QObject* m_owner;
    QThreadPool m_pool;
};
