/*
 * Runs the proxy calls away from the GUI thread and brings their outcome back to the callbacks of
 * the instance commands. Each operation takes its snapshot first, copies what the thread needs
 * into a work lambda and leaves the window and the callbacks to a finish lambda tied to context_.
 * The server is changed before the local list: a save calls store, and a delete calls
 * delete_locally, only after the proxy call succeeded. Both callbacks can still decline, and since
 * the server has changed by then, the user is told what it holds.
 */
#include "publish/proxy_publisher.h"

#include <QDir>
#include <exception>
#include <optional>

#include "platform/background_task.h"
#include "platform/user_interface.h"
#include "publish/publish_error.h"

namespace {

// Both parts go to the log; the user is shown the message alone.
struct Failure {
    QString kind;
    QString message;
};

// What a publishing thread hands back: the synchronised record or the failure.
struct SyncOutcome {
    // Empty means that failure is filled in; finish decides by this field alone.
    std::optional<Instance> record;
    Failure failure;
};

// removed says that the unregister request succeeded, not what the answer's own removed member
// holds. failure counts only while it is false.
struct UnregisterOutcome {
    bool removed = false;
    Failure failure;
};

// Every failure of a publishing thread becomes a kind and a message; nothing escapes the thread.
template <typename Work>
std::optional<Failure> failure_of(Work&& work) {
    // The handlers are tried from top to bottom. PublishError brings its own kind, while the other
    // two get a fixed one.
    try {
        work();
        return std::nullopt;
    } catch (const PublishError& error) {
        return Failure{error.kind(), error.message()};
    } catch (const AppError& error) {
        return Failure{QStringLiteral("AppError"), error.message()};
    } catch (const std::exception& error) {
        return Failure{QStringLiteral("Exception"), QString::fromLocal8Bit(error.what())};
    }
}

// What the proxy server holds for a synchronised record that the list did not take.
QString proxy_holds(const Instance& synced) {
    // A synchronised record with a subdomain has passed the register request, so its URL and port
    // are what the server now uses.
    if (!subdomain_of(synced).isEmpty()) {
        return QStringLiteral(
                   "Der Proxy-Server leitet jetzt %1 an Port %2 dieses Rechners weiter. Bitte "
                   "die Instanz prüfen und erneut speichern oder löschen, damit Proxy-Server "
                   "und Instanzliste wieder übereinstimmen.")
            .arg(synced.proxy_url)
            .arg(synced.port);
    }
    // The synchronisation clears proxy_url after a successful unregister request. A URL that is
    // still here, without a subdomain, shows that it returned early.
    if (synced.proxy_url.isEmpty()) {
        return QStringLiteral("Der Proxy-Server führt für die Instanz '%1' keine öffentliche Domain mehr.")
            .arg(synced.name);
    }
    // Without an agent ID nothing was sent.
    return QStringLiteral("Beim Proxy-Server wurde nichts geändert.");
}

}  // namespace

ProxyPublisher::ProxyPublisher(UserInterface& ui, ProxyChannel channel, TakeSnapshot take_snapshot)
    : ui_(ui), channel_(std::move(channel)), take_snapshot_(std::move(take_snapshot)) {}

// Returns before the proxy has answered. The outcome arrives later through store or refused, and
// through neither once the publisher is gone.
void ProxyPublisher::publish_added_instance(const Instance& inst, StoreAccepted store, Refused refused) {
    log(QStringLiteral("GUI SAVE accepted instance=%1 subdomain=%2").arg(inst.name, inst.proxy_subdomain));
    ui_.set_status(QStringLiteral("Öffentliche URL wird registriert..."));
    sync_instance_proxy_async(inst, std::move(store), std::move(refused));
}

// The index and the old record are not needed: the requests are built from the edited record, and
// store decides whether it still fits the list. An edit that removed the subdomain ends in an
// unregister request.
void ProxyPublisher::publish_edited_instance(int, const Instance&, const Instance& edited,
                                             StoreAccepted store, Refused refused) {
    log(QStringLiteral("GUI SAVE accepted instance=%1 subdomain=%2").arg(edited.name, subdomain_of(edited)));
    ui_.set_status(QStringLiteral("Öffentliche URL wird synchronisiert..."));
    sync_instance_proxy_async(edited, std::move(store), std::move(refused));
}

