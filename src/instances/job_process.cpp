/*
 * Runs a scheduled job as a server process and reports its end once through the finished callback.
 * The run object owns the process; destroying it silences the callback.
 */
#include "instances/job_process.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

namespace {

class ServerJobRun : public QObject, public JobRun {
  public:
    ServerJobRun(std::unique_ptr<ServerProcess> server, JobLauncher::Finished finished)
        : server_(std::move(server)) {
        connect(server_->process(), &QProcess::finished, this,
                [this, finished = std::move(finished)](int exit_code, QProcess::ExitStatus status) {
                    // Ends what the job left behind before the end is reported. finished comes
                    // last, with nothing of this run used after it.
                    server_->kill_now();
                    finished({exit_code, status != QProcess::NormalExit});
                });
    }

    ~ServerJobRun() override {
        // Whoever destroys the run has stopped listening; the server's own end follows.
        disconnect(server_->process(), nullptr, this, nullptr);
    }

    void end() override {
        if (server_->is_running() && server_->ask_to_end()) {
            // With this as context, the timer dies with the run and cannot reach a destroyed
            // server_. The process may end within the grace time, hence the second is_running
            // test.
            QTimer::singleShot(ServerJobLauncher::END_GRACE_MS, this, [this] {
                if (server_->is_running()) {
                    server_->kill_now();
                }
            });
        }
    }

    void end_and_wait() override {
        server_->stop(ServerJobLauncher::END_GRACE_MS, ServerJobLauncher::KILL_WAIT_MS);
    }

  private:
    std::unique_ptr<ServerProcess> server_;
};

}  // namespace

std::unique_ptr<JobRun> ServerJobLauncher::start(const ServerLaunch& launch, Finished finished) {
    return std::make_unique<ServerJobRun>(ServerProcess::start(launch), std::move(finished));
}
