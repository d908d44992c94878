#!/usr/bin/env bash
# serve.sh start <site folder> <port> <run folder>: starts Debian's nginx on
# 127.0.0.2:<port> serving the folder, as the current user, with its config,
# pid file and logs in <run folder>; returns once the port answers.
# serve.sh stop <run folder>: stops that nginx by its process id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

nginx_bin=$(command -v nginx || true)
[[ -z $nginx_bin && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx

case ${1:-} in
  start)
    site=$(cd "$2" && pwd)
    port=$3
    run=$(mkdir -p "$4" && cd "$4" && pwd)
    if [[ -z $nginx_bin ]]; then
      echo "serve.sh: nginx is not installed (run: bash scripts/setup.sh)" >&2
      exit 1
    fi
    user_line=""
    if [[ $(id -u) -eq 0 ]]; then
      user_line="user $(id -un) $(id -gn);"
    fi
    sed -e "s|@ROOT@|$site|g" -e "s|@PORT@|$port|g" -e "s|@RUN@|$run|g" \
      -e "s|@USER_LINE@|$user_line|" "$here/nginx.conf.in" >"$run/nginx.conf"
    "$nginx_bin" -p "$run" -e "$run/error.log" -c "$run/nginx.conf" -g "daemon on;"
    for _ in $(seq 1 100); do
      if [[ -s $run/nginx.pid ]] && (exec 3<>"/dev/tcp/127.0.0.2/$port") 2>/dev/null; then
        exit 0
      fi
      sleep 0.05
    done
    echo "serve.sh: nginx did not answer on 127.0.0.2:$port (see $run/error.log)" >&2
    [[ -s $run/nginx.pid ]] && kill "$(cat "$run/nginx.pid")" 2>/dev/null || true
    exit 1
    ;;
  stop)
    run=$2
    if [[ -s $run/nginx.pid ]]; then
      pid=$(cat "$run/nginx.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || exit 0
        sleep 0.05
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
    ;;
  *)
    echo "usage: serve.sh start <site folder> <port> <run folder> | stop <run folder>" >&2
    exit 2
    ;;
esac
