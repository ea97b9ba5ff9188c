#!/usr/bin/env bash
# Builds the Debian package waveharvester from a clean clone of the committed tree and checks it
# with lintian (no errors allowed). With --install-test it then installs the package on this
# machine (as root), checks the installed program, driver and device, creates a user who never
# ran anything of ours and, as that user under an X server of its own with the message log,
# starts the installed program, records a tone played through ALSA's default and saves it (no
# box may show; screenshots under build/test/screenshots/), then removes the package, checking
# that no capdrv runs and nothing of it is left, and removes the user.
#
#   tools/build-deb.sh                 # build/deb/waveharvester_<version>_<arch>.deb
#   tools/build-deb.sh --install-test  # the same, then install, try and remove it
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
install_test=no
[ "${1:-}" = --install-test ] && install_test=yes

# What building the package needs besides the project's own build dependencies.
packages="debhelper dpkg-dev lintian git cmake pkg-config libasound2-dev libwxgtk3.2-dev libglib2.0-dev"
[ $install_test = yes ] && packages="$packages alsa-utils sox xvfb xauth xdotool imagemagick"
sudo=$([ "$(id -u)" = 0 ] || echo sudo)
missing=$(for p in $packages; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"; done)
if [ -n "$missing" ]; then
    echo "Installing:" $missing
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

out="$root/build/deb"
rm -rf "$out"
mkdir -p "$out"
git clone --quiet --no-hardlinks "$root" "$out/waveharvester"
echo "== dpkg-buildpackage in a clean clone ($(git -C "$out/waveharvester" log -1 --format='%h %s'))"
(cd "$out/waveharvester" && DEB_BUILD_OPTIONS="parallel=${WH_DEB_JOBS:-2}" dpkg-buildpackage -b -us -uc) \
    >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; echo "dpkg-buildpackage failed (log: $out/build.log)"; exit 1; }
deb=$(ls "$out"/waveharvester_*.deb)
echo "built $deb"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends|Recommends):'

echo "== lintian"
lintian --fail-on error --display-info "$deb" | tee "$out/lintian.log"
echo "lintian: no errors"

[ $install_test = yes ] || exit 0

echo "== install the package"
if dpkg-query -W -f='${Status}' waveharvester 2>/dev/null | grep -q 'installed'; then
    echo "waveharvester is installed already on this machine; the install test needs it absent" >&2
    exit 1
fi
world=$(mktemp -d /tmp/wh-deb-test.XXXXXX)
removed=no
cleanup() {
    [ $removed = yes ] || $sudo dpkg --purge waveharvester >/dev/null 2>&1 || true
    if [ -n "${made_user:-}" ]; then
        userdel -r "$made_user" >/dev/null 2>&1 || true
        rm -rf "/tmp/waveharvester-$useruid"
    fi
    rm -rf "$world"
}
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" >"$world/apt.log" 2>&1 ||
    { cat "$world/apt.log"; exit 1; }
dpkg -L waveharvester | sort >"$world/files"
failures=0
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in /usr/bin/WaveHarvester /usr/bin/capdrv /usr/lib/$multiarch/libcapbrg32.so \
            /usr/lib/$multiarch/alsa-lib/libasound_module_pcm_waveharvester.so \
            /usr/share/alsa/alsa.conf.d/50-waveharvester.conf /etc/alsa/conf.d/50-waveharvester.conf \
            /usr/lib/systemd/user/waveharvester-capdrv.service /usr/share/applications/WaveHarvester.desktop \
            /usr/share/metainfo/com.kestrelworks.WaveHarvester.metainfo.xml \
            /usr/share/icons/hicolor/48x48/apps/waveharvester.png /usr/share/man/man1/capdrv.1.gz; do
    check "installed $file" test -e "$file"
done
check "man capdrv finds the page" bash -c 'man -w capdrv | grep -q /usr/share/man/man1/capdrv.1.gz'

echo "== the installed device: aplay -D waveharvester into a test real device"
cat >"$world/real.conf" <<CONF
pcm.realtwo {
    type file
    slave.pcm "null"
    file "$world/real.raw"
    format "raw"
    hint { show on description "Real Two" }
}
CONF
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kestrelworks\\WaveHarvester]\n"RealDevice"="Real Two"\n' >"$world/registry.reg"
sox -n -r 44100 -c 2 -b 16 "$world/played.wav" synth 0.5 sine 440 vol 0.5
sox "$world/played.wav" -t raw "$world/expected.raw"
export HOME="$world" XDG_CONFIG_HOME="$world/config" WAVEHARVESTER_REGISTRY="$world/registry.reg"
export WAVEHARVESTER_RUNTIME_DIR="$world/run" WAVEHARVESTER_OBJECT_SCOPE="deb-test-$$"
unset WAVEHARVESTER_BRIDGE_LIBRARY WAVEHARVESTER_DRIVER_CONF ALSA_CONFIG_PATH
# The system's own ALSA configuration (which reads /etc/alsa/conf.d), plus the test device.
ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$world/real.conf" LD_DEBUG=files \
    aplay -q -D waveharvester "$world/played.wav" 2>"$world/aplay.log" && played=0 || played=$?
