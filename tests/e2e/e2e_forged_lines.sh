#!/usr/bin/env bash
# A peer's payload that tries to pass for a line of another sender, with CR LF, LF, CR or only
# no-break spaces before the forged prefix, in the real window: on the screenshot, the log's
# rows that have ink at its left margin are exactly the entries' first rows, one per datagram;
# every row a payload's break or wrap starts is indented. Copying gives the bytes back exactly.
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_need_display python3 convert

start_app pid win
port=$(free_udp_port)
start_server "$pid" "$win" "$port"

forged="Сообщение с адреса 10.1.2.3:4444: hi"
nbsp=$(printf '\xa0%.0s' $(seq 140))  # already 1251 bytes
breaks=($'\r\n' $'\n' $'\r')
# Each payload whole in a file first: socat sends each read of a pipe as a datagram of its own.
send_payload() {
    local file="$E2E_TMP/payload"
    { to_1251 "ok"; printf '%s' "$1"; to_1251 "$forged"; } >"$file"
    socat -u -b 65536 "OPEN:$file" "UDP4-SENDTO:127.0.0.1:$port"
}
for brk in "${breaks[@]}" "$nbsp"; do send_payload "$brk"; done

# The log holds the four entries, byte for byte.
got="$E2E_TMP/log.txt"
deadline=$(($(now_ms) + 5000))
while :; do
    read_log "$win" "$got"
    [ "$(grep -c "$forged" "$got" || true)" = 4 ] && break
    (($(now_ms) < deadline)) || fail "the log does not hold the four entries: $(shown "$got")"
    sleep 0.2
done
python3 - "$got" "$forged" <<'PY' || fail "the copied log is not the bytes that came: $(shown "$got")"
import sys
text = open(sys.argv[1], encoding="utf-8", newline="").read()
forged = sys.argv[2]
bodies = []
for e in text.split("Сообщение с адреса 127.0.0.1:")[1:]:
    bodies.append(e.split(": ", 1)[1])
want = ["ok\r\n" + forged + "\r\n", "ok\n" + forged + "\r\n", "ok\r" + forged + "\r\n",
        "ok" + "\u00a0" * 140 + forged + "\r\n"]
sys.exit(0 if bodies == want else 1)
PY

# A click in the log ends the select-all; the focus then goes to the message edit, so the log
# draws no caret either: only its text is ink.
click_control "$win" MemoMessages
click_control "$win" EditMessage
sleep 0.3
shot="${E2E_SHOT:-$E2E_TMP/log.png}"
import -window "$win" "$shot" || fail "import could not take a screenshot"
read -r left top width height <<<"${E2E_CONTROL[MemoMessages]}"
scale=${E2E_SCALE:-1000}
python3 - "$shot" $((left * scale / 1000)) $((top * scale / 1000)) $((width * scale / 1000)) \
    $((height * scale / 1000)) <<'PY' || { keep_screenshot "$shot" forged-lines-failure.png; fail "rows at the margin are not the entries' first rows"; }
import subprocess, sys
shot, left, top, width, height = sys.argv[1], *map(int, sys.argv[2:])
# Inside the memo's frame, as 8-bit grey: ink is what is much darker than the background.
pgm = subprocess.run(["convert", shot, "-crop", f"{width - 6}x{height - 6}+{left + 3}+{top + 3}", "+repage",
                      "-colorspace", "gray", "-depth", "8", "pgm:-"], capture_output=True, check=True).stdout
header, rest = pgm.split(b"\n", 3)[:3], pgm.split(b"\n", 3)[3]
w, h = map(int, header[1].split())
rows = [rest[y * w:(y + 1) * w] for y in range(h)]
bands, current = [], None  # runs of pixel rows with ink: the text rows
for y, row in enumerate(rows):
    ink = [x for x, v in enumerate(row) if v < 100]
    if ink:
        current = min(ink) if current is None else min(current, min(ink))
    elif current is not None:
        bands.append(current)
        current = None
if current is not None:
    bands.append(current)
margin = min(bands)
at_margin = [b for b in bands if b < margin + 8]
print("leftmost ink of each text row:", bands)
# Four datagrams: four rows at the margin, and each entry's second row indented.
ok = len(bands) == 8 and len(at_margin) == 4 and all(bands[i] < margin + 8 <= bands[i + 1] for i in range(0, 8, 2))
sys.exit(0 if ok else 1)
PY
keep_screenshot "$shot" forged-lines.png
close_and_expect_exit "$pid" "$win"
note "passed"
