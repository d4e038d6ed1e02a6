/*
 * Starts work on background threads and checks where and whether its results come back. A result
 * is posted to a context object and runs on that object's thread once events are processed there,
 * so the tests have to pump the event loop themselves. Semaphores force the order between a post
 * and the end of its context, which makes both orders repeatable. A context that is gone means the
 * result is dropped.
 */
#include "platform/background_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <memory>

#include "platform/app_error.h"

namespace {

// Processes events until done says so, or a generous limit passes.
template <typename Done>
bool process_events_until(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Asked once more after the loop, so a condition that came true in the last round before the
    // ten seconds ran out still counts.
    return done();
}

// Lets the events of a while pass, for posts that must not arrive.
void process_events_for(int ms) {
    QElapsedTimer timer;
    timer.start();
    // Runs for the full time in every case: that something does not arrive can be shown only by
    // giving it time to arrive.
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// QThread::start only warns when the system creates no thread: the start says so instead, and neither
// the work nor the finish ever runs.
TEST(BackgroundTaskTest, AThreadTheSystemDoesNotStartIsAnError) {
    QObject context;
    // The work sets this on its own thread, hence the atomic; finished is set on the context's
    // thread, which is the test's, and can be a plain bool.
    std::atomic<bool> ran = false;
    bool finished = false;
    {
        // Thread starts are refused while this object lives. The inner block ends it before the
        // second start below, which must succeed.
        const RefusedThreadStarts refused;
        try {
            run_in_background(
                QStringLiteral("VeltraneTest"), &context, [&ran] { ran = true; },
                [&finished] { finished = true; });
            ADD_FAILURE() << "the start did not fail";
        } catch (const AppError& error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Der Hintergrund-Thread VeltraneTest konnte nicht gestartet "
                                     "werden: das System lässt keinen weiteren Thread zu."));
        }
    }
    process_events_for(100);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(finished);
    // Without the refusal, the same start works.
    run_in_background(
        QStringLiteral("VeltraneTest"), &context, [&ran] { ran = true; }, [&finished] { finished = true; });
    EXPECT_TRUE(process_events_until([&] { return finished; }));
}

TEST(BackgroundTaskTest, ResultArrivesOnTheContextThreadFromANamedThread) {
    QObject context;
    QString worker_name;
    QThread* worker_thread = nullptr;
    QThread* finish_thread = nullptr;
    std::optional<int> result;
    // What the work returns becomes the argument of the finish, here 42. The test reads the
    // worker's variables after the result has arrived, when the worker has finished writing them.
    run_in_background(
        QStringLiteral("VeltraneTest"), &context,
        [&] {
            worker_name = QThread::currentThread()->objectName();
            worker_thread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            finish_thread = QThread::currentThread();
            result = value;
        });
    ASSERT_TRUE(process_events_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(worker_name, QStringLiteral("VeltraneTest"));
    EXPECT_NE(worker_thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(finish_thread, QCoreApplication::instance()->thread());
}

TEST(BackgroundTaskTest, ResultForAContextDestroyedWhileTheThreadRunsIsDropped) {
    auto context = std::make_unique<QObject>();
    QSemaphore release;
    QSemaphore posted;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Made while the context still lives and copied into the thread, so the thread holds no
    // pointer of its own to the QObject.
    ContextPost post(context.get());
    start_background_thread(QStringLiteral("VeltraneTest"), [&release, &posted, post, finished] {
        release.acquire();
        post.post([finished] { finished->store(true); });
        posted.release();
    });
    // The thread is held in release.acquire() until the context is gone, so its post is certain to
    // meet a destroyed context. Waiting for posted then makes sure the post was tried before the
    // 100 ms of events begin.
    context.reset();
    release.release();
    posted.acquire();
    process_events_for(100);
    EXPECT_FALSE(finished->load());
}

TEST(BackgroundTaskTest, ResultPostedBeforeTheContextIsDestroyedButNotYetDeliveredIsDropped) {
    auto context = std::make_unique<QObject>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    QSemaphore posted;
    ContextPost post(context.get());
    start_background_thread(QStringLiteral("VeltraneTest"), [&posted, post, finished] {
        post.post([finished] { finished->store(true); });
        posted.release();
    });
    // Waiting on the semaphore blocks without processing events, so the post is still queued when
    // the context is destroyed in the next step.
    posted.acquire();
    context.reset();
    process_events_for(100);
    EXPECT_FALSE(finished->load());
}

TEST(BackgroundTaskTest, SeveralPostsArriveInTheirOrderAndShareOneGatePerContext) {
    QObject context;
    QStringList arrived;
    ContextPost first(&context);
    ContextPost second(&context);
    // Two ContextPost objects take turns on one thread. Had each its own queue, b could overtake a
    // or c; the order a, b, c shows they share one.
    start_background_thread(QStringLiteral("VeltraneTest"), [first, second, &arrived] {
        first.post([&arrived] { arrived.append(QStringLiteral("a")); });
        second.post([&arrived] { arrived.append(QStringLiteral("b")); });
        first.post([&arrived] { arrived.append(QStringLiteral("c")); });
    });
    ASSERT_TRUE(process_events_until([&] { return arrived.size() == 3; }));
    EXPECT_EQ(arrived, QStringList({"a", "b", "c"}));
    // Both ContextPost objects use a single child of the context; a second child would mean a gate
    // per ContextPost.
    EXPECT_EQ(context.children().size(), 1);
}

}  // namespace
