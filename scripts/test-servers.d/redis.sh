# Redis 7 test servers (sourced by scripts/test-servers.sh).
#
#   main        plain port REDIS_PORT and TLS port REDIS_TLS_PORT (server.crt: localhost,
#               127.0.0.1), tls-auth-clients no
#   otherhost   TLS port REDIS_OTHERHOST_TLS_PORT only (other-host.crt: other-host.test only)
# Both: requirepass REDIS_PASSWORD for the default user, ACL users
#   tw_acl      REDIS_ACL_USER / REDIS_ACL_PASSWORD, every key and command
#   tw_noscan   REDIS_NOSCAN_USER / REDIS_NOSCAN_PASSWORD, every command but SCAN
# enable-debug-command local (DEBUG PROTOCOL yields every RESP3 type), no persistence,
# 127.0.0.1 only.

REDIS_SERVER=${REDIS_SERVER:-redis-server}
REDIS_ROOT="$TW_SERVERS_DIR/redis"
REDIS_INSTANCES=(main otherhost)

server_start() {
  if ! command -v "$REDIS_SERVER" >/dev/null 2>&1; then
    echo "redis.sh: $REDIS_SERVER not found" >&2
    return 1
  fi
  local password acl_password noscan_password
  password=$(openssl rand -hex 12)
  acl_password=$(openssl rand -hex 12)
  noscan_password=$(openssl rand -hex 12)

  local ports
  mapfile -t ports < <(free_ports 3)
  local plain_port=${ports[0]} tls_port=${ports[1]} otherhost_port=${ports[2]}

  mkdir -p "$REDIS_ROOT"
  local name dir cert conf
  for name in "${REDIS_INSTANCES[@]}"; do
    dir="$REDIS_ROOT/$name"
    mkdir -p "$dir"
    case "$name" in
      main) cert=server ;;
      otherhost) cert=other-host ;;
    esac
    install -m 644 "$TW_CERTS_DIR/$cert.crt" "$dir/server.crt"
    install -m 600 "$TW_CERTS_DIR/$cert.key" "$dir/server.key"
    conf="$dir/redis.conf"
    {
      echo "bind 127.0.0.1"
      if [ "$name" = main ]; then
        echo "port $plain_port"
        echo "tls-port $tls_port"
      else
        echo "port 0"
        echo "tls-port $otherhost_port"
      fi
      echo "tls-cert-file $dir/server.crt"
      echo "tls-key-file $dir/server.key"
      echo "tls-ca-cert-file $TW_CERTS_DIR/ca.crt"
      echo "tls-auth-clients no"
      echo "requirepass $password"
      echo "user tw_acl on >$acl_password ~* &* +@all"
      echo "user tw_noscan on >$noscan_password ~* &* +@all -scan"
      echo "enable-debug-command local"
      echo 'save ""'
      echo "appendonly no"
      echo "daemonize yes"
      echo "dir $dir"
      echo "pidfile $dir/redis.pid"
      echo "logfile $dir/redis.log"
      echo "databases 16"
    } >"$conf"
    chmod 600 "$conf"
    chown -R "$TW_SERVICE_USER" "$dir"
    chmod 755 "$REDIS_ROOT"
    as_service_user "$REDIS_SERVER" "$conf"
  done

  # Wait until every server answers (the plain port, or the TLS port for otherhost).
  local tries=0
  until redis_ready "$plain_port" "" "$password" &&
    redis_ready "$otherhost_port" tls "$password"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      echo "redis.sh: servers did not come up; see $REDIS_ROOT/*/redis.log" >&2
      return 1
    fi
    sleep 0.1
  done

  env_put REDIS_HOST 127.0.0.1
  env_put REDIS_PORT "$plain_port"
  env_put REDIS_TLS_PORT "$tls_port"
  env_put REDIS_OTHERHOST_TLS_PORT "$otherhost_port"
  env_put REDIS_PASSWORD "$password"
  env_put REDIS_ACL_USER tw_acl
  env_put REDIS_ACL_PASSWORD "$acl_password"
  env_put REDIS_NOSCAN_USER tw_noscan
  env_put REDIS_NOSCAN_PASSWORD "$noscan_password"
}

redis_ready() {  # port tls? password
  local args=(-h 127.0.0.1 -p "$1" --no-auth-warning -a "$3")
  if [ "$2" = tls ]; then
    args+=(--tls --cacert "$TW_CERTS_DIR/ca.crt" --sni other-host.test)
  fi
  [ "$(redis-cli "${args[@]}" PING 2>/dev/null)" = PONG ]
}

server_stop() {
  [ -d "$REDIS_ROOT" ] || return 0
  local name pid
  for name in "${REDIS_INSTANCES[@]}"; do
    if [ -f "$REDIS_ROOT/$name/redis.pid" ]; then
      pid=$(cat "$REDIS_ROOT/$name/redis.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  done
  rm -rf "$REDIS_ROOT"
}
