# Demo set-up for VelumoCalibrationTool: simulated devices and a private home. Sourced by
# tools/run-app.sh and by the run-command test:
#
#   source tools/demo-setup.sh
#   demo_start <build folder>     # simulators started, HOME and settings prepared, EXIT trap set
#   ... start the application ...
#   demo_stop                     # also run by the EXIT trap
#
# demo_start:
#   - starts tcp-device-sim (5.1 room), endpoint-sim (5.1, dual-rate filter cells) and, when it has
#     been built, the DSP-service stand-in, all on 127.0.0.1, reading the ports they print;
#   - sets HOME to <build>/demo-home (or VELUMO_DEMO_HOME), so that the user's ~/.config stays untouched (XAUTHORITY is
#     kept for a real display);
#   - puts two copies of libHalvexOvrinIO.so with their settings under the demo root's Plugins/:
#     gen1/ for the first-generation simulator, gen2/ for the endpoint simulator;
#   - writes velumo.settings (log levels, the DSP-service location);
#   - generates <build>/calibration-tool/velumo.conf with throw-away demo keys when it is missing;
#   - exports VELUMO_SCAN_DEVICES_AT_START=1, so that the application scans once its window shows.
# Afterwards demo_root is the application's root folder and demo_log its log file.

demo_pids=()

demo_fail() {
  echo "demo-setup: $*" >&2
  return 1
}

# Waits up to 20 s for a "listening on HOST:PORT" line in a program's output file; prints PORT.
demo_wait_for_port() {
  local output=$1 pid=$2 name=$3 line
  for _ in $(seq 200); do
    # "listening on HOST:PORT" (the device simulators) or "port PORT" (the DSP service).
    line=$(grep -m1 -oE 'listening on [^ ]*:[0-9]+|^port [0-9]+' "$output" 2>/dev/null || true)
    if [[ -n "$line" ]]; then
      echo "${line##*[: ]}"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      demo_fail "$name ended at start: $(tail -n 3 "$output")"
      return 1
    fi
    sleep 0.1
  done
  demo_fail "$name printed no port"
}

# Starts a program in the background with its output in <demo>/sim/<name>.out; sets demo_port.
demo_start_program() {
  local name=$1
  shift
  local output="$demo_home/sim/$name.out"
  "$@" >"$output" 2>&1 &
  local pid=$!
  demo_pids+=("$pid")
  demo_port=$(demo_wait_for_port "$output" "$pid" "$name") || return 1
  echo "demo-setup: $name on 127.0.0.1:$demo_port"
}

# Ends the programs demo_start started, by their process ids only.
demo_stop() {
  local pid
  for pid in "${demo_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${demo_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  demo_pids=()
}

