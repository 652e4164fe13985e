#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what lands there:
# both programs (and that they run), both manual pages (well-formed, with
# their sections, readable by man when it is installed), and that the pages
# name every command and option the programs' own usage texts list.
#   install_test.sh CMAKE BUILD_DIR
set -uo pipefail
cmake_bin="$1"
build="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake_bin" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log" >&2
  rm -f "$prefix.log"
  fail "cmake --install $build --prefix $prefix"
  exit 1
fi
rm -f "$prefix.log"

# The installed files.
for file in bin/korvel bin/korvel-data; do
  [ -x "$prefix/$file" ] || fail "$file: not installed as an executable"
done
man1="$prefix/share/man/man1"
for page in korvel.1 korvel-data.1; do
  [ -f "$man1/$page" ] || fail "share/man/man1/$page: not installed"
done
[ "$failures" -eq 0 ] || exit 1

# The installed programs run from the prefix.
version="$("$prefix/bin/korvel" --version)"
case "$version" in
  "korvel Version 23"*) ;;
  *) fail "bin/korvel --version printed \"$version\"" ;;
esac
usage="$("$prefix/bin/korvel-data" --help)"
status=$?
[ "$status" -eq 0 ] || fail "bin/korvel-data --help: status $status, not 0"
case "$usage" in
  Usage:*) ;;
  *) fail "bin/korvel-data --help printed \"$usage\"" ;;
esac
"$prefix/bin/korvel-data" >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] || fail "bin/korvel-data without a command: status $status, not 2"
completion="$prefix/share/bash-completion/completions/korvel-data"
if [ -f "$completion" ]; then
  bash -n "$completion" || fail "bash completion: not valid bash"
else
  fail "share/bash-completion/completions/korvel-data: not installed"
fi
help="$("$prefix/bin/korvel" --help)"

# Tags (the line after .TP, its first word, escapes removed) in one section.
section_tags() {
  awk -v want="$2" '
    /^\.SH/ { name = $0; sub(/^\.SH +/, "", name); gsub(/"/, "", name)
              inside = (name == want); next }
    inside && /^\.TP/ { tag = 1; next }
    inside && tag { tag = 0; sub(/^\.[A-Z]+ +/, ""); gsub(/\\/, ""); gsub(/"/, "")
                    print $1 }
  ' "$1"
}

# Each page: .TH first, every section, no groff warnings.
check_page() {
  local page="$1"
  shift
  local first
  first="$(grep -v '^\.\\"' "$page" | head -n 1)"
  case "$first" in
    .TH*) ;;
    *) fail "$(basename "$page"): first line is \"$first\", not .TH" ;;
  esac
  local section
  for section in "$@"; do
    grep -q "^\.SH \"\{0,1\}$section\"\{0,1\}\$" "$page" ||
      fail "$(basename "$page"): no section $section"
  done
  if command -v man >/dev/null 2>&1; then
    local text warnings
    warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page"): man warns: $warnings"
    text="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
    case "$text" in
      *NAME*SYNOPSIS*DESCRIPTION*) ;;
      *) fail "$(basename "$page"): man -l does not show NAME, SYNOPSIS, DESCRIPTION" ;;
    esac
  fi
}
check_page "$man1/korvel.1" NAME SYNOPSIS DESCRIPTION OPTIONS KEYS \
  ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"
check_page "$man1/korvel-data.1" NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS \
  ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"

# Every command of korvel-data's usage has an entry under COMMANDS.
commands="$(section_tags "$man1/korvel-data.1" COMMANDS)"
for command in $(printf '%s\n' "$usage" | sed -n 's/^  \([a-z][a-z]*\) .*$/\1/p'); do
  grep -qx -- "$command" <<<"$commands" ||
    fail "korvel-data.1: command \"$command\" of the usage text has no entry under COMMANDS"
done

# No tag of korvel-data.1 is split over lines: each opens and closes its
# brackets on its own line.
while read -r line; do
  fail "korvel-data.1: tag split over lines: $line"
done < <(awk '/^\.TP/ { tag = 1; next }
     tag { tag = 0; o = gsub(/\[/, "["); c = gsub(/\]/, "]")
           if (o != c) print }' "$man1/korvel-data.1")

# Every option of korvel --help has an entry under OPTIONS (a placeholder
# value such as the n of V=n is a separate word in the page: V= n).
options="$(section_tags "$man1/korvel.1" OPTIONS)"
for option in $(printf '%s\n' "$help" |
  sed -n 's/^  \(--[a-z]*\|[A-Z]=[a-zA-Z]*\) .*$/\1/p' | sed 's/=[a-z]*$/=/'); do
  grep -qx -- "$option" <<<"$options" ||
    fail "korvel.1: option \"$option\" of --help has no entry under OPTIONS"
done

[ "$failures" -eq 0 ] || exit 1
echo "installed into a temporary prefix: 2 programs, 2 manual pages, 1 completion"
