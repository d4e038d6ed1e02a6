#!/usr/bin/env bash
# The cost of the gateway's public edge: requests per second and p99 of the hello and the report page on
# three paths to one instance on an agent's machine: from the agent's own machine straight to it, from the
# gateway's machine over the WireGuard tunnel (plain http to the agent's overlay address), and the whole
# public path (a visitor on the "internet" -> the gateway's Caddy over https -> the tunnel -> the
# instance). Runs as root in three network namespaces of its own (internet, gateway, agent), none with a
# default route; the gateway is the real veltrane-gateway with its own WireGuard hub, the agent's end is
# wireguard-go, and the instance is php -S with four workers and OPcache in the agent namespace. Prints
# figures only.
#   bench/edge_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
DURATION=${2:-10}
GATEWAY="$BUILD_DIR/gateway/veltrane-gateway"
[ "$(id -u)" -eq 0 ] || { echo "edge_bench.sh muss als root laufen (Netzwerk-Namensräume)." >&2; exit 1; }
[ -x "$GATEWAY" ] || { echo "$GATEWAY fehlt: zuerst cmake --build $BUILD_DIR --target veltrane-gateway" >&2; exit 1; }
[ -e /dev/net/tun ] || { echo "/dev/net/tun fehlt; wireguard-go braucht es." >&2; exit 1; }
for tool in wrk curl jq php caddy ip wg wireguard-go ping; do
    command -v "$tool" >/dev/null || { echo "$tool ist nicht installiert (scripts/install-deps.sh)." >&2; exit 1; }
done

RUN=$$
NET_NS="vgb-internet-$RUN"
GW_NS="vgb-gateway-$RUN"
AGENT_NS="vgb-agent-$RUN"
NAMESPACES=("$NET_NS" "$GW_NS" "$AGENT_NS")
# WireGuard's interface and socket names are global (/var/run/wireguard/NAME.sock): one per run.
HUB_WG="vgbw$RUN"
AGENT_WG="vgbt$RUN"
WORK=$(mktemp -d)
DOMAIN=bench.test
GATEWAY_PUBLIC_IP=172.31.69.1
GATEWAY_UNDERLAY_IP=172.31.71.1
OVERLAY=10.69.0.0/24
OVERLAY_GATEWAY_IP=10.69.0.1
PORT=18081

in_net() { ip netns exec "$NET_NS" "$@"; }
in_gw() { ip netns exec "$GW_NS" "$@"; }
in_agent() { ip netns exec "$AGENT_NS" "$@"; }