check "aplay -D waveharvester succeeds" test "$played" = 0
# ALSA may name its plugin folder through /lib, the same folder on a merged /usr.
loaded=$(sed -n 's/.*calling init: \(.*alsa-lib\/libasound_module_pcm_waveharvester\.so\)$/\1/p' "$world/aplay.log" | head -1)
check "ALSA loaded the installed plugin ($loaded)" \
    test -n "$loaded" -a "$(realpath "$loaded")" = "$(realpath /usr/lib/$multiarch/alsa-lib/libasound_module_pcm_waveharvester.so)"
check "the plugin loaded the installed bridge library" \
    grep -qF "calling init: /usr/lib/$multiarch/libcapbrg32.so" "$world/aplay.log"
check "the real device got the sound byte for byte" \
    cmp -s -n "$(stat -c %s "$world/expected.raw")" "$world/expected.raw" "$world/real.raw"
aplay -L 2>/dev/null | grep -A1 '^waveharvester$' >"$world/aplay-L" || true
check "aplay -L lists \"Playback through WaveHarvester\"" grep -q 'Playback through WaveHarvester' "$world/aplay-L"

echo "== capdrv --install with the configuration installed for every user"
export WAVEHARVESTER_ASOUNDRC="$world/asoundrc" WAVEHARVESTER_SYSTEMCTL=/bin/false
/usr/bin/capdrv --install >"$world/capdrv.log" 2>&1
check "capdrv --install succeeds" test $? = 0
check "nothing is added to the user's ALSA file" test ! -e "$world/asoundrc"
check "the session starts /usr/bin/capdrv (autostart here: no systemd user manager)" \
    grep -qx 'Exec=/usr/bin/capdrv' "$world/config/autostart/waveharvester-capdrv.desktop"
/usr/bin/capdrv --uninstall >>"$world/capdrv.log" 2>&1
check "capdrv --uninstall removes it" test ! -e "$world/config/autostart/waveharvester-capdrv.desktop"
cat "$world/capdrv.log"

echo "== a user who never ran anything of ours: first start, Record, Save"
check "the driver's user unit is enabled for every user" \
    test -L /etc/systemd/user/default.target.wants/waveharvester-capdrv.service
user="whfirst$$"
useradd --create-home --shell /bin/bash "$user"
made_user=$user
userhome=$(getent passwd "$user" | cut -d: -f6)
useruid=$(id -u "$user")
# What the user's session holds: its own ALSA file, written as the device chooser writes it
# (the virtual device preferred, the device heard before kept for "(Auto select)"), whose
# "speakers" keep what they receive in a file. Nothing else of ours: no capdrv runs, no setting.
out="$world/user"
mkdir -p "$out"
cat >"$userhome/.asoundrc" <<CONF
pcm.speakers {
    type file
    slave.pcm "null"
    file "$out/speakers.raw"
    format "raw"
    hint { show on description "Speakers" }
}
pcm.!default "waveharvester"
waveharvester_previous_default "speakers"
CONF
chown "$user:" "$userhome/.asoundrc"
sox -D -n -r 44100 -c 2 -b 16 "$out/silence.wav" trim 0 0.4
sox -D -n -r 44100 -c 2 -b 16 "$out/tone.wav" synth 1.2 sine 440 sine 660 vol 0.5
sox -D "$out/tone.wav" -t raw "$out/tone.raw"
cp "$root/tools/with-x-server.sh" "$out/"
cat >"$out/first-start.sh" <<'USER'
#!/usr/bin/env bash
# Run as the new user under an X server of its own: starts the installed program from the
# user's home, records a tone played through ALSA's default, stops and saves it, and ends the
# program as the desktop does. Every box goes to the message log.
set -u
out=$1 shots=$2
cd "$HOME"
/usr/bin/WaveHarvester >"$out/program.log" 2>&1 &
program=$!
main=$(timeout 30 xdotool search --sync --onlyvisible --name '^WaveHarvester - Untitled' 2>/dev/null | head -1)
if [ -z "$main" ]; then echo "no main window"; cat "$out/program.log"; kill $program; exit 1; fi
sleep 1
import -window root "$shots/first-start-window.png"
pgrep -u "$(id -u)" -x capdrv >"$out/capdrv-at-start" || true
press() { xdotool windowfocus --sync "$main" 2>/dev/null || true; xdotool key --clearmodifiers "$@"; sleep 0.5; }
press ctrl+r
aplay -q -D default "$out/silence.wav"
aplay -q -D default "$out/tone.wav"
# The recording is drained when the temporary capture file stays unchanged for half a second.
last=""
for _ in $(seq 40); do
    now=$(stat -c %y "$HOME"/~WHcd*.tmp 2>/dev/null || true)
    [ -n "$now" ] && [ "$now" = "$last" ] && break
    last=$now
    sleep 0.5
