#include "platform/background_task.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <mutex>

#include "platform/app_error.h"

// The gate lives as long as any poster and knows whether the context still does. A child of the context
// closes it while the context is being destroyed, so a thread never posts to freed memory; an event posted
// just before is removed with the context's other pending events.
struct ContextPost::Gate {
    std::mutex mutex;
    QObject* context = nullptr;
};

namespace {

std::atomic<int> g_refused_thread_starts{0};

class GateKeeper : public QObject {
  public:
    GateKeeper(QObject* context, std::shared_ptr<void> gate) : QObject(context), gate(std::move(gate)) {}
    ~GateKeeper() override;

    std::shared_ptr<void> gate;
    std::function<void()> close;
};

GateKeeper::~GateKeeper() {
    close();
}

}  // namespace

ContextPost::ContextPost(QObject* context) : context_(context) {
    // One gate per context, shared by all its posters.
    GateKeeper* keeper = nullptr;
    for (QObject* child : context->children()) {
        if ((keeper = dynamic_cast<GateKeeper*>(child))) {
            break;
        }
    }
    if (keeper) {
        gate_ = std::static_pointer_cast<Gate>(keeper->gate);
        return;
    }
    gate_ = std::make_shared<Gate>();
    gate_->context = context;
    keeper = new GateKeeper(context, gate_);
    keeper->close = [gate = gate_.get()] {
        const std::lock_guard lock(gate->mutex);
        gate->context = nullptr;
    };
}

void ContextPost::post(std::function<void()> callback) const {
    const std::lock_guard lock(gate_->mutex);
    if (!gate_->context) {
        return;
    }
    QMetaObject::invokeMethod(
        gate_->context,
        [context = context_, callback = std::move(callback)] {
            if (context) {
                callback();
            }
        },
        Qt::QueuedConnection);
}

void start_background_thread(const QString& thread_name, std::function<void()> body) {
    QThread* thread = QThread::create(std::move(body));
    thread->setObjectName(thread_name);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (g_refused_thread_starts.load() == 0) {
        thread->start();
    }
    // QThread::start only warns when the system creates no thread; the object is then neither running nor
    // finished, and no finished signal will ever delete it. A thread that already ended is finished, and
    // its deletion waits for this thread's event loop.
    if (!thread->isRunning() && !thread->isFinished()) {
        delete thread;
        throw AppError(QStringLiteral("Der Hintergrund-Thread %1 konnte nicht gestartet werden: das System "
                                      "lässt keinen weiteren Thread zu.")
                           .arg(thread_name));
    }
}

RefusedThreadStarts::RefusedThreadStarts() {
    ++g_refused_thread_starts;
}

RefusedThreadStarts::~RefusedThreadStarts() {
    --g_refused_thread_starts;
}
