#!/bin/sh
# Drops the section header table (and the section names after it) from a
# little-endian ELF64 program. The system loads and runs a program by its
# program headers alone; section headers serve linkers and debuggers, and
# take a few hundred bytes of every stub.
#   drop_section_headers.sh FILE
set -eu
f=$1
# The little-endian field of $2 bytes at offset $1, whatever the host's order.
field() {
  od -An -t u1 -j "$1" -N "$2" "$f" | awk '{ for (i = NF; i >= 1; i--) v = v * 256 + $i } END { printf "%.0f\n", v }'
}
if [ "$(od -An -c -j 1 -N 3 "$f" | tr -d ' ')" != ELF ] || [ "$(field 4 1)" != 2 ] ||
   [ "$(field 5 1)" != 1 ]; then
  echo "drop_section_headers: $f is not a little-endian ELF64 file" >&2
  exit 1
fi
phoff=$(field 32 8)
phentsize=$(field 54 2)
phnum=$(field 56 2)
# The end of the last loaded byte of the file; the headers come first.
end=$((phoff + phnum * phentsize))
i=0
while [ "$i" -lt "$phnum" ]; do
  at=$((phoff + i * phentsize))
  filesz=$(field $((at + 32)) 8)
  if [ "$(field "$at" 4)" = 1 ] && [ "$filesz" -gt 0 ]; then  # PT_LOAD with bytes in the file
    last=$(($(field $((at + 8)) 8) + filesz))
    [ "$last" -gt "$end" ] && end=$last
  fi
  i=$((i + 1))
done
# e_shoff, then e_shnum and e_shstrndx: no section headers.
printf '\000\000\000\000\000\000\000\000' | dd of="$f" bs=1 seek=40 conv=notrunc 2> /dev/null
printf '\000\000\000\000' | dd of="$f" bs=1 seek=60 conv=notrunc 2> /dev/null
truncate -s "$end" "$f"
