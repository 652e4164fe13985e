#!/bin/sh
# expect_refused.sh COMPILER ARGS...: runs the compiler and succeeds only
# when it fails and one of its diagnostics shows a line marked MISTAKE.
# The compiler's messages are printed either way.
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -eq 0 ]; then
  echo "expect_refused: the code compiled" >&2
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q 'MISTAKE'; then
  echo "expect_refused: refused, but not at the marked line" >&2
  exit 1
fi
exit 0
