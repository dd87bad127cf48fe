# PostgreSQL 15 test clusters (sourced by scripts/test-servers.sh).
#
# One template cluster is made with initdb and given its roles and database; it is then copied
# into one cluster per server certificate and one without TLS:
#   tls         server.crt (localhost, 127.0.0.1; RSA, sha256)      PG_TLS_PORT
#   ec          server-ec.crt (ECDSA P-384, ecdsa-with-SHA384)       PG_EC_PORT
#   otherhost   other-host.crt (names other-host.test only)          PG_OTHERHOST_PORT
#   expired     expired.crt                                          PG_EXPIRED_PORT
#   untrusted   untrusted.crt (signed by untrusted-ca.crt)           PG_UNTRUSTED_PORT
#   plain       ssl = off                                            PG_PLAIN_PORT
# Every cluster has the same roles, passwords and pg_hba.conf:
#   tw_admin   superuser, scram-sha-256
#   tw_scram   scram-sha-256 (owner of database tw_test)
#   tw_md5     password stored as md5, hba method md5
#   tw_clear   hba method password (clear text)
# Database tw_test has the extensions citext and ltree.
# Env keys: PG_<CLUSTER>_PORT for each cluster above, PG_HOST (127.0.0.1), PG_DATABASE,
# PG_SOCKET_DIR (superuser tw_admin connects there without a password), and
# PG_ADMIN_USER/PASSWORD, PG_SCRAM_USER/PASSWORD, PG_MD5_USER/PASSWORD, PG_CLEAR_USER/PASSWORD.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
PG_ROOT="$TW_SERVERS_DIR/postgres"
PG_CLUSTERS=(tls ec otherhost expired untrusted plain)

pg_as() {
  as_service_user "$@"
}

server_start() {
  if [ ! -x "$PG_BIN/initdb" ]; then
    echo "postgres.sh: $PG_BIN/initdb not found" >&2
    return 1
  fi
  local admin_pw scram_pw md5_pw clear_pw
  admin_pw=$(openssl rand -hex 12)
  scram_pw=$(openssl rand -hex 12)
  md5_pw=$(openssl rand -hex 12)
  clear_pw=$(openssl rand -hex 12)

  mkdir -p "$PG_ROOT/sock" "$PG_ROOT/logs"
  chmod 700 "$PG_ROOT/sock"
  chown -R "$TW_SERVICE_USER" "$PG_ROOT"

  local pwfile="$PG_ROOT/admin.pw"
  printf '%s\n' "$admin_pw" >"$pwfile"
  chown "$TW_SERVICE_USER" "$pwfile"
  chmod 600 "$pwfile"
  pg_as "$PG_BIN/initdb" -D "$PG_ROOT/template" -U tw_admin --pwfile="$pwfile" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync >"$PG_ROOT/logs/initdb.log"
  rm -f "$pwfile"

  cat >"$PG_ROOT/template/pg_hba.conf" <<'EOF'
# TYPE  DATABASE  USER      ADDRESS        METHOD
local   all       all                      trust
host    all       tw_md5    127.0.0.1/32   md5
host    all       tw_clear  127.0.0.1/32   password
host    all       all       127.0.0.1/32   scram-sha-256
EOF
  cat >>"$PG_ROOT/template/postgresql.conf" <<EOF

# test cluster settings
listen_addresses = ''
unix_socket_directories = '$PG_ROOT/sock'
max_connections = 40
shared_buffers = 16MB
fsync = off
synchronous_commit = off
full_page_writes = off
password_encryption = 'scram-sha-256'
EOF
  chown "$TW_SERVICE_USER" "$PG_ROOT/template/pg_hba.conf"

  # Roles and database, made once in the template over its private socket.
  local setup_port
  setup_port=$(free_ports 1)
  pg_as "$PG_BIN/pg_ctl" -D "$PG_ROOT/template" -o "-p $setup_port" -l "$PG_ROOT/logs/template.log" \
    -w start >/dev/null
  pg_as "$PG_BIN/psql" -h "$PG_ROOT/sock" -p "$setup_port" -U tw_admin -d postgres \
    -v ON_ERROR_STOP=1 -q <<EOF
CREATE ROLE tw_scram LOGIN PASSWORD '$scram_pw';
SET password_encryption = 'md5';
CREATE ROLE tw_md5 LOGIN PASSWORD '$md5_pw';
RESET password_encryption;
CREATE ROLE tw_clear LOGIN PASSWORD '$clear_pw';
CREATE DATABASE tw_test OWNER tw_scram;
\connect tw_test
CREATE EXTENSION citext;
CREATE EXTENSION ltree;
EOF
  pg_as "$PG_BIN/pg_ctl" -D "$PG_ROOT/template" -m fast -w stop >/dev/null

  local ports
  mapfile -t ports < <(free_ports ${#PG_CLUSTERS[@]})
  local i name port data cert key
  for i in "${!PG_CLUSTERS[@]}"; do
    name=${PG_CLUSTERS[$i]}
    port=${ports[$i]}
    data="$PG_ROOT/$name"
    pg_as cp -a "$PG_ROOT/template" "$data"
    case "$name" in
      tls) cert=server ;;
      ec) cert=server-ec ;;
      otherhost) cert=other-host ;;
      expired) cert=expired ;;
      untrusted) cert=untrusted ;;
      plain) cert= ;;
    esac
    {
      echo "listen_addresses = '127.0.0.1'"
      echo "port = $port"
      if [ -n "$cert" ]; then
        echo "ssl = on"
        echo "ssl_cert_file = 'server.crt'"
        echo "ssl_key_file = 'server.key'"
      else
        echo "ssl = off"
      fi
    } | pg_as tee -a "$data/postgresql.conf" >/dev/null
    if [ -n "$cert" ]; then
      # The key must belong to the server's user with mode 600.
      install -o "$TW_SERVICE_USER" -m 644 "$TW_CERTS_DIR/$cert.crt" "$data/server.crt"
      install -o "$TW_SERVICE_USER" -m 600 "$TW_CERTS_DIR/$cert.key" "$data/server.key"
    fi
    pg_as "$PG_BIN/pg_ctl" -D "$data" -l "$PG_ROOT/logs/$name.log" -w -t 60 start >/dev/null
    local upper
    upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
    env_put "PG_${upper}_PORT" "$port"
  done

  env_put PG_HOST 127.0.0.1
  env_put PG_DATABASE tw_test
  env_put PG_SOCKET_DIR "$PG_ROOT/sock"
  env_put PG_ADMIN_USER tw_admin
  env_put PG_ADMIN_PASSWORD "$admin_pw"
  env_put PG_SCRAM_USER tw_scram
  env_put PG_SCRAM_PASSWORD "$scram_pw"
  env_put PG_MD5_USER tw_md5
  env_put PG_MD5_PASSWORD "$md5_pw"
  env_put PG_CLEAR_USER tw_clear
  env_put PG_CLEAR_PASSWORD "$clear_pw"
}

server_stop() {
  [ -d "$PG_ROOT" ] || return 0
  local name
  for name in "${PG_CLUSTERS[@]}" template; do
    if [ -f "$PG_ROOT/$name/postmaster.pid" ]; then
      pg_as "$PG_BIN/pg_ctl" -D "$PG_ROOT/$name" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  rm -rf "$PG_ROOT"
}
