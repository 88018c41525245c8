#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the project need, and generates
# the locale with a decimal comma that the tests of number texts run under.
# Idempotent: packages already present are skipped, and apt is not touched when nothing is missing;
# a locale already generated is not generated again.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git clang-14 libclang-rt-14-dev lld-14
  # JUCE and what its modules link
  juce-modules-source libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxinerama-dev
  libxrandr-dev libxcursor-dev libxrender-dev libxcomposite-dev libfontconfig-dev libfreetype-dev
  libcurl4-openssl-dev libgtk-3-dev libwebkit2gtk-4.0-dev libgl-dev libpng-dev libjpeg-dev
  libflac-dev libvorbis-dev libogg-dev
  # libraries
  libboost-dev libboost-serialization-dev libboost-regex-dev libboost-system-dev
  libboost-filesystem-dev libboost-thread-dev libboost-program-options-dev libboost-date-time-dev
  libcrypto++-dev liblog4cplus-dev libagg-dev zlib1g-dev
  libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc
  libasio-dev libeigen3-dev librapidxml-dev libfftw3-dev libopenblas-dev liblapacke-dev libsoxr-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libresample1-dev
  drc # DRC-FIR, the room-correction designer the design benchmark measures itself against
  python3 python3-numpy python3-scipy python3-pil python3-cryptography openssl
  # chart references (LogLocator, cairo rasterisation)
  python3-matplotlib python3-cairo
  # windows without a display, screenshots, fonts, audio servers for tests
  xvfb xauth x11-apps imagemagick xdotool fonts-liberation fonts-dejavu-core jackd2
  # network namespaces for the discovery tests
  iproute2
  # a locale with a decimal comma (below), for the tests of number texts
  locales
)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

# The locale with a decimal comma, generated from the locales package's sources alone (the other
# locales stay as they are).
comma_locale=de_DE.UTF-8
ensure_comma_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then return; fi
  echo "setup: generating the locale $comma_locale"
  "${sudo_cmd[@]}" localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias "$comma_locale"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
  ensure_comma_locale
  exit 0
fi

echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer for it.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
"${sudo_cmd[@]}" apt-get update -qq || "${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_comma_locale
