#!/usr/bin/env bash
# Starts or stops the throwaway servers that the pg and redis tests talk to.
#
#   scripts/test-servers.sh start <dir>   make certificates, start every server, write <dir>/servers.env
#   scripts/test-servers.sh stop <dir>    stop every server started in <dir> and remove <dir>
#
# Everything lives under <dir>: certificates, data directories, sockets, logs. The servers listen
# on free ports of 127.0.0.1 only. Nothing outside <dir> is touched.
#
# Servers plug in as modules: every scripts/test-servers.d/*.sh is sourced in its own subshell and
# must define `server_start` and `server_stop`. They see these variables:
#   TW_SERVERS_DIR  the <dir> argument (absolute)
#   TW_CERTS_DIR    certificates and keys made here (see make_certs below)
#   TW_ENV_FILE     the env file; server_start appends KEY=value lines to it
# and these helpers: free_ports N (prints N free loopback ports), as_service_user CMD...
# (runs CMD as the user that owns the server processes), env_put KEY VALUE.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
}

[ $# -eq 2 ] || usage
action=$1
made_dir=0
[ -d "$2" ] || made_dir=1
mkdir -p "$2"
TW_SERVERS_DIR=$(cd "$2" && pwd)
TW_CERTS_DIR="$TW_SERVERS_DIR/certs"
TW_ENV_FILE="$TW_SERVERS_DIR/servers.env"
modules_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test-servers.d"
export TW_SERVERS_DIR TW_CERTS_DIR TW_ENV_FILE

# Server processes may not run as root (initdb refuses it), so as root they run as the
# postgres user, which the PostgreSQL packages create.
if [ "$(id -u)" -eq 0 ]; then
  TW_SERVICE_USER=postgres
else
  TW_SERVICE_USER=$(id -un)
fi
export TW_SERVICE_USER

as_service_user() {
  if [ "$(id -un)" = "$TW_SERVICE_USER" ]; then
    "$@"
  else
    runuser -u "$TW_SERVICE_USER" -- "$@"
  fi
}

# As root the servers run as another user, who must be able to enter every directory on the way
# to <dir>; a private parent (mode 0700, as mktemp -d makes) would otherwise stop initdb and
# redis with "Permission denied" half-way through. <dir> itself is opened up by `start`.
check_reachable() {
  [ "$(id -un)" = "$TW_SERVICE_USER" ] && return 0
  if ! id -u "$TW_SERVICE_USER" >/dev/null 2>&1; then
    echo "test-servers: the user $TW_SERVICE_USER, who runs the servers, does not exist" \
      "(the postgresql-15 package makes it; run scripts/install-deps.sh)" >&2
    return 1
  fi
  local parent
  parent=$(dirname "$TW_SERVERS_DIR")
  as_service_user test -x "$parent" 2>/dev/null && return 0
  local path="" part blocked=$parent
  local -a parts
  IFS=/ read -ra parts <<<"${parent#/}"
  for part in "${parts[@]}"; do
    path="$path/$part"
    if ! as_service_user test -x "$path" 2>/dev/null; then
      blocked=$path
      break
    fi
  done
  echo "test-servers: cannot use $TW_SERVERS_DIR: the servers run as the user" \
    "$TW_SERVICE_USER, who may not enter $blocked (owner $(stat -c %U "$blocked")," \
    "mode $(stat -c %a "$blocked")); pick a directory $TW_SERVICE_USER can reach," \
    "or run: chmod o+x $blocked" >&2
  return 1
}

# Prints N distinct free TCP ports on 127.0.0.1, one a line. All sockets are held until every
# port is chosen, so the N ports differ.
free_ports() {
  local n=$1
  if command -v python3 >/dev/null 2>&1; then
    python3 - "$n" <<'EOF'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
for s in socks:
    print(s.getsockname()[1])
EOF
    return
  fi
  local used chosen=() port
  used=$(ss -Htan 2>/dev/null | awk '{print $4}' | sed 's/.*://' | sort -u)
  while [ ${#chosen[@]} -lt "$n" ]; do
    port=$((20000 + RANDOM % 40000))
    if ! grep -qx "$port" <<<"$used" && [[ " ${chosen[*]} " != *" $port "* ]]; then
      chosen+=("$port")
    fi
  done
  printf '%s\n' "${chosen[@]}"
}

env_put() {
  printf '%s=%s\n' "$1" "$2" >>"$TW_ENV_FILE"
}

export -f as_service_user free_ports env_put

# Certificates for every TLS server:
#   ca.crt / ca.key                  the trusted test CA (RSA 2048)
#   server.crt / server.key          localhost and 127.0.0.1, signed by ca.crt (sha256WithRSAEncryption)
#   other-host.crt / .key            names only other-host.test, signed by ca.crt
#   expired.crt / .key               localhost and 127.0.0.1, signed by ca.crt, expired in 2020
#   ca-ec.crt / ca-ec.key            a second trusted CA, ECDSA P-384
#   server-ec.crt / server-ec.key    localhost and 127.0.0.1, ECDSA P-384 signed with ecdsa-with-SHA384
#   ca-all.crt                       ca.crt followed by ca-ec.crt
#   untrusted-ca.crt / .key          a CA that no test trusts
#   untrusted.crt / .key             localhost and 127.0.0.1, signed by untrusted-ca.crt
make_certs() {
  local d=$TW_CERTS_DIR
  mkdir -p "$d"
  cd "$d"
  local server_ext=$'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n'
  local other_ext=$'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other-host.test\n'
  local ec_ext=$'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n'
  printf '%s' "$server_ext" >server.ext
  printf '%s' "$other_ext" >other-host.ext
  printf '%s' "$ec_ext" >server-ec.ext

  make_ca() {  # name subject keyalg-args... ; the last argument is the digest
    local name=$1 subject=$2 digest=$3
    shift 3
    openssl req -x509 -new -nodes "$@" -keyout "$name.key" -out "$name.crt" -days 3650 \
      "-$digest" -subj "$subject" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      2>/dev/null
  }
  make_leaf() {  # name ca digest extfile keyalg-args...
    local name=$1 ca=$2 digest=$3 ext=$4
    shift 4
    openssl req -new -nodes "$@" -keyout "$name.key" -out "$name.csr" \
      -subj "/CN=$name" 2>/dev/null
    openssl x509 -req -in "$name.csr" -CA "$ca.crt" -CAkey "$ca.key" -CAcreateserial \
      -days 825 "-$digest" -extfile "$ext" -out "$name.crt" 2>/dev/null
    rm -f "$name.csr"
  }

  make_ca ca "/CN=tarnwick test CA" sha256 -newkey rsa:2048
  make_leaf server ca sha256 server.ext -newkey rsa:2048
  make_leaf other-host ca sha256 other-host.ext -newkey rsa:2048

  make_ca ca-ec "/CN=tarnwick test CA P-384" sha384 -newkey ec -pkeyopt ec_paramgen_curve:P-384
  make_leaf server-ec ca-ec sha384 server-ec.ext -newkey ec -pkeyopt ec_paramgen_curve:P-384

  make_ca untrusted-ca "/CN=tarnwick untrusted CA" sha256 -newkey rsa:2048
  make_leaf untrusted untrusted-ca sha256 server.ext -newkey rsa:2048

  # x509 -req cannot set a start date; openssl ca can.
  mkdir -p ca-db/new
  : >ca-db/index.txt
  echo 1000 >ca-db/serial
  cat >ca-db/ca.cnf <<EOF
[ ca ]
default_ca = tw_ca
[ tw_ca ]
database = $d/ca-db/index.txt
new_certs_dir = $d/ca-db/new
serial = $d/ca-db/serial
certificate = $d/ca.crt
private_key = $d/ca.key
default_md = sha256
policy = tw_policy
unique_subject = no
copy_extensions = none
[ tw_policy ]
commonName = supplied
EOF
  openssl req -new -nodes -newkey rsa:2048 -keyout expired.key -out expired.csr \
    -subj "/CN=expired" 2>/dev/null
  openssl ca -batch -config ca-db/ca.cnf -startdate 20200101000000Z -enddate 20200201000000Z \
    -extfile server.ext -in expired.csr -out expired.crt -notext 2>/dev/null
  rm -f expired.csr

  cat ca.crt ca-ec.crt >ca-all.crt
  chmod 644 ./*.crt
  chmod 600 ./*.key
  cd - >/dev/null
}

# Each module runs in a shell of its own with errexit on: called from `if !` or `||`, a function
# of this shell would run with errexit ignored and go on past a failed step. Starting ends at the
# first module that fails; stopping tries every module.
run_modules() {
  local fn=$1 m status=0
  for m in "$modules_dir"/*.sh; do
    [ -f "$m" ] || continue
    # shellcheck disable=SC2016
    if ! bash -euo pipefail -c 'source "$1"; "$2"' module "$m" "$fn"; then
      status=1
      [ "$fn" = server_stop ] || break
    fi
  done
  return "$status"
}

stop_all() {
  if [ -d "$TW_SERVERS_DIR" ]; then
    run_modules server_stop || true
  fi
}

case "$action" in
  start)
    if ! check_reachable; then
      if [ "$made_dir" = 1 ]; then rmdir "$TW_SERVERS_DIR"; fi
      exit 1
    fi
    stop_all
    find "$TW_SERVERS_DIR" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
    chmod 755 "$TW_SERVERS_DIR"
    make_certs
    {
      echo "# Written by scripts/test-servers.sh; read by tests/support/test_env.hpp."
      echo "TLS_CA_FILE=$TW_CERTS_DIR/ca.crt"
      echo "TLS_CA_EC_FILE=$TW_CERTS_DIR/ca-ec.crt"
      echo "TLS_CA_ALL_FILE=$TW_CERTS_DIR/ca-all.crt"
      echo "TLS_UNTRUSTED_CA_FILE=$TW_CERTS_DIR/untrusted-ca.crt"
      echo "TLS_SERVER_CERT=$TW_CERTS_DIR/server.crt"
      echo "TLS_SERVER_KEY=$TW_CERTS_DIR/server.key"
      echo "TLS_SERVER_EC_CERT=$TW_CERTS_DIR/server-ec.crt"
      echo "TLS_SERVER_EC_KEY=$TW_CERTS_DIR/server-ec.key"
      echo "TLS_OTHER_HOST_CERT=$TW_CERTS_DIR/other-host.crt"
      echo "TLS_OTHER_HOST_KEY=$TW_CERTS_DIR/other-host.key"
      echo "TLS_OTHER_HOST_NAME=other-host.test"
      echo "TLS_EXPIRED_CERT=$TW_CERTS_DIR/expired.crt"
      echo "TLS_EXPIRED_KEY=$TW_CERTS_DIR/expired.key"
      echo "TLS_UNTRUSTED_CERT=$TW_CERTS_DIR/untrusted.crt"
      echo "TLS_UNTRUSTED_KEY=$TW_CERTS_DIR/untrusted.key"
    } >"$TW_ENV_FILE"
    if ! run_modules server_start; then
      echo "test-servers: a server failed to start; stopping the others" >&2
      stop_all
      exit 1
    fi
    echo "test-servers: running; env file $TW_ENV_FILE"
    ;;
  stop)
    stop_all
    rm -rf "$TW_SERVERS_DIR"
    echo "test-servers: stopped"
    ;;
  *)
    usage
    ;;
esac