void ProxyPublisher::sync_instance_proxy_async(const Instance& inst, StoreAccepted store, Refused refused) {
    // The snapshot is taken before the thread starts, so settings changed later do not reach a
    // synchronisation that is under way.
    const InstanceSync sync(channel_, take_snapshot_());
    const ProxyLog thread_log = channel_.log;
    // Captures copies and not this, because the thread may outlive the publisher.
    const auto work = [sync, inst, thread_log] {
        thread_log.append_proxy_log(
            QStringLiteral("SYNC START instance=%1 subdomain=%2").arg(inst.name, inst.proxy_subdomain));
        SyncOutcome outcome;
        if (const auto failure = failure_of([&] { outcome.record = sync.sync_instance_proxy(inst); })) {
            outcome.record.reset();
            outcome.failure = *failure;
            thread_log.append_proxy_log(QStringLiteral("SYNC ERROR instance=%1: %2: %3")
                                            .arg(inst.name, failure->kind, failure->message));
        } else {
            thread_log.append_proxy_log(
                QStringLiteral("SYNC OK instance=%1 url=%2").arg(inst.name, outcome.record->proxy_url));
        }
        return outcome;
    };
    // store is moved because nothing below needs it again; refused is copied because it is used
    // once more when the thread cannot be started.
    const auto finish = [this, name = inst.name, store = std::move(store), refused](SyncOutcome outcome) {
        if (!outcome.record) {
            proxy_sync_error(outcome.failure.message, refused);
            return;
        }
        // The server has already been changed at this point and is not changed back. refused is
        // not called either; the warning tells the user what the server holds.
        if (!store(*outcome.record)) {
            log(QStringLiteral("SYNC NOT STORED instance=%1: the record changed meanwhile").arg(name));
            ui_.set_status(QStringLiteral("Öffentliche URL der Instanz '%1' synchronisiert, aber nicht "
                                          "gespeichert: die Instanz wurde inzwischen geändert oder gelöscht.")
                               .arg(name));
            ui_.show_warning(
                QStringLiteral("Öffentliche URL"),
                QStringLiteral("Die Instanz '%1' wurde nicht gespeichert: sie wurde inzwischen geändert "
                               "oder gelöscht.\n\n%2\n\nDetails: %3")
                    .arg(name, proxy_holds(*outcome.record), QDir::toNativeSeparators(channel_.log.path())));
        }
    };
    // An exception while starting the thread is caught here and takes the same way to the user as
    // a failed synchronisation.
    if (const auto failure = failure_of(
            [&] { run_in_background(QStringLiteral("VeltraneProxySync"), &context_, work, finish); })) {
        log(QStringLiteral("THREAD START ERROR instance=%1: %2: %3")
                .arg(inst.name, failure->kind, failure->message));
        // Goes through context_ like a result from the thread, instead of calling refused from
        // inside this method.
        const ContextPost post(&context_);
        post.post([this, message = failure->message, refused] { proxy_sync_error(message, refused); });
        return;
    }
    log(QStringLiteral("THREAD STARTED instance=%1").arg(inst.name));
}

// Shows the message and the log's path first and calls refused last.
void ProxyPublisher::proxy_sync_error(const QString& message, const Refused& refused) {
    ui_.set_status(QStringLiteral("Proxy-Registrierung fehlgeschlagen."));
    ui_.show_error(
        QStringLiteral("Öffentliche URL"),
        QStringLiteral("%1\n\nDetails: %2").arg(message, QDir::toNativeSeparators(channel_.log.path())));
    refused();
}

