#pragma once
// Work off the main thread, owned by whoever starts it: a task runs on this queue's own pool and
// its result is handed to a callback on the owner's thread. The owner declares the queue as its
// last member, so that the queue goes first when the owner is destroyed: it waits for the owner's
// own tasks (and no one else's), and the callbacks still on their way are dropped with the owner.
//
// Qt's pool and event queue order each hand-over under futexes of their own, which
// ThreadSanitizer cannot see in a Qt not built for it; so each hand-over also passes through a
// release and an acquire that it does see (nothing in other builds). The task and its result
// travel in objects of ours, made before their release, and the pool and the event queue carry
// only a pointer to them.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace stashwell {

class BackgroundQueue {
public:
    // Callbacks are delivered on owner's thread, and never once owner is gone.
    explicit BackgroundQueue(QObject* owner) : m_receiver(new Receiver(owner)) {}
    ~BackgroundQueue() { m_pool.waitForDone(); }
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Runs task() on the pool, then then(result) (or then() for a task without a result) on the
    // owner's thread.
    template <class Task, class Then> void runThenCallback(Task task, Then then) {
        struct Job {
            Task task;
            Then then;
        };
        auto* job = new Job{std::move(task), std::move(then)};
        handOver(job);
        Receiver* receiver = m_receiver;
        m_pool.start([receiver, job] {
            takeOver(job);
            std::unique_ptr<Job> own(job);
            if constexpr (std::is_void_v<std::invoke_result_t<Task&>>) {
                own->task();
                post(receiver, [then = std::move(own->then)]() mutable { then(); });
            } else {
                auto result = own->task();
                post(receiver, [then = std::move(own->then), result = std::move(result)]() mutable {
                    then(std::move(result));
                });
            }
        });
    }

    // Waits for the tasks started so far (a quit that must not leave one running).
    void waitForDone() { m_pool.waitForDone(); }
    // Whose thread the callbacks come on.
    QObject* owner() const { return m_receiver->parent(); }

private:
    // A callback on its way to the owner's thread.
    struct Delivery : QEvent {
        static inline const QEvent::Type kType = static_cast<QEvent::Type>(QEvent::registerEventType());
        Delivery() : QEvent(kType) {}
        virtual void call() = 0;
    };
    template <class Call> struct DeliveryOf final : Delivery {
        explicit DeliveryOf(Call call) : m_call(std::move(call)) {}
        // Also when the owner goes first and the delivery is dropped unopened.
        ~DeliveryOf() override { takeOver(this); }
        void call() override {
            takeOver(this);
            m_call();
        }
        Call m_call;
    };
    // Takes the deliveries on the owner's thread; a child of the owner, gone (with the deliveries
    // still posted to it) when the owner goes.
    class Receiver : public QObject {
    public:
        explicit Receiver(QObject* owner) : QObject(owner) {}
        bool event(QEvent* event) override {
            // A delivery was made on a pool thread: the sanitizer is shown that hand-over before its
            // type is read (for any other event there is nothing to take over, and nothing happens).
            takeOver(event);
            if (event->type() != Delivery::kType)
                return QObject::event(event);
            static_cast<Delivery*>(event)->call();
            return true;
        }
    };

    template <class Call> static void post(Receiver* receiver, Call call) {
        auto* delivery = new DeliveryOf<Call>(std::move(call));
        handOver(delivery);
        QCoreApplication::postEvent(receiver, delivery);
    }
    static void handOver([[maybe_unused]] void* object) {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(object);
#endif
    }
    static void takeOver([[maybe_unused]] void* object) {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(object);
#endif
    }

    Receiver* m_receiver;
    QThreadPool m_pool;
};

} // namespace stashwell