# Settings file in the XML form of the application and the plug-in: demo_write_settings FILE KEY VALUE...
demo_write_settings() {
  local file=$1
  shift
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo ''
    echo '<PROPERTIES>'
    while [[ $# -ge 2 ]]; do
      printf '  <VALUE name="%s" val="%s"/>\n' "$1" "$2"
      shift 2
    done
    echo '</PROPERTIES>'
  } >"$file.tmp" && mv "$file.tmp" "$file"
}

# The application's configuration with throw-away keys, in the form the release configuration has.
demo_write_configuration() {
  local target=$1 dsp_location=$2 work
  work=$(mktemp -d)
  (
    set -e
    der_base64() { openssl pkcs8 -topk8 -nocrypt -in "$1" -outform DER | base64 -w0; }
    oaep_sha1() { openssl pkeyutl -encrypt -pubin -inkey "$1" -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1; }
    hide() { printf '%s' "$1" | oaep_sha1 "$work/a.pub" | base64 -w0; }
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/a.pem" 2>/dev/null
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1536 -out "$work/b.pem" 2>/dev/null
    openssl pkey -in "$work/a.pem" -pubout -out "$work/a.pub"
    openssl pkey -in "$work/b.pem" -pubout -out "$work/b.pub"
    openssl rand 48 >"$work/m.bin"
    {
      echo "# Demo configuration written by tools/demo-setup.sh: throw-away keys, not a release configuration."
      echo "crypto.hiddenStringKey=$(der_base64 "$work/a.pem")"
      echo "crypto.keyMaterialKey=$(der_base64 "$work/b.pem")"
      echo "crypto.keyMaterial=$(oaep_sha1 "$work/b.pub" <"$work/m.bin" | base64 -w0)"
      # The DSP-service request as the stand-in (tools/dsp-service) reads it.
      echo "hidden.dspServiceSettingKey=$(hide DSPServiceLocation)"
      echo "hidden.dspServiceLocation=$(hide "$dsp_location")"
      local i=1 name
      for name in cfg inst os fw product machine data; do
        echo "hidden.dspServiceParam$i=$(hide "$name")"
        i=$((i + 1))
      done
      echo "hidden.dspServiceClient=$(hide velumo-demo)"
      echo "hidden.dspServiceStatusTable=$(hide "OK=14;ERR=30;BUSY=31")"
      echo "hidden.filterExportDumpSetting=$(hide FilterExportDump)"
    } >"$target.tmp"
    mv "$target.tmp" "$target"
  )
  local status=$?
  rm -rf "$work"
  return $status
}

demo_start() {
  local build
  build=$(cd "$1" && pwd) || return 1
  local source_root
  source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

  local plugin="$build/device-plugin/libHalvexOvrinIO.so"
  local tcp_sim="$build/tools/tcp-device-sim/tcp-device-sim"
  local endpoint_sim="$build/tools/endpoint-sim/endpoint-sim"
  local file
  for file in "$plugin" "$tcp_sim" "$endpoint_sim"; do
    [[ -e "$file" ]] || { demo_fail "$file is missing: build first"; return 1; }
  done
  local shared_libraries=()
  for file in libhalvex_tcp_proto.so libvelumo_endpoint_schema.so; do
    local found
    found=$(find "$build/device-plugin" "$build/common" -name "$file" -print -quit 2>/dev/null)
    [[ -n "$found" ]] || { demo_fail "$file is missing: build first"; return 1; }
    shared_libraries+=("$found")
  done

  # XAUTHORITY defaults to ~/.Xauthority: keep the user's for a real display before HOME changes.
  if [[ -n "${DISPLAY:-}" && -z "${XAUTHORITY:-}" && -f "$HOME/.Xauthority" ]]; then
    export XAUTHORITY="$HOME/.Xauthority"
  fi
  demo_home="${VELUMO_DEMO_HOME:-$build/demo-home}"
  export HOME="$demo_home"
  demo_root="$HOME/.config/Application Support/Ovrin/OEM/Halvex"
  demo_log="$demo_root/Logs/velumo.log"
  mkdir -p "$demo_home/sim" "$demo_root/Logs"
  rm -rf "$demo_root/Plugins"
  rm -f "$demo_log"

  trap demo_stop EXIT

  demo_start_program tcp-device-sim "$tcp_sim" --port 0 --layout 5.1 || return 1
  local tcp_port=$demo_port
  demo_start_program endpoint-sim "$endpoint_sim" --port 0 \
    --config "$source_root/tools/endpoint-sim/example-5.1-dual-rate.txtpb" || return 1
  local endpoint_port=$demo_port
  local dsp_location=""
  local dsp_service
  dsp_service=$(find "$build/tools/dsp-service" -maxdepth 1 -type f -executable -name '*dsp-service*' \
    -print -quit 2>/dev/null || true)
  if [[ -n "$dsp_service" ]]; then
    demo_start_program dsp-service "$dsp_service" --port 0 --payload-parameter data || return 1
    dsp_location="http://127.0.0.1:$demo_port/"
  else
    echo "demo-setup: no DSP-service stand-in built; filter design has no remote step"
  fi

  # Two copies of the plug-in, one per generation, each with the protocol libraries beside it. Those
  # are links to the built files, so that every way of finding them (the plug-in's run path, the
  # library path, the host trying each library of the folder) loads one and the same file: a second
  # copy would register its message schemas again.
  local generation
  for generation in gen1 gen2; do
    mkdir -p "$demo_root/Plugins/$generation"
    cp "$plugin" "$demo_root/Plugins/$generation/"
    for file in "${shared_libraries[@]}"; do
      ln -s "$file" "$demo_root/Plugins/$generation/$(basename "$file")"
    done
  done
  demo_write_settings "$demo_root/Plugins/gen1/libHalvexOvrinIO.settings" \
    Device "TCP:127.0.0.1:$tcp_port" OvrinIOVersion 1 Timeout true
  demo_write_settings "$demo_root/Plugins/gen2/libHalvexOvrinIO.settings" \
    Device "TCP:127.0.0.1:$endpoint_port" OvrinIOVersion 2 Timeout 5000

  demo_write_settings "$demo_root/velumo.settings" \
    LogLevel INFO \
    libHalvexOvrinIO_LogTarget "$demo_root/Logs/libHalvexOvrinIO.log" \
    libHalvexOvrinIO_LogLevel INFO \
    DSPServiceLocation "$dsp_location"

  local configuration="$build/calibration-tool/velumo.conf"
  if [[ ! -s "$configuration" ]]; then
    demo_write_configuration "$configuration" "${dsp_location:-http://127.0.0.1:8080/}" || {
      demo_fail "could not write $configuration"
      return 1
    }
    echo "demo-setup: wrote $configuration with demo keys"
  fi

  export VELUMO_SCAN_DEVICES_AT_START=1
}

# The plug-in loading lines of the application's log.
demo_print_loading_lines() {
  grep -o "Loading '.*'\.\.\." "$demo_log" 2>/dev/null || true
}
