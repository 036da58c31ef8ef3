#!/usr/bin/env bash
# Resource tool benchmarks (release build in $YOZ_BIN_DIR), wall time as the
# median of five runs and peak resident size from /usr/bin/time -v:
#  1. add one resource to a 100 MiB program file (the host part is copied in
#     fixed pieces and flushed to the disk), against cp + sync of the same
#     file;
#  2. strip that resource again;
#  3. build a block of 1,000 resources (500 texts, 500 files of 1-16 KiB)
#     from a manifest;
#  4. add one resource to that file of 1,000 resources (every resource is
#     read back and rewritten), and list it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
BIN="${YOZ_BIN_DIR:?}/yozres"
W=$(mktemp -d "${TMPDIR:-/tmp}/yozresbench.XXXXXX")
trap 'rm -rf "$W"' EXIT
cd "$W"
RUNS=5

# Peak resident size in KiB of one run of the command.
head -c $((100 * 1024 * 1024)) /dev/urandom >BIG0.EXE
head -c 65536 /dev/urandom >ICON.BIN
fresh='cp BIG0.EXE BIG.EXE'
t_add=$(median_ms "$fresh" "$BIN" add BIG.EXE icon32 icon ICON.BIN)
t_cp=$(median_ms 'rm -f COPY.EXE' sh -c 'cp BIG0.EXE COPY.EXE && sync COPY.EXE')
cp BIG0.EXE BIG.EXE
m_add=$(peak_kib "$BIN" add BIG.EXE icon32 icon ICON.BIN)
echo "add a 64 KiB resource to a 100 MiB file: ${t_add} ms, peak ${m_add} KiB" \
  "(cp + sync of the file: ${t_cp} ms)"
withRes='cp BIG0.EXE BIG.EXE; "$BIN" add BIG.EXE icon32 icon ICON.BIN >/dev/null'
t_strip=$(median_ms "$withRes" "$BIN" strip BIG.EXE)
eval "$withRes"
m_strip=$(peak_kib "$BIN" strip BIG.EXE)
echo "strip it again: ${t_strip} ms, peak ${m_strip} KiB"
rm -f BIG0.EXE BIG.EXE COPY.EXE

python3 - <<'PY'
import random
random.seed(3)
with open("MANY.RES", "w") as m:
    m.write("# 1,000 resources\n")
    for i in range(1000):
        if i % 2:
            m.write(f"text{i:04d} text \"resource number {i} of the benchmark\"\n")
        else:
            name = f"DATA{i:04d}.BIN"
            with open(name, "wb") as f:
                f.write(random.randbytes(random.randint(1024, 16384)))
            m.write(f"data{i:04d} binary @{name}\n")
PY
head -c 4096 /dev/urandom >PROG0.EXE
t_build=$(median_ms 'cp PROG0.EXE PROG.EXE' "$BIN" build PROG.EXE MANY.RES)
cp PROG0.EXE PROG.EXE
m_build=$(peak_kib "$BIN" build PROG.EXE MANY.RES)
echo "build 1,000 resources ($(($(stat -c %s PROG.EXE) / 1024)) KiB block): ${t_build} ms, peak ${m_build} KiB"
cp PROG.EXE MANY.EXE
t_add2=$(median_ms 'cp MANY.EXE PROG.EXE' "$BIN" add PROG.EXE extra text "one more")
cp MANY.EXE PROG.EXE
m_add2=$(peak_kib "$BIN" add PROG.EXE extra text "one more")
t_list=$(median_ms ':' "$BIN" list MANY.EXE)
echo "add one more to the file of 1,000: ${t_add2} ms, peak ${m_add2} KiB; list it: ${t_list} ms"
