# Install: a sample YOZ tree whose SYSTEM/KEYS trusts the demo key; the
# sample package goes in, then its next version together with the library it
# needs, which lies beside it (the user's edited settings file, which the new
# version no longer ships, is kept); the tree is listed, a removal that others
# depend on is refused and then forced, and the log shows what happened.
# Runs in $OUT/install so that its yoz.log is its own.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "install"
EX="$PWD/examples"
mkdir -p "$OUT/install"
(
  cd "$OUT/install"
  # The key pair and the sample package of the package demo, made here when
  # that piece did not run.
  if [ ! -f "$OUT/demo.SEC" ] || [ ! -f "$OUT/NOTEPAD.YPK" ]; then
    run "$BIN/yozpkg" keygen "Demo publisher" "$OUT/demo"
    run "$BIN/yozpkg" build "$EX/app/NOTEPAD.INI" "$EX/app/TREE" "$OUT/NOTEPAD.YPK" "$OUT/demo.SEC"
  fi
  rm -rf yoz next yoz.log
  mkdir -p yoz/SYSTEM/KEYS next
  cp "$OUT/demo.KEY" yoz/SYSTEM/KEYS/
  run "$BIN/yozpkg" install "$OUT/NOTEPAD.YPK" -r yoz
  run "$BIN/yozpkg" list -r yoz
  printf '[notepad]\r\nwrap = no\r\n' >yoz/APPS/ACME/NOTEPAD/NOTEPAD.CFG # the user's own settings

  run "$BIN/yozpkg" build "$EX/install/SPELL.INI" "$EX/install/SPELL" next/SPELL.YPK "$OUT/demo.SEC"
  run "$BIN/yozpkg" build "$EX/install/NOTEPAD.INI" "$EX/install/NOTEPAD" next/NOTEPAD.YPK "$OUT/demo.SEC"
  run "$BIN/yozpkg" install next/NOTEPAD.YPK -r yoz
  run "$BIN/yozpkg" list -r yoz
  run find yoz -type f
  run cat yoz/SYSTEM/PACKAGES/acme/spell.INI

  run "$BIN/yozpkg" remove acme.spell -r yoz || true
  run "$BIN/yozpkg" remove acme.spell -r yoz -f
  run "$BIN/yozpkg" list -r yoz
  # Files that the system's setup copied in get their record this way.
  run "$BIN/yozpkg" copy "$EX/install/SPELL" yoz
  run "$BIN/yozpkg" record next/SPELL.YPK yoz -n
  run "$BIN/yozpkg" list -r yoz
  run cat yoz.log
)
printf 'YOZ tree: %s\n' "$OUT/install/yoz"