# Everything this script starts runs inside its own namespaces; ending what runs there ends it all.
end_inside() {
    for ns in "${NAMESPACES[@]}"; do
        # shellcheck disable=SC2046
        kill "$1" $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
    done
}
clean_up() {
    local status=$?
    trap - EXIT INT TERM
    if [ "$status" -ne 0 ] && [ "$status" -ne 130 ] && [ "$status" -ne 143 ] && [ -s "$WORK/gateway.log" ]; then
        echo "Letzte Ausgabe des Gateways:" >&2
        tail -n 20 "$WORK/gateway.log" >&2
    fi
    # A wireguard-go daemon ends with its interface; left running it would keep its namespace alive.
    ip -n "$GW_NS" link delete "$HUB_WG" 2>/dev/null || true
    ip -n "$AGENT_NS" link delete "$AGENT_WG" 2>/dev/null || true
    end_inside -TERM
    sleep 1
    end_inside -KILL
    for ns in "${NAMESPACES[@]}"; do
        ip netns delete "$ns" 2>/dev/null || true
    done
    rm -f "/var/run/wireguard/$HUB_WG.sock" "/var/run/wireguard/$AGENT_WG.sock"
    rm -rf "/etc/netns/$NET_NS" "$WORK"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Traffic from a namespace with a default route could leave the machine; checked before every send.
no_default_routes() {
    for ns in "${NAMESPACES[@]}"; do
        if ip -n "$ns" route show default | grep -q . || ip -n "$ns" -6 route show default | grep -q .; then
            echo "Der Namensraum $ns hat eine Standardroute; abgebrochen." >&2
            exit 1
        fi
    done
}

# A veth pair whose ends are made inside the namespaces, so they never exist in the root namespace.
join() {  # NS_A LINK_A IP_A NS_B LINK_B IP_B
    ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
    ip -n "$1" addr add "$3/24" dev "$2"
    ip -n "$4" addr add "$6/24" dev "$5"
    ip -n "$1" link set "$2" up
    ip -n "$4" link set "$5" up
}
for ns in "${NAMESPACES[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
done
join "$GW_NS" "vgbg$RUN" "$GATEWAY_PUBLIC_IP" "$NET_NS" "vgbi$RUN" 172.31.69.2
join "$GW_NS" "vgbu$RUN" "$GATEWAY_UNDERLAY_IP" "$AGENT_NS" "vgba$RUN" 172.31.71.2
no_default_routes
# The visitor's resolver: ip netns exec shows this file as /etc/hosts inside the namespace.
mkdir -p "/etc/netns/$NET_NS"
echo "$GATEWAY_PUBLIC_IP shop.$DOMAIN" > "/etc/netns/$NET_NS/hosts"

# The agent talks to the controller over the underlay, as a manager does over the internet; the proxy API
# answers only on the overlay.
cat > "$WORK/gateway.ini" <<INI
[gateway]
overlay_subnet = $OVERLAY
public_endpoint = $GATEWAY_UNDERLAY_IP:51820
public_domain = $DOMAIN
controller_listen = $GATEWAY_UNDERLAY_IP:18080
state_dir = $WORK/state
heartbeat_interval = 60
[wireguard]
interface = $HUB_WG
listen_port = 51820
[edge]
tls = internal
INI
in_gw "$GATEWAY" --config "$WORK/gateway.ini" serve 2>"$WORK/gateway.log" &
for _ in $(seq 100); do
    in_agent curl -s -o /dev/null "http://$GATEWAY_UNDERLAY_IP:18080/" && break
    sleep 0.1
done

# Secrets stay in files: the agent's key for wg, the token for curl's header.
umask 077
wg genkey > "$WORK/agent.key"
AGENT_PUBLIC=$(wg pubkey < "$WORK/agent.key")
echo "X-Agent-Token: $(in_gw "$GATEWAY" --config "$WORK/gateway.ini" token add --label bench 2>/dev/null)" \
    > "$WORK/token.header"
umask 022
api() {  # URL JSON: the answer's body
    in_agent curl -sS -f -H "@$WORK/token.header" -H 'Content-Type: application/json' -d "$2" "$1"
}
CONTROLLER="http://$GATEWAY_UNDERLAY_IP:18080/api/agent"
AGENT_IP=$(api "$CONTROLLER/register" \
    "{\"agent_id\":\"bench-agent\",\"hostname\":\"bench\",\"public_key\":\"$AGENT_PUBLIC\",\"lan_networks\":[]}" |
    jq -r .wg_ip)
HUB_PUBLIC=$(api "$CONTROLLER/config" '{"agent_id":"bench-agent"}' | jq -r .wg.server_public_key)
heartbeat() { api "$CONTROLLER/heartbeat" '{"agent_id":"bench-agent","wg_running":true}' >/dev/null; }

# Its notice about kernel support is noise here; its output counts only when it fails.
in_agent wireguard-go "$AGENT_WG" >"$WORK/wireguard-go.log" 2>&1 || { cat "$WORK/wireguard-go.log" >&2; exit 1; }
in_agent wg set "$AGENT_WG" private-key "$WORK/agent.key" peer "$HUB_PUBLIC" \
    endpoint "$GATEWAY_UNDERLAY_IP:51820" allowed-ips "$OVERLAY" persistent-keepalive 1
in_agent ip address add "$AGENT_IP/24" dev "$AGENT_WG"
in_agent ip link set "$AGENT_WG" up
for _ in $(seq 20); do
    in_agent ping -c 1 -W 1 "$OVERLAY_GATEWAY_IP" >/dev/null && break
done
in_agent ping -c 1 -W 1 "$OVERLAY_GATEWAY_IP" >/dev/null ||
    { echo "Der Tunnel zum Gateway kommt nicht zustande." >&2; exit 1; }

# OPcache on, as the manager's pool serves. On all of the agent namespace's addresses: its loopback for the
# direct figures, its overlay address for the tunnel.
PHP_CLI_SERVER_WORKERS=4 in_agent php -d opcache.enable_cli=1 -S "0.0.0.0:$PORT" -t bench/pages >/dev/null 2>&1 &
heartbeat
api "http://$OVERLAY_GATEWAY_IP:8090/api/agent/proxy/register" \
    "{\"agent_id\":\"bench-agent\",\"instance_name\":\"Bench\",\"subdomain\":\"shop\",\"target_port\":$PORT,\"backend_proto\":\"http\"}" \
    >/dev/null
for _ in $(seq 100); do
    [ "$(in_net curl -sk -o /dev/null -w '%{http_code}' "https://shop.$DOMAIN/hello.php")" = 200 ] && break
    sleep 0.1
done

figures() {  # rps and p99 from wrk --latency
    awk '/Requests\/sec/ {rps=$2} /^ +99%/ {p99=$2} END {printf "%10s req/s   p99 %s", rps, p99}'
}
measure() {  # PAGE LABEL NAMESPACE URL
    no_default_routes
    heartbeat
    printf '%-8s %-58s %s\n' "$1" "$2" "$(ip netns exec "$3" wrk -t4 -c16 -d"${DURATION}s" --latency "$4" | figures)"
}
echo "$(date '+%Y-%m-%d %H:%M'), load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores, ${DURATION} s each"
printf '%-8s %-58s %s\n' page path figures
for page in hello report; do
    measure "$page" "direct (agent machine -> instance on loopback)" "$AGENT_NS" "http://127.0.0.1:$PORT/$page.php"
    measure "$page" "tunnel (gateway -> WireGuard -> instance, http)" "$GW_NS" "http://$AGENT_IP:$PORT/$page.php"
    measure "$page" "public (internet -> Caddy https -> WireGuard -> instance)" "$NET_NS" \
        "https://shop.$DOMAIN/$page.php"
done
