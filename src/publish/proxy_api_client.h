#pragma once

#include <QString>
#include <nlohmann/json.hpp>

class HttpClient;
class ProxyLog;

// The proxy API's transport: JSON objects posted with the agent token, every request and answer written
// to the diagnostics log (the token never). Runs on the publishing threads.
class ProxyApiClient {
  public:
    // base_url: "http://{host}:{port}" of the proxy API inside the overlay.
    ProxyApiClient(HttpClient& http, const ProxyLog& log, QString base_url);

    // Sends payload (members in the caller's order) to base_url + path and returns the answer object.
    // A 409 is an answer: it carries `_http_status` 409. Throws PublishError with the German message for
    // a missing token or one that cannot go into a header (both before anything is logged or sent), any
    // other error status and every failure to get a usable answer (nesting too deep included).
    nlohmann::ordered_json proxy_api_post(const QString& path, const nlohmann::ordered_json& payload,
                                          const QString& agent_token) const;

  private:
    HttpClient& http_;
    const ProxyLog& log_;
    QString base_url_;
};
