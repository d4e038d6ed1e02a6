#!/usr/bin/env bash
# The cost of the gateway's public edge: requests per second and p99 of the hello and the report page,
# once through the whole public path (a visitor in an "internet" namespace -> the gateway's Caddy over
# https -> the instance) and once from the instance's own machine straight to the instance. Runs as root
# in two network namespaces of its own, without a default route; the instance is php -S with four
# workers on the gateway namespace's loopback, which stands for the agents' overlay. Prints figures only.
#   bench/edge_bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build}
DURATION=${2:-10}
GATEWAY="$BUILD_DIR/tests/recorded_hub_gateway"
[ "$(id -u)" -eq 0 ] || { echo "edge_bench.sh muss als root laufen (Netzwerk-Namensräume)." >&2; exit 1; }
[ -x "$GATEWAY" ] || { echo "$GATEWAY fehlt: zuerst cmake --build $BUILD_DIR" >&2; exit 1; }
for tool in wrk curl php caddy ip; do
    command -v "$tool" >/dev/null || { echo "$tool ist nicht installiert (scripts/install-deps.sh)." >&2; exit 1; }
done

RUN=$$
GW_NS="vgb-gateway-$RUN"
NET_NS="vgb-internet-$RUN"
WORK=$(mktemp -d)
DOMAIN=bench.test
GATEWAY_IP=172.31.69.1

# Everything this script starts runs inside its own namespaces; ending what runs there ends it all.
end_inside() {
    for ns in "$NET_NS" "$GW_NS"; do
        # shellcheck disable=SC2046
        kill "$1" $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
    done
}
clean_up() {
    end_inside -TERM
    sleep 1
    end_inside -KILL
    ip netns delete "$NET_NS" 2>/dev/null || true
    ip netns delete "$GW_NS" 2>/dev/null || true
    rm -rf "/etc/netns/$NET_NS" "$WORK"
}
trap clean_up EXIT

ip netns add "$GW_NS"
ip netns add "$NET_NS"
ip link add "vgbg$RUN" netns "$GW_NS" type veth peer name "vgbi$RUN" netns "$NET_NS"
ip -n "$GW_NS" link set lo up
ip -n "$NET_NS" link set lo up
ip -n "$GW_NS" addr add "$GATEWAY_IP/24" dev "vgbg$RUN"
ip -n "$NET_NS" addr add 172.31.69.2/24 dev "vgbi$RUN"
ip -n "$GW_NS" link set "vgbg$RUN" up
ip -n "$NET_NS" link set "vgbi$RUN" up
for ns in "$GW_NS" "$NET_NS"; do
    if ip -n "$ns" route show default | grep -q . || ip -n "$ns" -6 route show default | grep -q .; then
        echo "Der Namensraum $ns hat eine Standardroute; abgebrochen." >&2
        exit 1
    fi
done
# The visitor's resolver: ip netns exec shows this file as /etc/hosts inside the namespace.
mkdir -p "/etc/netns/$NET_NS"
echo "$GATEWAY_IP shop.$DOMAIN" > "/etc/netns/$NET_NS/hosts"

in_gw() { ip netns exec "$GW_NS" "$@"; }
in_net() { ip netns exec "$NET_NS" "$@"; }

cat > "$WORK/gateway.ini" <<INI
[gateway]
overlay_subnet = 127.0.0.0/16
public_endpoint = vpn.example.org:51820
public_domain = $DOMAIN
controller_listen = 127.0.0.1:18080
proxy_api_listen = 127.0.0.254:18090
state_dir = $WORK/state
heartbeat_interval = 60
[wireguard]
address = 127.0.0.254/16
[edge]
tls = internal
INI

PHP_CLI_SERVER_WORKERS=4 in_gw php -S 127.0.0.1:18081 -t bench/pages >/dev/null 2>&1 &
in_gw "$GATEWAY" --config "$WORK/gateway.ini" serve 2>"$WORK/gateway.log" &
for _ in $(seq 100); do
    in_gw curl -s -o /dev/null http://127.0.0.1:18080/ && break
    sleep 0.1
done

# One agent (the first gets 127.0.0.1, where the instance listens) publishes the instance through the
# gateway's own APIs, as a manager would.
TOKEN=$(in_gw "$GATEWAY" --config "$WORK/gateway.ini" token add --label bench 2>/dev/null)
api() { in_gw curl -sS -f -o /dev/null -H "X-Agent-Token: $TOKEN" -H 'Content-Type: application/json' -d "$2" "$1"; }
api http://127.0.0.1:18080/api/agent/register \
    '{"agent_id":"bench-agent","hostname":"bench","public_key":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","lan_networks":[]}'
heartbeat() { api http://127.0.0.1:18080/api/agent/heartbeat '{"agent_id":"bench-agent","wg_running":true}'; }
heartbeat
api http://127.0.0.254:18090/api/agent/proxy/register \
    '{"agent_id":"bench-agent","instance_name":"Bench","subdomain":"shop","target_port":18081,"backend_proto":"http"}'
for _ in $(seq 100); do
    [ "$(in_net curl -sk -o /dev/null -w '%{http_code}' "https://shop.$DOMAIN/hello.php")" = 200 ] && break
    sleep 0.1
done

figures() {  # rps and p99 from wrk --latency
    awk '/Requests\/sec/ {rps=$2} /^ +99%/ {p99=$2} END {printf "%10s req/s   p99 %s", rps, p99}'
}
printf '%-8s %-40s %s\n' page path figures
for page in hello report; do
    heartbeat
    direct=$(in_gw wrk -t4 -c16 -d"${DURATION}s" --latency "http://127.0.0.1:18081/$page.php" | figures)
    printf '%-8s %-40s %s\n' "$page" "direct (gateway machine -> instance)" "$direct"
    heartbeat
    public=$(in_net wrk -t4 -c16 -d"${DURATION}s" --latency "https://shop.$DOMAIN/$page.php" | figures)
    printf '%-8s %-40s %s\n' "$page" "public (internet -> Caddy https -> instance)" "$public"
done
