# Sealed session: the operator certifies the server's sealing key, a client
# opens a session and one request and its reply go through it.
# (Sourced by scripts/demo.sh, which defines BIN, OUT, say and run.)
say "sealed session (files in $OUT/seal)"
mkdir -p "$OUT/seal"
(
  cd "$OUT/seal"
  if [ -f ../demo.KEY ] && [ -f ../demo.SEC ]; then
    SIGNKEY=../demo
  else
    run "$BIN/yozpkg" keygen "Demo operator" operator
    SIGNKEY=operator
  fi
  Y="$BIN/yozpkg"
  run "$Y" sealkey server
  run "$Y" sealcert "$SIGNKEY.SEC" server.SLP server.SLC
  run "$Y" sealcheck server.SLK server.SLC "$SIGNKEY.KEY"
  run "$Y" sealhello server.SLC "$SIGNKEY.KEY" hello state
  run "$Y" sealaccept server.SLK hello accept server.SES
  run "$Y" sealopen state accept client.SES
  printf 'which version of tessik.yoz is current?\n' >question.txt
  run "$Y" sealto client.SES question.txt request
  run "$Y" unseal server.SES request question.got
  printf 'server read: %s\n' "$(cat question.got)"
  printf 'tessik.yoz 1.0.0\n' >answer.txt
  run "$Y" seal server.SES answer.txt reply
  run "$Y" unsealreply client.SES reply answer.got
  printf 'client read: %s\n' "$(cat answer.got)"
  printf 'sizes: hello %s, accept %s, session %s, request %s, reply %s bytes\n' \
    "$(wc -c <hello)" "$(wc -c <accept)" "$(wc -c <client.SES)" "$(wc -c <request)" \
    "$(wc -c <reply)"
)
