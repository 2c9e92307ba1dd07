#!/usr/bin/env bash
# horolog-net: a small network of simulated hosts for the time daemon, built from network
# namespaces. Each host has its own network, UTS and mount namespace (host name, /etc/services,
# /etc/hosts, /etc/networks, /var/log and a /dev whose log socket and console are files of the
# host's directory), its own virtual clock and a helper that answers ICMP timestamp requests from
# that clock. The daemons run without CAP_SYS_TIME: the machine's clock is never touched.
#
#   horolog-net.sh DIR init PREFIX SPEED SLEW_PPM [DELAY_MS JITTER_MS]
#                                                   state in DIR, namespaces named PREFIX-*; each
#                                                   way of a timestamp request takes DELAY_MS
#                                                   plus or minus up to JITTER_MS (virtual)
#   horolog-net.sh DIR net NAME SUBNET              a LAN (a bridge), SUBNET like 10.77.1
#   horolog-net.sh DIR host NAME OFFSET NET:N...    a host, clock OFFSET seconds off, address
#                                                   SUBNET.N on each NET
#   horolog-net.sh DIR join NAME K NET              plug the host's K-th link into another LAN
#   horolog-net.sh DIR start NAME [ARGS...]         run horolog -d ARGS on the host
#   horolog-net.sh DIR run NAME [ARGS...]           the same in the foreground, to its end
#   horolog-net.sh DIR stop NAME                    end that daemon
#   horolog-net.sh DIR ctl NAME ARGS...             run horologctl ARGS on the host
#   horolog-net.sh DIR exec NAME PROGRAM ARGS...    run a program on the host, on its clock
#   horolog-net.sh DIR trace|syslog|wtmp NAME       the host's trace file, syslog, wtmp records
#   horolog-net.sh DIR clocks                       every host's virtual clock
#   horolog-net.sh DIR down                         end everything, remove the namespaces
#   horolog-net.sh sweep                            remove namespaces left by runs that died
set -euo pipefail

self=$(readlink -f "$0")
bin=$(dirname "$self")
lib=$(readlink -f "$bin/../lib")

die() { echo "horolog-net: $*" >&2; exit 1; }

