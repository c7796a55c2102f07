#!/usr/bin/env bash
# moldura-verify against signatures made by minisign itself: what minisign signed is "ok" (exit 0), every altered
# piece is refused with its text (exit 1), and minisign's own verification agrees on each case.
# Usage: moldura_verify_test.sh MOLDURA-VERIFY MINISIGN
set -uo pipefail

tool=$1
minisign=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect NAME KEY FILE SIGNATURE EXIT TEXT [minisign]: the tool's exit status and output; with "minisign", minisign
# -V must agree on acceptance.
expect() {
  local name=$1 key=$2 file=$3 signature=$4 status=$5 text=$6 cross=${7:-}
  local output actual
  output=$("$tool" "$key" "$file" "$signature")
  actual=$?
  [ "$actual" -eq "$status" ] || fail "$name: exit $actual, expected $status ($output)"
  [ "$output" = "$text" ] || fail "$name: printed '$output', expected '$text'"
  if [ "$cross" = minisign ]; then
    "$minisign" -V -q -p "$work/release.pub" -m "$file" -x "$signature" >/dev/null 2>&1
    local verdict=$?
    if [ "$status" -eq 0 ] && [ "$verdict" -ne 0 ]; then fail "$name: minisign refuses what moldura-verify accepts"; fi
    if [ "$status" -ne 0 ] && [ "$verdict" -eq 0 ]; then fail "$name: minisign accepts what moldura-verify refuses"; fi
  fi
}

# Byte INDEX of FILE XORed with MASK, in place.
flip_byte() {
  local file=$1 index=$2 mask=$3
  local old
  old=$(od -An -tu1 -j "$index" -N1 "$file" | tr -d ' ')
  printf "\\$(printf '%03o' $((old ^ mask)))" | dd of="$file" bs=1 seek="$index" conv=notrunc status=none
}

# The signature file with byte INDEX of its decoded signature line XORed with MASK.
flip_signature_byte() {
  local signature=$1 index=$2 mask=$3 out=$4
  local bytes="$work/line.bin"
  sed -n 2p "$signature" | base64 -d >"$bytes"
  flip_byte "$bytes" "$index" "$mask"
  { sed -n 1p "$signature"; base64 -w0 "$bytes"; echo; sed -n '3,$p' "$signature"; } >"$out"
}

"$minisign" -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null || fail "minisign -G"
"$minisign" -G -W -p "$work/other.pub" -s "$work/other.key" >/dev/null || fail "minisign -G (other)"
head -c 1048583 /dev/urandom >"$work/package"
"$minisign" -S -s "$work/release.key" -m "$work/package" -x "$work/prehashed.minisig" -t "file:package" >/dev/null \
  || fail "minisign -S"
"$minisign" -S -l -s "$work/release.key" -m "$work/package" -x "$work/legacy.minisig" -t "file:package" >/dev/null \
  || fail "minisign -S -l"
"$minisign" -S -s "$work/other.key" -m "$work/package" -x "$work/other.minisig" >/dev/null || fail "minisign -S (other)"
base64 -w0 "$work/release.pub" >"$work/release.pub.base64"
sed -n 2p "$work/release.pub" >"$work/release.pub.line"

ok="ok"
mismatch="A assinatura não confere com o pacote de atualização."
other_key="A assinatura da atualização foi feita com outra chave."
comment_mismatch="O comentário confiável da assinatura da atualização não confere."
line_invalid="A linha de assinatura da atualização não está no formato esperado."
global_invalid="A assinatura global da atualização não está no formato esperado."
unreadable="Não foi possível ler o pacote de atualização."

for format in prehashed legacy; do
  signature="$work/$format.minisig"
  for key in release.pub release.pub.base64 release.pub.line; do
    expect "$format, key $key" "$work/$key" "$work/package" "$signature" 0 "$ok" minisign
  done

  cp "$work/package" "$work/tampered"
  flip_byte "$work/tampered" 524288 1
  expect "$format, tampered file" "$work/release.pub" "$work/tampered" "$signature" 1 "$mismatch" minisign

  flip_signature_byte "$signature" 4 1 "$work/wrong-id.minisig"
  expect "$format, wrong key id" "$work/release.pub" "$work/package" "$work/wrong-id.minisig" 1 "$other_key" minisign

  sed '3s/.*/trusted comment: file:another/' "$signature" >"$work/comment.minisig"
  expect "$format, changed trusted comment" "$work/release.pub" "$work/package" "$work/comment.minisig" 1 \
    "$comment_mismatch" minisign

  head -n 3 "$signature" >"$work/truncated.minisig"
  expect "$format, truncated" "$work/release.pub" "$work/package" "$work/truncated.minisig" 1 "$global_invalid" \
    minisign

  sed '2s/.*/RWQ*garbage*base64*/' "$signature" >"$work/garbage.minisig"
  expect "$format, garbage base64" "$work/release.pub" "$work/package" "$work/garbage.minisig" 1 "$line_invalid" \
    minisign
done

expect "another key's signature" "$work/release.pub" "$work/package" "$work/other.minisig" 1 "$other_key" minisign

# One rule with the updater's limits: a legacy signature of a file past 64 MiB is accepted as minisign accepts it,
# and a file past the updater's 256 MiB is refused as too large in either form without being read.
head -c $((65 * 1024 * 1024 + 7)) /dev/urandom >"$work/large"
"$minisign" -S -l -s "$work/release.key" -m "$work/large" -x "$work/large-legacy.minisig" >/dev/null \
  || fail "minisign -S -l (large)"
expect "legacy, a file over 64 MiB" "$work/release.pub" "$work/large" "$work/large-legacy.minisig" 0 "$ok" minisign
flip_byte "$work/large" 40000000 4
expect "legacy, a tampered file over 64 MiB" "$work/release.pub" "$work/large" "$work/large-legacy.minisig" 1 \
  "$mismatch" minisign
rm -f "$work/large"
truncate -s $((256 * 1024 * 1024 + 1)) "$work/huge"
too_large="O pacote de atualização é grande demais."
for format in prehashed legacy; do
  expect "$format, a file over 256 MiB" "$work/release.pub" "$work/huge" "$work/$format.minisig" 1 "$too_large"
done

# Files that are not files are refused, and a signature or key that never ends is not read on without bound.
expect "a device as the package" "$work/release.pub" /dev/zero "$work/legacy.minisig" 1 "$unreadable"
expect "a folder as the package" "$work/release.pub" "$work" "$work/prehashed.minisig" 1 "$unreadable"
signature_unreadable="Não foi possível ler a assinatura da atualização."
key_unreadable="Não foi possível ler a chave pública de atualização."
expect "an endless signature" "$work/release.pub" "$work/package" /dev/zero 1 "$signature_unreadable"
expect "an endless key" /dev/zero "$work/package" "$work/prehashed.minisig" 1 "$key_unreadable"
expect "a missing package" "$work/release.pub" "$work/absent" "$work/prehashed.minisig" 1 "$unreadable"
"$tool" "$work/release.pub" "$work/package" >/dev/null 2>&1
[ $? -eq 2 ] || fail "a missing argument does not exit 2"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all cases as expected"
