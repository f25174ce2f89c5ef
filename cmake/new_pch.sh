#!/bin/sh
# The compiler launcher of the target that makes the tests' precompiled
# header: runs the compile given, and when the compile makes a precompiled
# header (-o <file>.gch), removes the old one first.
#
# The compiler cache takes "-include <header>" for a use of <header>.gch
# whenever that file exists, even in the compile that makes it anew, and
# then keys the new header by the old one: the compile misses the cache
# (a clean build would have found it), and since GCC writes a precompiled
# header differently each time, so does every test compiled over it.
out=
prev=
for arg in "$@"; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
case $out in
  *.gch) rm -f -- "$out" ;;
esac
exec "$@"