if [[ ${1:-} == --help || $# -lt 1 ]]; then
  sed -n '2,/^set -e/p' "$self" | sed '$d; s/^# \{0,1\}//'
  exit 0
fi

if [[ $1 == sweep ]]; then
  for ns in $(ip netns list | awk '{print $1}'); do
    if [[ $ns =~ ^hz([0-9]+)x ]] && ! kill -0 "${BASH_REMATCH[1]}" 2>/dev/null; then
      for p in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
      ip netns del "$ns" 2>/dev/null || true
    fi
  done
  exit 0
fi

dir=$1
cmd=${2:-}
shift 2 || die "no command"
[[ $cmd == init ]] || [[ -f $dir/prefix ]] || die "$dir is not a test network"
prefix=$(cat "$dir/prefix" 2>/dev/null || true)
brns="$prefix-br"

hostdir() { echo "$dir/hosts/$1"; }
hostns() { echo "$prefix-$1"; }

alive() { # a process that has ended but not been reaped yet counts as gone
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

wait_gone() { # pid: up to 5 s, then SIGKILL
  local pid=$1
  for _ in $(seq 100); do alive "$pid" || return 0; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
}

in_host() { # what name args...: becomes the helper's inner step in the host's namespaces
  local what=$1 name=$2
  shift 2
  write_hosts
  exec ip netns exec "$(hostns "$name")" unshare --mount --uts --propagation private -- \
    "$self" "$dir" inner "$what" "$name" "$@"
}

write_hosts() {
  {
    echo "127.0.0.1 localhost"
    for h in "$dir"/hosts/*/; do
      [[ -f $h/addr ]] && echo "$(head -n1 "$h/addr") $(basename "$h")"
    done
  } >"$dir/hosts.txt"
}

case $cmd in
init)
  [[ $# -eq 3 || $# -eq 5 ]] || die "init PREFIX SPEED SLEW_PPM [DELAY_MS JITTER_MS]"
  mkdir -p "$dir/hosts" "$dir/nets"
  echo "$1" >"$dir/prefix"; echo "$2" >"$dir/speed"; echo "$3" >"$dir/slew"
  echo "${4:-0} ${5:-0}" >"$dir/legs"
  "$bin/horologctl" clock-epoch >"$dir/epoch"
  ip netns add "$1-br"
  ip -n "$1-br" link set lo up
  ;;
net)
  [[ $# -eq 2 ]] || die "net NAME SUBNET"
  echo "$2" >"$dir/nets/$1"
  ip -n "$brns" link add "b-$1" type bridge
  ip -n "$brns" link set "b-$1" up
  ;;
host)
  [[ $# -ge 3 ]] || die "host NAME OFFSET NET:N..."
  name=$1 offset=$2; shift 2
  hd=$(hostdir "$name") ns=$(hostns "$name")
  mkdir -p "$hd/etc" "$hd/log" "$hd/dev"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # The kernel would answer timestamp requests from the real clock: rate-limit its replies to
  # nothing, so that only the helper answers, from this host's clock.
  ip netns exec "$ns" sysctl -q -w net.ipv4.icmp_ratemask=$((6168 | (1 << 14))) \
    net.ipv4.icmp_ratelimit=2147483
  k=0
  : >"$hd/addr"; : >"$hd/etc/networks"
  for link in "$@"; do
    net=${link%%:*} n=${link##*:}
    subnet=$(cat "$dir/nets/$net") || die "no net $net"
    ip -n "$brns" link add "v$name$k" type veth peer name "eth$k" netns "$ns"
    ip -n "$brns" link set "v$name$k" master "b-$net" up
    ip -n "$ns" addr add "$subnet.$n/24" brd + dev "eth$k"
    ip -n "$ns" link set "eth$k" up
    echo "$subnet.$n" >>"$hd/addr"
    k=$((k + 1))
  done
  for f in "$dir"/nets/*; do echo "$(basename "$f") $(cat "$f")"; done >"$hd/etc/networks"
  echo "horolog 525/udp" >"$hd/etc/services"
  for d in null zero random urandom; do : >"$hd/dev/$d"; done
  : >"$hd/dev/console"; : >"$hd/log/wtmp"; : >"$hd/syslog"
  read -r emono ereal <"$dir/epoch"
  "$bin/horologctl" clock-init "$hd/clock" "$offset" "$(cat "$dir/speed")" \
    "$(cat "$dir/slew")" "$emono" "$ereal"
  read -r delay jitter <"$dir/legs"
  : >"$hd/icmp.log"
  ip netns exec "$ns" "$bin/horolog-hostd" --clock "$hd/clock" --syslog "$hd/dev/log" \
    --log "$hd/syslog" --delay-ms "$delay" --jitter-ms "$jitter" --icmp-log "$hd/icmp.log" \
    >"$hd/hostd.out" 2>&1 &
  echo $! >"$hd/hostd.pid"
  for _ in $(seq 100); do [[ -S $hd/dev/log ]] && break; sleep 0.05; done
  [[ -S $hd/dev/log ]] || die "helper of $name did not start"
  ;;
join)
  [[ $# -eq 3 ]] || die "join NAME K NET"
  ip -n "$brns" link set "v$1$2" master "b-$3"
  ;;
inner)
  # Runs in the host's own mount and UTS namespaces, then becomes the program.
  what=$1 name=$2; shift 2
  hd=$(hostdir "$name")
  hostname "$name"
  mount --bind "$hd/etc/services" /etc/services
  mount --bind "$dir/hosts.txt" /etc/hosts
  mount --bind "$hd/etc/networks" /etc/networks
  mount --bind "$hd/log" /var/log
  for d in null zero random urandom; do mount --bind "/dev/$d" "$hd/dev/$d"; done
  mount --rbind "$hd/dev" /dev
  nocaps=(setpriv --bounding-set=-sys_time --inh-caps=-sys_time)
  case $what in
  ctl) exec "${nocaps[@]}" "$bin/horologctl" "$@" ;;
  daemon) set -- "$bin/horolog" -d "$@" ;;
  esac
  exec "${nocaps[@]}" env LD_PRELOAD="$lib/libhorolog-vclock.so" HOROLOG_VCLOCK="$hd/clock" \
    ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0" "$@"
  ;;
exec)
  in_host exec "$@"
  ;;
start)
  name=$1; shift
  hd=$(hostdir "$name")
  in_host daemon "$name" "$@" >"$hd/stdout" 2>"$hd/stderr" &
  echo $! >"$hd/horolog.pid"
  ;;
run)
  in_host daemon "$@"
  ;;
stop)
  hd=$(hostdir "$1")
  if [[ -f $hd/horolog.pid ]]; then
    pid=$(cat "$hd/horolog.pid")
    kill "$pid" 2>/dev/null || true
    wait_gone "$pid"
    rm -f "$hd/horolog.pid"
  fi
  ;;
ctl)
  in_host ctl "$@"
  ;;
trace) cat "$(hostdir "$1")/log/horolog.log" 2>/dev/null || true ;;
syslog) cat "$(hostdir "$1")/syslog" ;;
wtmp) "$bin/horologctl" wtmp "$(hostdir "$1")/log/wtmp" ;;
clocks)
  for h in "$dir"/hosts/*/; do
    [[ -f $h/clock ]] && echo "$(basename "$h") $("$bin/horologctl" clock-read "$h/clock" | cut -d' ' -f2-)"
  done
  ;;
down)
  for h in "$dir"/hosts/*/; do
    [[ -d $h ]] || continue
    for f in horolog.pid hostd.pid; do
      if [[ -f $h/$f ]]; then
        pid=$(cat "$h/$f"); kill "$pid" 2>/dev/null || true; wait_gone "$pid"; rm -f "$h/$f"
      fi
    done
    ip netns del "$(hostns "$(basename "$h")")" 2>/dev/null || true
  done
  ip netns del "$brns" 2>/dev/null || true
  ;;
*) die "unknown command $cmd" ;;
esac
