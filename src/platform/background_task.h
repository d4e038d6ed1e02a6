#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// Hands callbacks from a background thread to the thread of a context object (the GUI thread for the
// window's objects). A callback that would arrive after the context is gone is dropped. Built on the
// context's thread; copies may be used from any thread, as often as needed, and arrive in posting order.
class ContextPost {
  public:
    explicit ContextPost(QObject* context);

    void post(std::function<void()> callback) const;

  private:
    struct Gate;
    std::shared_ptr<Gate> gate_;
    // Read only on the context's thread, where it is made and where the callbacks run.
    QPointer<QObject> context_;
};

// Starts body on a new detached thread of that name. The thread never keeps the process alive. Throws
// AppError when the system starts no thread (body then never runs), so the caller can take its failure path
// instead of waiting for a result that never comes.
void start_background_thread(const QString& thread_name, std::function<void()> body);

// While one lives, every start of a background thread fails as it does when the system allows no further
// thread, so tests can follow the failure paths. For tests only; not to be mixed with real starts that
// must succeed on other threads at the same time.
class RefusedThreadStarts {
  public:
    RefusedThreadStarts();
    ~RefusedThreadStarts();
    RefusedThreadStarts(const RefusedThreadStarts&) = delete;
    RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;
};

// Runs work on a detached thread and hands its result to finish on the thread of context, unless context
// is gone by then. Throws AppError when the thread cannot be started. work must not throw: it gets nothing
// from the context but what it captured (a snapshot), and turns its failures into its result.
template <typename Work, typename Finish>
void run_in_background(const QString& thread_name, QObject* context, Work work, Finish finish) {
    ContextPost post(context);
    start_background_thread(
        thread_name, [post, work = std::move(work), finish = std::move(finish)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                post.post([finish = std::move(finish)]() mutable { finish(); });
            } else {
                auto result = work();
                post.post([finish = std::move(finish), result = std::move(result)]() mutable {
                    finish(std::move(result));
                });
            }
        });
}
