# Demo set-up for VelumoCalibrationTool: simulated devices and a private home. Sourced by
# tools/run-app.sh and by the run-command test:
#
#   source tools/demo-setup.sh
#   demo_start <build folder>     # simulators started, HOME and settings prepared, EXIT trap set
#   ... start the application ...
#   demo_stop                     # also run by the EXIT trap
#
# demo_start:
#   - starts tcp-device-sim (5.1 room of seed 1, two-way full-range loudspeakers; VELUMO_DEMO_LAYOUT
#     and VELUMO_DEMO_SEED choose another layout, Mono, 2.0 or 7.1, and another room), endpoint-sim (5.1,
#     dual-rate filter cells, or the configuration VELUMO_DEMO_ENDPOINT_CONFIG names; its room, when it
#     plays one, the same seed) and, when it has
#     been built, the DSP-service stand-in, all on 127.0.0.1, reading the ports they print;
#   - sets HOME to <build>/demo-home (or VELUMO_DEMO_HOME), so that the user's ~/.config stays untouched (XAUTHORITY is
#     kept for a real display);
#   - puts two copies of libHalvexOvrinIO.so with their settings under the demo root's Plugins/:
#     gen1/ for the first-generation simulator, gen2/ for the endpoint simulator;
#   - sets the log levels and the DSP-service location in velumo.settings, keeping every other value
#     the user changed there (window state, mappings, last devices);
#   - puts the calibration file of the simulated room's microphone into MicCalFiles, its "#!" line
#     naming the first-generation simulator's input, so that the microphone page finds it;
#   - generates <build>/calibration-tool/velumo.conf with throw-away demo keys when it is missing;
#   - exports VELUMO_SCAN_DEVICES_AT_START=1, so that the application scans once its window shows;
#   - with VELUMO_DEMO_JACK_SERVER naming a running JACK server, lets the endpoint simulator play its
#     room (1 s sweeps, 0.4 s of silence) into that server's port simroom:mic, and names that port's
#     client, the application's JACK input "JACK:simroom", in the microphone file's "#!" line.
#   - the simulators and the service take switches through named pipes beside their output files
#     (<demo>/sim/tcp-device-sim.control, <demo>/sim/endpoint-sim.control, <demo>/sim/dsp-service.control;
#     tools/e2e/README.md): the simulators' microphone moves with `echo position 1 > <pipe>`.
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

# Sets values in a settings file of that form and keeps the others: demo_update_settings FILE KEY VALUE...
demo_update_settings() {
  local file=$1
  shift
  python3 - "$file" "$@" <<'PY'
import os, sys
import xml.etree.ElementTree as ET
path, pairs = sys.argv[1], sys.argv[2:]
root = ET.Element("PROPERTIES")
if os.path.exists(path):
    try:
        parsed = ET.parse(path).getroot()
        if parsed.tag == "PROPERTIES":
            root = parsed
    except ET.ParseError:
        pass  # an unreadable file is replaced, as the application itself would
values = {e.get("name"): e for e in root.findall("VALUE")}
for key, value in zip(pairs[0::2], pairs[1::2]):
    element = values.get(key)
    if element is None:
        element = ET.SubElement(root, "VALUE", name=key)
    element.set("val", value)
ET.indent(root)
with open(path + ".tmp", "wb") as out:
    out.write(b'<?xml version="1.0" encoding="UTF-8"?>\n\n')
    out.write(ET.tostring(root, encoding="utf-8"))
    out.write(b"\n")
    out.flush()
    os.fsync(out.fileno())
os.replace(path + ".tmp", path)
PY
}

# The input of the first-generation simulator as the microphone page names it ("type:name"): what the
# "#!" line of its calibration file says.
demo_simulator_input="Halvex:Sim Processor"

