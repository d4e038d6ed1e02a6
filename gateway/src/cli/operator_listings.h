#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "config/gateway_config.h"
#include "store/gateway_store.h"

// What the operator's commands print: one line per entry, columns separated by two blanks, values that
// came from agents with their control characters replaced, so a listing cannot be forged by an agent.

// Online: a heartbeat within three heartbeat intervals.
bool agent_online(const AgentRecord& agent, int heartbeat_interval_s, std::int64_t now);

void print_status(std::ostream& out, const GatewayConfig& config, const std::string& config_path,
                  const std::vector<AgentRecord>& agents, const std::vector<RouteRecord>& routes,
                  const std::vector<TokenRecord>& tokens, std::int64_t now);
void print_agents(std::ostream& out, const std::vector<AgentRecord>& agents, int heartbeat_interval_s,
                  std::int64_t now);
void print_routes(std::ostream& out, const std::vector<RouteRecord>& routes,
                  const std::vector<AgentRecord>& agents, const std::string& public_domain);
void print_tokens(std::ostream& out, const std::vector<TokenRecord>& tokens,
                  const std::vector<AgentRecord>& agents);

// "2026-12-21 17:05:00" in local time, "nie" for 0.
std::string local_time_text(std::int64_t seconds);
// The text with every control character shown as "?" and cut to max_chars bytes with "...".
std::string printable(const std::string& text, std::size_t max_bytes);
