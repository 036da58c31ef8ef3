# Setup media: the sample tree in examples/setup/ as a two-tier setup archive
# (APPS and SHARED in tier 1), appended to a stand-in setup program, and cut
# into disk parts.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "setup media"
SETUP="$OUT/setup"
mkdir -p "$SETUP/DISKS"
run "$BIN/yozpkg" zip examples/setup/TREE "$SETUP/YOZ.ZIP" examples/setup/TIER.LST
run unzip -Z1 "$SETUP/YOZ.ZIP"
run "$BIN/yozpkg" cd examples/setup/SETUP.EXE "$SETUP/YOZ.ZIP" "$SETUP/SETUP.EXE"
run "$BIN/yozpkg" info "$SETUP/SETUP.EXE"
run "$BIN/yozpkg" split "$SETUP/YOZ.ZIP" "$SETUP/DISKS" 1024 768
run "$BIN/yozpkg" info "$SETUP/DISKS/YOZ.P02"