# Writes the calibration file of the simulated room's microphone (tools/simroom, the simulator's room:
# its layout and seed, 48 kHz) into MicCalFiles: simroom's comment lines, the "#!" line naming the
# simulator's input, then the table. A file of that name that simroom did not write is left alone.
demo_write_microphone_file() {
  local simroom=$1 folder=$2 file work
  file="$folder/Simulated_Microphone.txt"
  if [[ -e "$file" ]] && ! head -n 1 "$file" | grep -q '^# Simulated measurement microphone'; then
    echo "demo-setup: $file is not the simulated microphone's file; left as it is"
    return 0
  fi
  work=$(mktemp -d)
  if ! "$simroom" irs --out "$work" --layout "$demo_layout" --seed "$demo_seed" --rate 48000 --position 0 --kind microphone \
    >/dev/null 2>&1 || [[ ! -s "$work/mic-calibration.txt" ]]; then
    rm -rf "$work"
    demo_fail "simroom could not write the microphone's calibration file"
    return 1
  fi
  mkdir -p "$folder"
  {
    grep '^#' "$work/mic-calibration.txt"
    echo "#!$demo_simulator_input"
    grep -v '^#' "$work/mic-calibration.txt"
  } >"$file.tmp" && mv "$file.tmp" "$file"
  rm -rf "$work"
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
      # The key of saved filter files (Save Filter).
      echo "crypto.filterFileKey=$(openssl rand -hex 16)"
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

  # The simulated room: its layout (the TCP device simulator's channels) and seed.
  demo_layout=${VELUMO_DEMO_LAYOUT:-5.1}
  demo_seed=${VELUMO_DEMO_SEED:-1}
  case "$demo_layout" in
    Mono | 2.0 | 5.1 | 7.1) ;;
    *) demo_fail "VELUMO_DEMO_LAYOUT is Mono, 2.0, 5.1 or 7.1, not '$demo_layout'"; return 1 ;;
  esac
  [[ "$demo_seed" =~ ^[0-9]{1,9}$ ]] || { demo_fail "VELUMO_DEMO_SEED is a number, not '$demo_seed'"; return 1; }

  # The shortest sweep period the measurement's delay search takes (240 ms between channels plus
  # 1 s before the first, 1.24 s at most): a 1 s sweep and 0.4 s of silence per channel.
  # VELUMO_DEMO_FILTER_DATA_DIR: each simulator also writes the filter data it receives into its own
  # folder there (tcp-device-sim/, endpoint-sim/).
  local tcp_sim_extra=()
  local endpoint_options=()
  # VELUMO_DEMO_TCP_RATES: the TCP device simulator's sample rates (its --rates; 44100,48000 unless set).
  if [[ -n "${VELUMO_DEMO_TCP_RATES:-}" ]]; then
    tcp_sim_extra+=(--rates "$VELUMO_DEMO_TCP_RATES")
  fi
  # VELUMO_DEMO_SECTIONS: the IIR sections of both simulators' FIIR filters (tcp-device-sim's
  # --sections, endpoint-sim's --fiir-sections, which gives the endpoint device FIIR cells); 30 and
  # dual-rate cells unless set.
  if [[ -n "${VELUMO_DEMO_SECTIONS:-}" ]]; then
    tcp_sim_extra+=(--sections "$VELUMO_DEMO_SECTIONS")
    endpoint_options+=(--fiir-sections "$VELUMO_DEMO_SECTIONS")
  fi
  if [[ -n "${VELUMO_DEMO_FILTER_DATA_DIR:-}" ]]; then
    tcp_sim_extra+=(--dump-filter-data "$VELUMO_DEMO_FILTER_DATA_DIR/tcp-device-sim")
    endpoint_options+=(--dump-filter-data "$VELUMO_DEMO_FILTER_DATA_DIR/endpoint-sim")
  fi
  demo_start_program tcp-device-sim "$tcp_sim" --port 0 --layout "$demo_layout" --seed "$demo_seed" --two-way \
    --sweep-seconds 1 --silence-seconds 0.4 --control "$demo_home/sim/tcp-device-sim.control" \
      "${tcp_sim_extra[@]}" || return 1
  local tcp_port=$demo_port
  # With a JACK server the endpoint simulator's room sounds, and the microphone is its JACK port.
  if [[ -n "${VELUMO_DEMO_JACK_SERVER:-}" ]]; then
    endpoint_options+=(--jack-server "$VELUMO_DEMO_JACK_SERVER" --room-seed "$demo_seed" --two-way
      --sweep-seconds 1 --silence-seconds 0.4)
    demo_simulator_input="JACK:simroom"
  fi
  # VELUMO_DEMO_ENDPOINT_CONFIG: the endpoint simulator's configuration (its --config; the 5.1 device
  # with dual-rate cells at 44.1 and 48 kHz unless set).
  local endpoint_config="${VELUMO_DEMO_ENDPOINT_CONFIG:-$source_root/tools/endpoint-sim/example-5.1-dual-rate.txtpb}"
  demo_start_program endpoint-sim "$endpoint_sim" --port 0 --config "$endpoint_config" \
    --control "$demo_home/sim/endpoint-sim.control" "${endpoint_options[@]}" || return 1
  local endpoint_port=$demo_port
  local dsp_location=""
  local dsp_service
  dsp_service=$(find "$build/tools/dsp-service" -maxdepth 1 -type f -executable -name '*dsp-service*' \
    -print -quit 2>/dev/null || true)
  if [[ -n "$dsp_service" ]]; then
    demo_start_program dsp-service "$dsp_service" --port 0 --payload-parameter data \
      --control "$demo_home/sim/dsp-service.control" || return 1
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

  demo_update_settings "$demo_root/velumo.settings" \
    LogLevel INFO \
    libHalvexOvrinIO_LogTarget "$demo_root/Logs/libHalvexOvrinIO.log" \
    libHalvexOvrinIO_LogLevel INFO \
    DSPServiceLocation "$dsp_location"

  local simroom="$build/tools/simroom/simroom"
  if [[ -x "$simroom" ]]; then
    demo_write_microphone_file "$simroom" "$demo_root/MicCalFiles" || return 1
  else
    echo "demo-setup: simroom is not built; no calibration file of the simulated microphone"
  fi

  local configuration="$build/calibration-tool/velumo.conf"
  if [[ ! -s "$configuration" ]]; then
    demo_write_configuration "$configuration" "${dsp_location:-http://127.0.0.1:8080/}" || {
      demo_fail "could not write $configuration"
      return 1
    }
    echo "demo-setup: wrote $configuration with demo keys"
  elif ! grep -q '^crypto.filterFileKey=' "$configuration"; then
    # A configuration written before filter files had their own key.
    echo "crypto.filterFileKey=$(openssl rand -hex 16)" >>"$configuration"
  fi

  export VELUMO_SCAN_DEVICES_AT_START=1
}

# The plug-in loading lines of the application's log.
demo_print_loading_lines() {
  grep -o "Loading '.*'\.\.\." "$demo_log" 2>/dev/null || true
}