done
xdotool getwindowname "$main" >"$out/caption-recording"
press ctrl+p
import -window root "$shots/first-start-recorded.png"
echo "$out/recorded.wav" >>"$WAVEHARVESTER_FILE_DIALOG_ANSWERS"
press ctrl+s
for _ in $(seq 50); do [ -s "$out/recorded.wav" ] && break; sleep 0.2; done
sleep 0.5
kill -TERM $program
wait $program
USER
chmod 755 "$out/first-start.sh" "$out/with-x-server.sh"
: >"$out/messages.log"
: >"$out/file-answers"
chown -R "$user:" "$out"
chmod 755 "$world"
runuser -u "$user" -- env -i HOME="$userhome" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    GSETTINGS_BACKEND=memory WAVEHARVESTER_MESSAGE_LOG="$out/messages.log" \
    WAVEHARVESTER_FILE_DIALOG_ANSWERS="$out/file-answers" \
    "$out/with-x-server.sh" bash "$out/first-start.sh" "$out" "$out" >"$out/run.log" 2>&1 && ran=0 || ran=$?
shots="$root/build/test/screenshots"
mkdir -p "$shots"
cp "$out"/first-start-*.png "$shots/" 2>/dev/null || true
check "the installed program ran for the new user and ended on SIGTERM" test "$ran" = 0
[ "$ran" = 0 ] || cat "$out/run.log"
check "no box at start-up, Record or Save: the driver works for a user who never set it up" \
    test ! -s "$out/messages.log"
[ -s "$out/messages.log" ] && sed 's/^/  box: /' "$out/messages.log"
check "the program started the installed capdrv for the user" test -s "$out/capdrv-at-start"
capdrv_pid=$(head -1 "$out/capdrv-at-start" 2>/dev/null || true)
check "it is /usr/bin/capdrv" test "$(readlink "/proc/${capdrv_pid:-0}/exe" 2>/dev/null)" = /usr/bin/capdrv
check "the window said it was recording" grep -qx 'WaveHarvester - Untitled \*' "$out/caption-recording"
size=$(stat -c %s "$out/tone.raw")
check "the saved recording holds the played tone byte for byte" \
    cmp -s -i 44:0 -n "$size" "$out/recorded.wav" "$out/tone.raw"
check "the speakers heard the sound as well" test "$(stat -c %s "$out/speakers.raw" 2>/dev/null || echo 0)" -ge "$size"
check "the user's capdrv runs on after the program ended, as a driver does" kill -0 "${capdrv_pid:-0}"
check "screenshot $shots/first-start-window.png" test -s "$shots/first-start-window.png"

echo "== remove the package"
# The processes of the installed capdrv, any user's (a deleted file's link reads "... (deleted)").
installed_capdrvs() {
    local pid
    for pid in $(pgrep -x capdrv); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in /usr/bin/capdrv*) echo "$pid" ;; esac
    done
}
$sudo dpkg -r waveharvester >"$world/remove.log" 2>&1
removed=yes
check "no installed capdrv runs after dpkg -r (it ended, taking its sink with it)" test -z "$(installed_capdrvs)"
left=""
while read -r path; do
    [ -d "$path" ] && continue   # folders shared with other packages stay
    if [ -e "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done <"$world/files"
check "dpkg -r leaves none of its files" test -z "$left"
[ -z "$left" ] || echo "left:$left"
# The package has no configuration files; its postrm (the systemd user unit's clean-up on purge)
# keeps it known to dpkg until purged.
check "dpkg -r leaves no configuration files" test -z "$(dpkg-query -W -f='${Conffiles}' waveharvester 2>/dev/null)"
$sudo dpkg --purge waveharvester >>"$world/remove.log" 2>&1
check "dpkg --purge leaves dpkg nothing of it" bash -c '! dpkg-query -W waveharvester >/dev/null 2>&1'
check "no user unit is enabled for anybody any more" \
    test ! -e /etc/systemd/user/default.target.wants/waveharvester-capdrv.service -a \
    ! -L /etc/systemd/user/default.target.wants/waveharvester-capdrv.service
echo "$failures failure(s)"
[ "$failures" = 0 ]
