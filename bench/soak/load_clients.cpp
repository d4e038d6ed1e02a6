/*
 * Puts steady HTTP load on a list of sites and keeps the outcomes for later questions. start()
 * gives each target a thread that loops in run(), sending requests through one libcurl handle and
 * filing each record in that target's Site under its mutex. The reading methods take the same
 * mutex, so they may be called while the load runs; after stop() the figures no longer change.
 */
#include "load_clients.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace {

size_t collect(char* data, size_t size, size_t count, void* body) {
    static_cast<QByteArray*>(body)->append(data, static_cast<qsizetype>(size * count));
    // libcurl takes a smaller number than it handed over as a write error and aborts the transfer.
    return size * count;
}

}  // namespace

LoadClients::LoadClients(QList<LoadTarget> targets) : targets_(std::move(targets)) {
    // Filled before a thread exists and not resized later, so only the contents of a Site need its
    // lock.
    for (qsizetype i = 0; i < targets_.size(); ++i) {
        sites_.push_back(std::make_unique<Site>());
    }
}

LoadClients::~LoadClients() {
    stop();
}

void LoadClients::start() {
    for (int index = 0; index < static_cast<int>(targets_.size()); ++index) {
        threads_.emplace_back([this, index] { run(index); });
    }
}

void LoadClients::stop() {
    // Seen only between requests, so the joins below may wait for a request's timeout plus the
    // pause. It is not set back: threads from a later start() would end at once.
    stopping_ = true;
    for (std::thread& thread : threads_) {
        thread.join();
    }
    // Lets the destructor call stop() again after an explicit one without joining a thread twice.
    threads_.clear();
}

std::vector<RequestRecord> LoadClients::failures(int index) const {
    const Site& site = *sites_[static_cast<size_t>(index)];
    std::lock_guard lock(site.mutex);
    return site.failures;
}

qint64 LoadClients::request_count(int index) const {
    const Site& site = *sites_[static_cast<size_t>(index)];
    std::lock_guard lock(site.mutex);
    return site.count;
}

double LoadClients::first_success_from(int index, double from_ms) const {
    const Site& site = *sites_[static_cast<size_t>(index)];
    std::lock_guard lock(site.mutex);
    // Records are in the order their requests began.
    auto it = std::lower_bound(site.recent.begin(), site.recent.end(), from_ms,
                               [](const RequestRecord& r, double at) { return r.began_ms < at; });
    for (; it != site.recent.end(); ++it) {
        if (it->ok) {
            return it->began_ms;
        }
    }
    return -1;
}

void LoadClients::run(int index) {
    const LoadTarget& target = targets_[index];
    const QByteArray url = target.url.toUtf8();
    CURL* curl = curl_easy_init();
    QByteArray body;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(REQUEST_TIMEOUT_MS));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
    // Keeps libcurl from using signals for its timeouts, which act on the whole process and do not
    // suit several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    Site& site = *sites_[static_cast<size_t>(index)];
    while (!stopping_) {
        body.clear();
        RequestRecord record;
        record.began_ms = run_clock_ms();
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        record.ended_ms = run_clock_ms();
        // Without a response the status stays 0. A 200 whose body lacks the marker counts as
        // failed too.
        record.ok = result == CURLE_OK && status == 200 && body.contains(target.marker);
        {
            std::lock_guard lock(site.mutex);
            ++site.count;
            site.recent.push_back(record);
            if (site.recent.size() > RECENT_KEPT) {
                site.recent.pop_front();
            }
            if (!record.ok) {
                site.failures.push_back(record);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PAUSE_MS));
    }
    curl_easy_cleanup(curl);
}