void ProxyPublisher::unpublish_deleted_instance(int, const Instance& inst, const QString& domain,
                                                DeleteLocally delete_locally) {
    const PublishSnapshot snapshot = take_snapshot_();
    // Tested before a thread is started, since unregister_instance_proxy does not look at the ID.
    // delete_locally is dropped uncalled, which keeps the record.
    if (snapshot.agent_id.isEmpty()) {
        ui_.show_error(
            QStringLiteral("Instanz löschen"),
            QStringLiteral("Die Instanz besitzt eine öffentliche Domain, aber es ist keine Agent-ID "
                           "vorhanden.\n\nDie Instanz wurde nicht gelöscht, damit kein verwaister "
                           "Proxy-Eintrag zurückbleibt."));
        return;
    }
    ui_.set_status(QStringLiteral("Öffentliche Domain wird entfernt..."));
    const InstanceSync sync(channel_, snapshot);
    const ProxyLog thread_log = channel_.log;
    const auto work = [sync, inst, domain, thread_log] {
        thread_log.append_proxy_log(
            QStringLiteral("DELETE UNREGISTER START instance=%1 domain=%2").arg(inst.name, domain));
        UnregisterOutcome outcome;
        const auto failure = failure_of([&] {
            const nlohmann::ordered_json answer = sync.unregister_instance_proxy(inst);
            thread_log.append_proxy_log(QStringLiteral("DELETE UNREGISTER OK instance=%1 removed=%2")
                                            .arg(inst.name, proxy_log_removed(answer)));
        });
        // An answer with ok counts as success whatever its removed member says: {"ok": true,
        // "removed": false} logs removed=False, and the local deletion still goes ahead. A domain
        // the server no longer knows thus need not block it.
        outcome.removed = !failure;
        if (failure) {
            outcome.failure = *failure;
            thread_log.append_proxy_log(QStringLiteral("DELETE UNREGISTER ERROR instance=%1: %2: %3")
                                            .arg(inst.name, failure->kind, failure->message));
        }
        return outcome;
    };
    const auto finish = [this, name = inst.name, domain,
                         delete_locally = std::move(delete_locally)](UnregisterOutcome outcome) {
        if (!outcome.removed) {
            unregister_failed(outcome.failure.message);
            return;
        }
        // The domain is already unregistered here, and a refusal does not bring it back, so the
        // warning explains how to publish the instance again.
        if (!delete_locally()) {
            log(QStringLiteral("DELETE NOT APPLIED instance=%1: the record changed or was started meanwhile")
                    .arg(name));
            ui_.set_status(
                QStringLiteral("Domain entfernt, aber die Instanz '%1' wurde nicht gelöscht: sie wurde "
                               "inzwischen geändert oder gestartet.")
                    .arg(name));
            // The three texts are put in by one arg call, which fills both places of %2 and does
            // not take a percent sign inside domain or name for another place.
            ui_.show_warning(
                QStringLiteral("Instanz löschen"),
                QStringLiteral("Die öffentliche Domain %1 wurde vom VPN-Server entfernt, aber die Instanz "
                               "'%2' wurde nicht gelöscht: sie wurde inzwischen geändert, gelöscht oder "
                               "gestartet.\n\nDer Proxy-Server führt für die Instanz '%2' jetzt keine "
                               "öffentliche Domain mehr. Soll sie wieder öffentlich erreichbar sein, die "
                               "Instanz bearbeiten und erneut speichern.\n\nDetails: %3")
                    .arg(domain, name, QDir::toNativeSeparators(channel_.log.path())));
            return;
        }
        ui_.set_status(QStringLiteral("Instanz und Domain gelöscht."));
    };
    if (const auto failure = failure_of(
            [&] { run_in_background(QStringLiteral("VeltraneProxyUnregister"), &context_, work, finish); })) {
        log(QStringLiteral("DELETE UNREGISTER ERROR instance=%1: %2: %3")
                .arg(inst.name, failure->kind, failure->message));
        // Called directly, as this path has no callback to hand back to: it only sets the status
        // and shows the box.
        unregister_failed(failure->message);
    }
}

// Reached when the proxy call failed and when its thread could not be started; delete_locally has
// not been called in either case.
void ProxyPublisher::unregister_failed(const QString& message) {
    ui_.set_status(QStringLiteral("Löschen abgebrochen: Domain konnte nicht entfernt werden."));
    ui_.show_error(QStringLiteral("Instanz löschen"),
                   QStringLiteral("Die öffentliche Domain konnte nicht vom VPN-Server entfernt werden.\n\n"
                                  "Fehler: %1\n\nDie lokale Instanz wurde deshalb nicht gelöscht.\n\n"
                                  "Details: %2")
                       .arg(message, QDir::toNativeSeparators(channel_.log.path())));
}
